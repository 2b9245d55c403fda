// Sending a request: one RPC call per system with its address, its parameters and the
// call-context header, what happens when calls fail, and the preconditions of each call.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hmi/blob_serialization_helper.h"
#include "hmi/serializable.h"
#include "hmi/velo_identifier_var.h"
#include "module/module_ids.h"
#include "requests/request_operation_name.h"
#include "tests/requests/request_fixture.h"
#include "tracing/call_description.h"

namespace Hmi {
// A declaration is enough, because the type serves only as a template argument of
// MultiRequestOperationName. The expected name prints it as a struct although it is declared as a
// class here.
class ITamHierarchyReadReply;
}

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// Execute and DoRequest are expected to return exactly this value, which shows that the result of
// the RPC call is passed on unchanged.
constexpr unsigned int kCallFailed = 0x81006166u;

// The text carries the request's context id, so it has to be built while the request is still
// alive. With one call accepted out of three systems it ends in "sent to 1 (of 3) systems".
std::string Summary(TestRequest* request, unsigned sent, unsigned systems) {
    return "Proxy P: Request " + std::to_string(request->GetContextId()) + " sent to " +
           std::to_string(sent) + " (of " + std::to_string(systems) + ") systems";
}

// Parameters as a client's call would serialize them.
BlobVar CallParameters() {
    // The order matters: WithSendKeysTheSystemsKeyListPrecedesTheParameters reads back the number
    // first and the text second.
    BlobSerializationHelper writer;
    writer.AddParameter(42u);
    writer.AddParameter(TextVar("argument"));
    BlobVar blob;
    // This is EXPECT rather than ASSERT because a fatal assertion returns without a value and so
    // cannot be used in a function that returns a blob.
    EXPECT_EQ(writer.GetCBlob(blob), HMI_S_OK);
    return blob;
}

using RequestDispatch = RequestTest;

// Of three systems the first accepts the call and the second refuses it. Because one call did go
// out, the request stays registered, and all three sub-requests still count as outstanding,
// including the one whose call failed and the one never attempted.
TEST_F(RequestDispatch, AFailingCallStopsTheSendingAndLeavesTheRestOutstanding) {
    TestRequest* request = NewRequest({2, 3, 4});
    // The sending order is read from the request, so the test does not depend on how the keys were
    // grouped into systems.
    const std::vector<std::uint32_t> order = request->systems();
    // One result is used up per call. The third would succeed if it were asked for, so the call
    // count of 2 below can only come from the sending having stopped.
    runtime.rpcCall().queueResult(HMI_S_OK);
    runtime.rpcCall().queueResult(kCallFailed);
    runtime.rpcCall().queueResult(HMI_S_OK);

    EXPECT_EQ(request->Execute(BlobVar()), kCallFailed);

    const auto calls = runtime.rpcCall().calls();
    ASSERT_EQ(calls.size(), 2u);  // the third system is not attempted
    EXPECT_EQ(calls[0].address.TargetSystemId, order[0]);
    EXPECT_EQ(calls[1].address.TargetSystemId, order[1]);
    EXPECT_EQ(
        capture.countAt("ITamHierarchy", 2,
                        "Proxy P: Failed to send request to system " + std::to_string(order[1])),
        1u);
    EXPECT_EQ(capture.count(Summary(request, 1, 3)), 1u);
    EXPECT_EQ(capture.find(Summary(request, 1, 3))->mask, 0x105u);
    EXPECT_TRUE(Registered(request));
    EXPECT_EQ(request->GetRemainingSubRequests(), 3u);
    // The abort lock must be free again on the failing path too.
    EXPECT_EQ(request->lockWord(), 0u);
    request->CancelAllSubRequests();
}

// Initialising with an empty key list succeeds and registers the request. It is Execute that finds
// nothing to send to, returns HMI_E_NO_SYSTEM and drops the request from the proxy.
TEST_F(RequestDispatch, ARequestWithoutSystemsIsRemovedAtOnce) {
    auto* request = new TestRequest(active.proxy());
    ASSERT_EQ(request->InitializeRequest(DynVar(), false, nullptr), HMI_S_OK);
    // Built before Execute, which destroys the request; the pointer must not be used afterwards.
    const std::string summary = Summary(request, 0, 0);
    EXPECT_EQ(request->Execute(BlobVar()), HMI_E_NO_SYSTEM);
    EXPECT_EQ(capture.count(summary), 1u);
    EXPECT_EQ(runtime.rpcCall().callCount(), 0u);
    EXPECT_EQ(TestRequest::s_alive.load(), 0);  // removed, and with it gone
}

// In contrast to a failure after a first successful call, no system has received anything here, so
// no answer could ever end the request. Execute therefore removes it and returns the result of the
// call.
TEST_F(RequestDispatch, ARequestWhoseOnlySystemFailsIsRemovedWithThatFailure) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({5}, false, reply.get());
    // Kept because the request is gone once Execute returns. For the same reason the proxy is
    // asked directly below, as Registered would read the id from the destroyed object.
    const std::uint32_t contextId = request->GetContextId();
    runtime.rpcCall().setDefaultResult(kCallFailed);
    EXPECT_EQ(request->Execute(BlobVar()), kCallFailed);
    EXPECT_EQ(runtime.rpcCall().callCount(), 1u);
    EXPECT_FALSE(active.proxy()->ContainsRequest(contextId));
    EXPECT_EQ(TestRequest::s_alive.load(), 0);
    // The client learns of the failure from the return value of Execute alone; its reply object is
    // not called. The one reference left is the test's own.
    EXPECT_TRUE(reply->calls().empty());
    EXPECT_EQ(reply->references(), 1);
}

// Covers both ways of having nothing to send: a request whose context was never touched, and one
// whose map exists but has lost its only entry.
TEST_F(RequestDispatch, EveryCallGetsAnEmptyHeaderWhenThereIsNoCallContext) {
    TestRequest* withoutMap = NewRequest({2});
    TestRequest* emptied = NewRequest({3});
    ASSERT_EQ(emptied->callContext()->SetValue(TextVar("a"), TextVar("1")), HMI_S_OK);
    // Setting a default-constructed text for the key takes the entry out again but leaves the map
    // itself in place, which the next assertion confirms. Without that, this request would merely
    // repeat the first case.
    ASSERT_EQ(emptied->callContext()->SetValue(TextVar("a"), TextVar()), HMI_S_OK);
    ASSERT_TRUE(emptied->hasMetaInfoMap());
    EXPECT_EQ(withoutMap->Execute(BlobVar()), HMI_S_OK);
    EXPECT_EQ(emptied->Execute(BlobVar()), HMI_S_OK);
    const auto calls = runtime.rpcCall().calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const RecordedRpcCall& call : calls) {
        EXPECT_FALSE(call.metaInfo.isTrue());
    }
    withoutMap->CancelAllSubRequests();
    emptied->CancelAllSubRequests();
}

// The pairs are set as b, a and must arrive as a, b. The header starts with the number of pairs,
// followed by key and value in turn: 2, "a", "1", "b", "2".
TEST_F(RequestDispatch, TheHeaderHoldsTheCountAndThePairsInKeyOrder) {
    TestRequest* request = NewRequest({2, 3});
    ICallContext* context = request->callContext();
    ASSERT_EQ(context->SetValue(TextVar("b"), TextVar("2")), HMI_S_OK);
    ASSERT_EQ(context->SetValue(TextVar("a"), TextVar("1")), HMI_S_OK);
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);

    const auto calls = runtime.rpcCall().calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].metaInfo, calls[1].metaInfo);  // one header for every system
    BlobSerializationHelper reader(calls[0].metaInfo);
    unsigned int count = 0;
    ASSERT_EQ(reader.GetParameter(count, true), HMI_S_OK);
    EXPECT_EQ(count, 2u);
    std::vector<std::string> texts;
    // Two pairs make four texts, each key directly followed by its value.
    for (int i = 0; i < 4; ++i) {
        TextVar text;
        ASSERT_EQ(reader.GetParameter(text, true), HMI_S_OK);
        texts.push_back(text.c_str());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "1", "b", "2"}));
    TextVar extra;
    // Nothing may follow the last pair, so one more read has to fail.
    EXPECT_TRUE(HmiFailed(reader.GetParameter(extra, false)));
    // Values set after the calls went out reach no system.
    EXPECT_EQ(context->SetValue(TextVar("c"), TextVar("3")), HMI_S_OK);
    request->CancelAllSubRequests();
}

// The keys 0, 3 and 3 give two sub-requests, one for the own system 1 and one for system 3. Each
// call carries its own system's keys and then the client's parameters, while a request without
// sendKeys passes the parameters on untouched.
TEST_F(RequestDispatch, WithSendKeysTheSystemsKeyListPrecedesTheParameters) {
    const BlobVar parameters = CallParameters();
    // System 2 is not among those of the keyed request, so CallTo can tell the calls of the two
    // requests apart.
    TestRequest* plain = NewRequest({2}, false);
    TestRequest* keyed = NewRequest({0, 3, 3}, true);
    EXPECT_EQ(keyed->sendKeys(), 1u);
    ASSERT_EQ(plain->Execute(parameters), HMI_S_OK);
    ASSERT_EQ(keyed->Execute(parameters), HMI_S_OK);

    EXPECT_EQ(CallTo(2).parameters, parameters);

    for (const std::uint32_t system : {kOwnSystem, 3u}) {
        const BlobVar sent = CallTo(system).parameters;
        BlobSerializationHelper reader(sent);
        DynVar keys;
        // The wrapper reads into keys through the pointer it is given, so the list is examined
        // through keys afterwards.
        SimpleSerializable<Variable, s_NameCVariant> keyList(&keys, false);
        ASSERT_EQ(reader.GetParameter(keyList, true), HMI_S_OK);
        ASSERT_FALSE(keys.empty());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ASSERT_EQ(keys.at(i).type(), VariableType::VeloIdentifier);
            // System 0 stands for the own system; its key is sent as it was given.
            const std::uint32_t keySystem =
                static_cast<const VeloIdentifierVar&>(keys.at(i)).systemId();
            EXPECT_EQ(keySystem == 0 ? kOwnSystem : keySystem, system);
        }
        // System 3 was named twice and gets both keys: duplicates are kept, not merged.
        EXPECT_EQ(keys.size(), system == 3u ? 2u : 1u);
        unsigned int number = 0;
        TextVar text;
        EXPECT_EQ(reader.GetParameter(number, true), HMI_S_OK);
        EXPECT_EQ(reader.GetParameter(text, true), HMI_S_OK);
        EXPECT_EQ(number, 42u);
        EXPECT_EQ(std::string(text.c_str()), "argument");
    }
    plain->CancelAllSubRequests();
    keyed->CancelAllSubRequests();
}

// Checks every field that identifies the call, then that FillRpcAddress overwrites just what
// belongs to the request when it is given an address already in use.
TEST_F(RequestDispatch, EachCallIsAddressedToItsSystemAndTraced) {
    TestRequest* request = NewRequest({2});
    request->setRqt(TimeVar(5));  // a value of the request's own; requests send what they hold
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    const RecordedRpcCall call = CallTo(2);
    EXPECT_EQ(call.operationType, RPC_OP_READ);
    EXPECT_EQ(call.address.ServiceId, active.serviceId());
    EXPECT_EQ(call.address.ProxyId, active.proxyId());
    EXPECT_EQ(call.address.InterfaceId, IID_ITamHierarchy);
    EXPECT_EQ(call.address.ContextId, request->GetContextId());
    EXPECT_EQ(call.address.Rqt, TimeVar(5));
    EXPECT_EQ(call.address.Ztt, 0u);
    EXPECT_EQ(call.address.ProxySystemId, 0u);
    // 257 is the number of kHierarchyReadMethod, the same one that appears in the operation name
    // of the precondition traces.
    const std::string traced = std::string("Proxy P: Request::DoRequest - RpcCall ") +
                               FormatCallDescription(call.address).c_str() + ", Method: 257";
    EXPECT_EQ(capture.count(traced), 1u);
    EXPECT_EQ(capture.find(traced)->mask, 0x105u);

    RpcAddress reused;
    reused.TargetSystemId = 99;
    reused.ProxySystemId = 77;
    // The target comes from the argument: system 9 is not one of the request's systems and is
    // still entered, replacing 99.
    RpcAddress& filled = request->FillRpcAddress(reused, 9);
    EXPECT_EQ(&filled, &reused);
    EXPECT_EQ(reused.TargetSystemId, 9u);
    EXPECT_EQ(reused.ProxySystemId, 77u);  // not the request's to set
    request->CancelAllSubRequests();
}

// The hook runs once per system, directly before that system's call, and what it writes into the
// parameters is what goes out.
TEST_F(RequestDispatch, PrepareSubRequestSeesEveryCallBeforeItGoesOut) {
    TestRequest* request = NewRequest({2, 3});
    std::vector<std::uint32_t> prepared;
    request->prepare = [&](const DynVar& keys, RpcAddress& address, std::uint32_t method,
                           BlobVar& parameters, BlobVar&) {
        EXPECT_EQ(method, kHierarchyReadMethod);
        EXPECT_EQ(keys.size(), 1u);
        // No call is out when the first system is prepared and exactly one when the second is.
        // Preparing all systems up front would break this on the second run.
        EXPECT_EQ(runtime.rpcCall().callCount(), prepared.size());
        prepared.push_back(address.TargetSystemId);
        parameters = BlobVar("adjusted", 8);
    };
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    EXPECT_EQ(prepared, request->systems());
    for (const RecordedRpcCall& call : runtime.rpcCall().calls()) {
        EXPECT_EQ(call.parameters, BlobVar("adjusted", 8));
    }
    request->CancelAllSubRequests();
}

// DoRequest checks the three ids before it calls the runtime. Each case starts from a complete
// address and clears one id, so the condition named in the trace can only be the one under test.
TEST_F(RequestDispatch, AnIncompleteAddressFailsItsPreconditionWithoutACall) {
    TestRequest* request = NewRequest({2});
    const std::string operation =
        MultiRequestOperationName<ITamHierarchy, ITestReply, kHierarchyReadMethod, 0, RefKeyType>(
            "DoRequest");
    struct Case {
        const char* condition;
        void (*clear)(RpcAddress&);
    };
    const Case cases[] = {
        {"addr.ServiceId.isTrue()", [](RpcAddress& a) { a.ServiceId = UuidVar(); }},
        {"addr.InterfaceId.isTrue()", [](RpcAddress& a) { a.InterfaceId = UuidVar(); }},
        {"addr.ProxyId.isTrue()", [](RpcAddress& a) { a.ProxyId = UuidVar(); }},
    };
    for (const Case& c : cases) {
        // Starts each case with no records, so that the size of 1 below proves the precondition
        // trace is the only output of that call.
        capture.clear();
        RpcAddress address;
        request->FillRpcAddress(address, 2);
        c.clear(address);
        EXPECT_EQ(request->DoRequest(address, kHierarchyReadMethod, BlobVar(), BlobVar()),
                  HMI_E_ADDRESS_PRECONDITION);
        const auto record = capture.find(std::string("Precondition '") + c.condition +
                                         "' failed! (" + operation + ")");
        ASSERT_TRUE(record.has_value()) << c.condition;
        EXPECT_EQ(record->mask, 2u);
        EXPECT_EQ(capture.size(), 1u);
    }
    EXPECT_EQ(runtime.rpcCall().callCount(), 0u);
    request->CancelAllSubRequests();
}

TEST(RequestOperationName, SpellsTheInstantiationAsThePreconditionTracesPrintIt) {
    EXPECT_EQ((MultiRequestOperationName<ITamHierarchy, ITamHierarchyReadReply,
                                         kHierarchyReadMethod, 0, RefKeyType>("DoRequest")),
              "Hmi::ORTAProxyMultiRequest<struct Hmi::ITamHierarchy,struct "
              "Hmi::ITamHierarchyReadReply,257,0,class Hmi::RefKeyType>::DoRequest");
}

// The interface is removed after the request has been created. DoRequest hands back the runtime's
// own result and writes neither the failure trace nor a precondition trace.
TEST_F(RequestDispatch, WithoutTheRpcInterfaceTheRuntimesResultComesBackSilently) {
    TestRequest* request = NewRequest({2});
    runtime.removeInterface(RuntimeInterface::RpcCall);
    capture.clear();
    RpcAddress address;
    request->FillRpcAddress(address, 2);
    EXPECT_EQ(request->DoRequest(address, kHierarchyReadMethod, BlobVar(), BlobVar()),
              HMI_E_NOINTERFACE);
    EXPECT_FALSE(capture.containsSubstring("RPC call failed"));
    EXPECT_FALSE(capture.containsSubstring("DoRequest"));
    runtime.installInterface(RuntimeInterface::RpcCall);
    request->CancelAllSubRequests();
}

// The refusal comes before the runtime is reached, so no call is recorded. The same request and
// address then go through once the type is RPC_OP_WRITE.
TEST_F(RequestDispatch, AnOperationTypeOtherThanReadOrWriteIsRefused) {
    TestRequest* request = NewRequest({2});
    request->operationType = 3;
    capture.clear();
    RpcAddress address;
    request->FillRpcAddress(address, 2);
    EXPECT_EQ(request->DoRequest(address, kHierarchyReadMethod, BlobVar(), BlobVar()),
              HMI_E_PRECONDITION);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              "Proxy P: Invalid operation type. Choose either read or write"),
              1u);
    EXPECT_EQ(runtime.rpcCall().callCount(), 0u);
    request->operationType = RPC_OP_WRITE;
    EXPECT_EQ(request->DoRequest(address, kHierarchyReadMethod, BlobVar(), BlobVar()), HMI_S_OK);
    // The first recorded call is the write, as the refused attempt left no record.
    EXPECT_EQ(runtime.rpcCall().calls().at(0).operationType, RPC_OP_WRITE);
    request->CancelAllSubRequests();
}

// The abort method is passed here, so the trace must show 240: the number comes from the argument
// of DoRequest, not from the read method of the request.
TEST_F(RequestDispatch, AFailedCallIsTracedWithItsAddress) {
    TestRequest* request = NewRequest({2});
    runtime.rpcCall().setDefaultResult(kCallFailed);
    RpcAddress address;
    request->FillRpcAddress(address, 2);
    EXPECT_EQ(request->DoRequest(address, kHierarchyAbortMethod, BlobVar(), BlobVar()),
              kCallFailed);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                              std::string("Proxy P: RPC call failed. ") +
                                  FormatCallDescription(address).c_str() + ", Method: 240"),
              1u);
    request->CancelAllSubRequests();
}

// Answers are delivered while Execute is still sending. They must be held back until both calls
// are out; otherwise the first could be handled while the number of outstanding systems is not yet
// settled.
TEST_F(RequestDispatch, EarlyAnswersWaitUntilEverySystemHasBeenSent) {
    auto reply = MakeCounted<RecordingReply>();
    TestRequest* request = NewRequest({2, 3}, false, reply.get());
    const std::uint32_t lastSystem = request->systems().back();
    // The runtime answers each call at once on one of its threads, while Execute still sends.
    runtime.rpcCall().setResultFunction([&](const RecordedRpcCall& call) {
        const BlobVar data("early", 5);
        threads.deliverAnswer(active.callback(), call.address, RPC_OP_READ, kReplyMethod, &data,
                              nullptr, 0, 0);
        return HMI_S_OK;
    });
    request->duringReply = [&](const DeliveredReply&) {
        // Both calls are out before the first answer is taken in.
        EXPECT_EQ(runtime.rpcCall().callCount(), 2u);
    };
    // The last answer removes the request from the proxy. This extra reference keeps it alive so
    // that Registered can still read its context id.
    auto held = CountedRef<IHmiRequest>::share(request->request());
    EXPECT_EQ(request->Execute(BlobVar()), HMI_S_OK);
    ASSERT_TRUE(threads.waitIdle());
    const auto calls = reply->calls();
    ASSERT_EQ(calls.size(), 2u);
    // One of the two replies announces another and the last does not, so the values are 1 and then
    // 0, whichever system answered first.
    EXPECT_EQ(calls[0].moreFollows + calls[1].moreFollows, 1u);
    EXPECT_EQ(calls[1].moreFollows, 0u);
    EXPECT_FALSE(Registered(request));
    EXPECT_EQ(CallTo(lastSystem).address.TargetSystemId, lastSystem);
}

}  // namespace
