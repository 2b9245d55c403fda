// The read request's reply decoding, called as the reply collection calls it, and the traces
// of the client's call and callback.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "hierarchy/tam_hierarchy_proxy_read_request.h"
#include "hmi/blob.h"
#include "hmi/dyn_var.h"
#include "hmi/result_codes.h"
#include "hmi/trace_control.h"
#include "hmi/velo_identifier_var.h"
#include "support/counted_object.h"
#include "support/fake_runtime.h"
#include "support/trace_capture.h"
#include "tests/hierarchy/hierarchy_test_data.h"
#include "tests/module/proxy_fixture.h"
#include "tests/read/read_reply_recorder.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// Checks how a read request turns one reply into one client callback, and what the call and the
// callback write to the trace. The fixture registers a request with a proxy and calls OnReply
// directly on the test's thread, so the callback has been recorded when OnReply returns and no
// waiting is needed. The result code, the method number and the final flag decide together whether
// data is decoded, replaced by an error or only traced. The last two tests go through
// GetHierarchies instead and cover the call trace and the release of a proxy with open reads.
constexpr std::uint32_t kReply = kHierarchyReadReplyMethod;

// A client that sees whether the collection it was handed outlives the callback.
class CollectionWatcher final : public CountedObject<ITamHierarchyReadReply> {
  public:
    unsigned int OnGetHierarchies(std::int32_t, std::uint32_t,
                                  ITamHierarchyDataConstCollection* collection,
                                  std::uint32_t) override {
        if (collection != nullptr) {
            // Our own reference, dropped at once: the probe tells when the last one goes.
            collection->AddRef();
            // Release returns the count that remains. With one reference held by the request,
            // AddRef makes 2 and Release gives 1; a further hidden holder would show as 2.
            referencesDuringCall = collection->Release();
        }
        return 0;
    }
    // The start value of -1 cannot be a count, so it shows that no collection was handed over.
    int referencesDuringCall = -1;
};

class ReadRequestReplies : public ::testing::Test {
  protected:
    ReadRequestReplies() {
        Tracing::SetModuleTrace("ITamHierarchy", 3, {});
        request = new TamHierarchyProxyReadRequest(created.proxy());
        DynVar keys;
        keys.append(VeloIdentifierVar(1, 0, 0, 0, 0, 0));
        // Registers the request with the proxy and gives it its own reference to the reply, so the
        // reply has two references while the fixture lives.
        EXPECT_EQ(request->InitializeRequest(keys, true, reply.get()), HMI_S_OK);
        static_cast<ORTAProxyMultiRequestBase*>(request)
            ->AddRef();  // the test's own, so that the request outlives its removal
    }
    ~ReadRequestReplies() override {
        // Removal gives up the registry's reference first; the test's own reference keeps the
        // pointer valid for the Release that follows.
        request->RemoveFromProxy();
        static_cast<ORTAProxyMultiRequestBase*>(request)->Release();
    }

    FakeRuntime runtime;
    TraceCapture capture;
    CreatedProxy created{"P"};
    CountedRef<ReadReplyRecorder> reply = MakeCounted<ReadReplyRecorder>();
    TamHierarchyProxyReadRequest* request = nullptr;
};

}  // namespace

TEST_F(ReadRequestReplies, AServiceReplyDeliversItsRecordsInBlobOrder) {
    const std::vector<RecordValues> records{SampleRecord(1, "Plant"), SampleRecord(2, "Area 51")};
    const BlobVar data = EncodeCollection(records);
    // The arguments are system id, method, data, result and moreFollows. The first and the last
    // reach the client unchanged.
    request->OnReply(1, kReply, &data, 0, 1);
    const auto callbacks = reply->callbacks();
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].code, 0);
    EXPECT_EQ(callbacks[0].systemId, 1u);
    EXPECT_EQ(callbacks[0].moreFollows, 1u);
    EXPECT_EQ(callbacks[0].records, records);
}

TEST_F(ReadRequestReplies, APositiveResultGivesWayToTheCodeOfTheRead) {
    const BlobVar data = EncodeCollection({SampleRecord(1, "Plant")});
    // Only failure codes count as a failed answer. The positive 5 lets the data be decoded, and
    // the client gets the outcome of the decoding, 0, and not the 5.
    request->OnReply(1, kReply, &data, 5, 0);
    const auto callbacks = reply->callbacks();
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].code, 0);
    EXPECT_TRUE(callbacks[0].hasCollection);
}

TEST_F(ReadRequestReplies, FailuresAndCancellationsComeWithoutCollection) {
    const unsigned char garbage[] = {1, 2, 3};
    const BlobVar unreadable(garbage, sizeof garbage);
    struct Case {
        std::uint32_t method;
        std::int32_t result;
        const BlobVar* data;
    } cases[] = {
        // A failed answer's data is not looked at, so even garbage gives no read failure.
        {kReply, static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE), &unreadable},
        {kReply, static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE), nullptr},
        {kHierarchyReadMethod, static_cast<std::int32_t>(HMI_E_REQUEST_CANCELLED), nullptr},
        {kHierarchyReadMethod, 0, &unreadable},
    };
    for (const Case& c : cases) {
        // Each reply is marked final, yet the next one is delivered as well: OnReply does not
        // remember that the read has ended, so one request serves all four cases. The rows with
        // the read's own method are passed on with their result and without decoding, even when
        // that result is 0.
        request->OnReply(1, c.method, c.data, c.result, 0);
    }
    const auto callbacks = reply->callbacks();
    ASSERT_EQ(callbacks.size(), 4u);
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        EXPECT_EQ(callbacks[i].code, cases[i].result) << i;
        EXPECT_FALSE(callbacks[i].hasCollection) << i;
    }
    // The fixture traces at level 3, where decoding failures are written, so the missing text
    // shows that the unreadable data was not touched.
    EXPECT_FALSE(capture.containsSubstring("Cannot deserialize"));
}

TEST_F(ReadRequestReplies, OtherMethodsAreReportedAndNotDelivered) {
    Tracing::SetModuleTrace("ITamHierarchy", 2, {});
    const BlobVar data = EncodeCollection({SampleRecord(1, "Plant")});
    // Next to the read's own methods, and the abort's.
    for (std::uint32_t method :
         {0u, kHierarchyReadMethod + 1, kHierarchyReadReplyMethod + 1, kHierarchyAbortMethod}) {
        // More answers are announced here, so the stray reply can be traced and skipped: the
        // client can still get its final callback from a later one.
        request->OnReply(1, method, &data, 0, 1);
        EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                                  "Unexpected reply method " + std::to_string(method)),
                  1u);
    }
    EXPECT_TRUE(reply->callbacks().empty());
    EXPECT_EQ(reply->references(), 2);  // ours and the request's: the callback's own went back
}

TEST_F(ReadRequestReplies, AFinalAnswerWithAnotherMethodStillEndsTheRead) {
    // Without this callback the client would wait for ever: the request ends with this answer.
    Tracing::SetModuleTrace("ITamHierarchy", 2, {});
    const BlobVar data = EncodeCollection({SampleRecord(1, "Plant")});
    // Without usable data a result of 0 or 7 cannot be passed on as success, so both become
    // HMI_E_PARAMETER. The abort code already tells why the read ended and is kept.
    const struct {
        std::uint32_t method;
        std::int32_t result;
        std::int32_t delivered;
    } cases[] = {
        {0u, 0, static_cast<std::int32_t>(HMI_E_PARAMETER)},
        {kHierarchyAbortMethod, 7, static_cast<std::int32_t>(HMI_E_PARAMETER)},
        {kHierarchyReadReplyMethod + 1, static_cast<std::int32_t>(IHmiRequest_ABORTED),
         static_cast<std::int32_t>(IHmiRequest_ABORTED)},
    };
    for (const auto& c : cases) {
        request->OnReply(1, c.method, &data, c.result, 0);
        EXPECT_EQ(capture.countAt("ITamHierarchy", 2,
                                  "Unexpected reply method " + std::to_string(c.method)),
                  1u);
    }
    const auto callbacks = reply->callbacks();
    ASSERT_EQ(callbacks.size(), 3u);
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        EXPECT_EQ(callbacks[i].code, cases[i].delivered) << i;
        EXPECT_EQ(callbacks[i].moreFollows, 0u) << i;
        EXPECT_FALSE(callbacks[i].hasCollection) << i;
    }
}

TEST_F(ReadRequestReplies, ACollectionNobodyKeepsGoesWhenTheCallbackReturns) {
    auto watcher = MakeCounted<CollectionWatcher>();
    // A second request beside the fixture's, without an extra reference for the test. The pointer
    // is therefore no longer valid after RemoveFromProxy.
    auto* watched = new TamHierarchyProxyReadRequest(created.proxy());
    DynVar keys;
    keys.append(VeloIdentifierVar(1, 0, 0, 0, 0, 0));
    ASSERT_EQ(watched->InitializeRequest(keys, true, watcher.get()), HMI_S_OK);
    const BlobVar data = EncodeCollection({SampleRecord(1, "Plant"), SampleRecord(2, "Line")});
    watched->OnReply(1, kReply, &data, 0, 0);
    // During the call the request held the collection's only reference besides the client's.
    EXPECT_EQ(watcher->referencesDuringCall, 1);
    watched->RemoveFromProxy();  // drops the registry's reference: the request goes
    // Only the test's reference is left, which shows that the request released its client when it
    // went.
    EXPECT_EQ(watcher->references(), 1);
}

TEST_F(ReadRequestReplies, TheShortCallbackTraceListsTheCountAndThreeRecords) {
    // Level 0 with a single flag leaves the callback trace as the only text, which the size check
    // below depends on.
    Tracing::SetModuleTrace("ITamHierarchy", 0, {"CallbackShort"});
    std::vector<RecordValues> records;
    for (std::uint32_t i = 0; i < 5; ++i) {
        records.push_back(SampleRecord(i, "Record"));
    }
    const BlobVar data = EncodeCollection(records);
    request->OnReply(4, kReply, &data, 0, 0);
    ASSERT_EQ(capture.size(), 1u);
    const std::string text = capture.texts()[0];
    // Searching backwards from position 0 can match only at the start, so this compares a prefix.
    // The prefix gives the full count of 5 although fewer records are listed.
    EXPECT_EQ(text.rfind("Callback to ITamHierarchyReadReply::OnGetHierarchies, hmiErrorCode: "
                         "HMI_S_OK, systemId: 4, "
                         "dataConstCollection: {Number of Items: 5, 0: {",
                         0),
              0u)
        << text;
    // Records are numbered from 0, so three listed records end with number 2, and number 3 must be
    // absent. The full trace further down goes on to number 4.
    EXPECT_NE(text.find(", 2: {"), std::string::npos) << text;
    EXPECT_EQ(text.find(", 3: {"), std::string::npos) << text;
    EXPECT_NE(text.find("}}, moreFollows: 0"), std::string::npos) << text;

    capture.clear();
    Tracing::SetModuleTrace("ITamHierarchy", 0, {"CallbackFull"});
    request->OnReply(4, kReply, &data, 0, 0);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_NE(capture.texts()[0].find(", 4: {"), std::string::npos);
}

TEST(GetHierarchiesTrace, TheCallTraceFollowsItsFlagPair) {
    FakeRuntime runtime;
    TraceCapture capture;
    CreatedProxy created("P");
    auto reply = MakeCounted<ReadReplyRecorder>();
    struct Case {
        std::vector<std::string> flags;
        bool written;
    } cases[] = {{{}, false}, {{"CallShort"}, true}, {{"CallFull"}, true}};
    char address[32];
    // The trace prints the address of the IHmiUnknown base, so the expected text converts to that
    // base first. The number is lower-case hexadecimal without leading zeros, behind a literal 0x.
    std::snprintf(address, sizeof address, "0x%" PRIxPTR,
                  reinterpret_cast<std::uintptr_t>(static_cast<IHmiUnknown*>(reply.get())));
    for (const Case& c : cases) {
        capture.clear();
        // Replaces the flags of the case before. The capture is cleared as well, so each count
        // covers one call only.
        Tracing::SetModuleTrace("ITamHierarchy", 0, c.flags);
        created.proxy()->GetHierarchies(reply.get());
        EXPECT_EQ(
            capture.count(std::string("Call to Hmi::TamHierarchyProxy::GetHierarchies, reply: ") +
                          address),
            c.written ? 1u : 0u);
    }
    // The three reads were sent and never answered; deactivating the proxy is not needed, their
    // requests go with it.
    EXPECT_EQ(runtime.rpcCall().callCount(), 3u);
}

TEST(ProxyRelease, AProxyReleasedWithoutDeactivationEndsItsReads) {
    FakeRuntime runtime;
    // Declared outside the block, so that it is still there for the callbacks made while the proxy
    // is destroyed.
    auto reply = MakeCounted<ReadReplyRecorder>();
    {
        CreatedProxy created("P");
        ASSERT_EQ(created.proxy()->GetHierarchies(reply.get()), HMI_S_OK);
        // The same reply serves two reads. They are separate requests with a reference each, so
        // the client gets two final callbacks.
        ASSERT_EQ(created.proxy()->GetHierarchies(reply.get()), HMI_S_OK);
        EXPECT_EQ(created.proxy()->RequestCount(), 2u);
    }  // the last reference goes; nothing will ever answer the two reads
    // No waiting is needed: the cancellations are delivered on this thread while the last
    // reference to the proxy is released.
    const auto callbacks = reply->callbacks();
    ASSERT_EQ(callbacks.size(), 2u);
    for (const ReadCallback& callback : callbacks) {
        EXPECT_EQ(static_cast<unsigned int>(callback.code), HMI_E_REQUEST_CANCELLED);
        EXPECT_EQ(callback.moreFollows, 0u);
    }
    EXPECT_EQ(reply->references(), 1);
}
