// The call context: the meta info map on its own, the header it travels in, and the request's
// ICallContext view with clients reading while replies write.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "hmi/blob_serialization_helper.h"
#include "hmi/interface_ids.h"
#include "requests/call_context_header.h"
#include "requests/orta_meta_info_map.h"
#include "tests/requests/request_fixture.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

std::string Text(const TextVar& text) {
    return text.c_str();
}

// The text starts out non-empty, so a call that left its output untouched would show up as "stale"
// in the caller's comparison. This helper fits only where GetAllValues succeeds; a request that
// has no map yet answers HMI_E_NOT_FOUND and is asked directly instead.
std::string All(ICallContext& context) {
    TextVar text("stale");
    EXPECT_EQ(context.GetAllValues(text), HMI_S_OK);
    return Text(text);
}

// A map whose incoming side holds the given entries, as a header from the other end brings them.
void Receive(ORTAMetaInfoMap& map,
             const std::vector<std::pair<const char*, const char*>>& entries) {
    // Entries go in one at a time in the given order, so a key already present takes the later
    // value and the other keys stay.
    for (const auto& entry : entries) {
        map.SetIncomingValue(TextVar(entry.first), TextVar(entry.second));
    }
}

// Three sets leave two entries, because the second value for "a" replaces the first. The outgoing
// side is ordered by key, so begin() is "a" although "b" was set before it. Reading looks at the
// incoming side only, which stays empty in this test.
TEST(MetaInfoMap, SetValuesTravelOutAndAreNotReadBack) {
    ORTAMetaInfoMap map;
    EXPECT_TRUE(map.IsProxySide());
    EXPECT_EQ(map.SetValue(TextVar("b"), TextVar("2")), HMI_S_OK);
    EXPECT_EQ(map.SetValue(TextVar("a"), TextVar("1")), HMI_S_OK);
    EXPECT_EQ(map.SetValue(TextVar("a"), TextVar("one")), HMI_S_OK);
    ASSERT_EQ(map.OutgoingValues().size(), 2u);
    EXPECT_EQ(Text(map.OutgoingValues().begin()->second), "one");

    // A miss must also empty the output, or a caller that ignores the code would go on with an old
    // value.
    TextVar value("stale");
    EXPECT_EQ(map.GetValue(TextVar("a"), value), HMI_E_NOT_FOUND);
    EXPECT_EQ(Text(value), "");
    EXPECT_EQ(All(map), "");

    // An empty value takes the key out, present or not.
    EXPECT_EQ(map.SetValue(TextVar("a"), TextVar()), HMI_S_OK);
    EXPECT_EQ(map.SetValue(TextVar("zz"), TextVar()), HMI_S_OK);
    ASSERT_EQ(map.OutgoingValues().size(), 1u);
    EXPECT_EQ(Text(map.OutgoingValues().begin()->first), "b");
    EXPECT_EQ(map.GetContextKind(), 1u);
}

// The joined text follows key order, not arrival order: "b" comes in first, yet the result is
// "a=1;b=2;". A second delivery of "a" replaces that value alone and leaves "b" as it was.
TEST(MetaInfoMap, ReceivedValuesAreReadByKeyAndAllTogether) {
    ORTAMetaInfoMap map;
    Receive(map, {{"b", "2"}, {"a", "1"}});
    TextVar value;
    EXPECT_EQ(map.GetValue(TextVar("b"), value), HMI_S_OK);
    EXPECT_EQ(Text(value), "2");
    EXPECT_EQ(All(map), "a=1;b=2;");
    Receive(map, {{"a", "3"}});
    EXPECT_EQ(All(map), "a=3;b=2;");
    EXPECT_TRUE(map.OutgoingValues().empty());
}

// A map built with false still sends what is set and reads what was received. What differs is the
// code for a missing key, HMI_E_SERVICE_KEY_NOT_FOUND instead of HMI_E_NOT_FOUND.
TEST(MetaInfoMap, TheServiceSideSwapsTheRolesOfTheTwoMaps) {
    ORTAMetaInfoMap service(false);
    EXPECT_EQ(service.SetValue(TextVar("out"), TextVar("x")), HMI_S_OK);
    Receive(service, {{"in", "y"}});
    TextVar value("stale");
    EXPECT_EQ(service.GetValue(TextVar("out"), value), HMI_E_SERVICE_KEY_NOT_FOUND);
    EXPECT_EQ(Text(value), "");
    EXPECT_EQ(service.GetValue(TextVar("in"), value), HMI_S_OK);
    EXPECT_EQ(Text(value), "y");
    ASSERT_EQ(service.OutgoingValues().size(), 1u);
    EXPECT_EQ(Text(service.OutgoingValues().begin()->first), "out");
}

// A new map starts with a count of zero. The two successful queries add one each and AddRef makes
// it 3, so three releases bring it back to 0 and delete it. The failed queries add nothing, and an
// unknown interface also sets the output pointer to null.
TEST(MetaInfoMap, AFreeStandingMapLivesByItsCount) {
    auto* map = new ORTAMetaInfoMap();
    IHmiUnknown* out = nullptr;
    EXPECT_EQ(map->QueryInterface(IID_ICallContext, &out), HMI_S_OK);
    EXPECT_EQ(out, static_cast<IHmiUnknown*>(map));
    EXPECT_EQ(map->QueryInterface(IID_IHmiUnknown, &out), HMI_S_OK);
    EXPECT_EQ(map->QueryInterface(IID_IHmiRequest, &out), HMI_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(map->QueryInterface(IID_ICallContext, nullptr), HMI_E_POINTER);
    EXPECT_EQ(map->AddRef(), 3);
    EXPECT_EQ(map->Release(), 2);
    EXPECT_EQ(map->Release(), 1);
    EXPECT_EQ(map->Release(), 0);  // deleted; the sanitizer builds see it go
}

// Writing takes the outgoing values of one map and merging puts them into the incoming values of
// the other, so the receiving side can read what its own SetValue would never make readable.
TEST(CallContextHeader, CarriesTheOutgoingValuesToTheIncomingMapOfTheOtherEnd) {
    ORTAMetaInfoMap proxySide;
    proxySide.SetValue(TextVar("b"), TextVar("2"));
    proxySide.SetValue(TextVar("a"), TextVar("1"));
    BlobVar header;
    ASSERT_EQ(WriteCallContextHeader(proxySide, header), HMI_S_OK);

    ORTAMetaInfoMap serviceSide(false);
    EXPECT_TRUE(MergeCallContextHeader(header, serviceSide));
    EXPECT_EQ(All(serviceSide), "a=1;b=2;");
}

// A header is a count followed by that many key and value pairs. Merging stores each pair as soon
// as it is read, so a fault further on makes the call return false but does not take back the
// pairs before it.
TEST(CallContextHeader, AnUnreadableHeaderKeepsWhatWasReadBeforeTheFault) {
    struct Case {
        const char* name;
        unsigned int announced;
        std::vector<std::pair<const char*, const char*>> entries;
        bool withStray;  // a number where a key should be
    };
    // Each case holds one good pair, x=1, and then breaks: two announced pairs are absent, the
    // count is far beyond the data, or the second key is a number. The huge count must end where
    // the data ends.
    const Case cases[] = {
        {"short", 3, {{"x", "1"}}, false},
        {"huge count", 0xFFFFFFFFu, {{"x", "1"}}, false},
        {"wrong kind", 2, {{"x", "1"}}, true},
    };
    for (const Case& c : cases) {
        BlobSerializationHelper writer;
        writer.AddParameter(c.announced);
        for (const auto& entry : c.entries) {
            writer.AddParameter(TextVar(entry.first));
            writer.AddParameter(TextVar(entry.second));
        }
        if (c.withStray) {
            writer.AddParameter(5u);
            writer.AddParameter(TextVar("y"));
        }
        BlobVar header;
        ASSERT_EQ(writer.GetCBlob(header), HMI_S_OK);
        ORTAMetaInfoMap map;
        EXPECT_FALSE(MergeCallContextHeader(header, map)) << c.name;
        EXPECT_EQ(All(map), "x=1;") << c.name;
    }
    // Here the fault comes before the first pair, so the map stays empty.
    ORTAMetaInfoMap map;
    EXPECT_FALSE(MergeCallContextHeader(BlobVar("\x07", 1), map));
    EXPECT_EQ(All(map), "");
}

// --- The request's view ------------------------------------------------------------------------

using RequestCallContext = RequestTest;

// Looking up values must not create the map; only SetValue does so here. The difference shows in
// GetAllValues: without a map it answers HMI_E_NOT_FOUND, and with a map that has received nothing
// it succeeds with an empty text.
TEST_F(RequestCallContext, ARequestWithoutValuesHasNoMapAndFindsNothing) {
    TestRequest* request = NewRequest({2});
    ICallContext* context = request->callContext();
    TextVar value("stale");
    EXPECT_EQ(context->GetValue(TextVar("a"), value), HMI_E_NOT_FOUND);
    EXPECT_EQ(Text(value), "");
    TextVar all("stale");
    EXPECT_EQ(context->GetAllValues(all), HMI_E_NOT_FOUND);
    EXPECT_EQ(Text(all), "");
    EXPECT_EQ(context->GetContextKind(), 1u);
    EXPECT_FALSE(request->hasMetaInfoMap());

    EXPECT_EQ(context->SetValue(TextVar("a"), TextVar("1")), HMI_S_OK);
    ASSERT_TRUE(request->hasMetaInfoMap());
    EXPECT_TRUE(request->metaInfoMap()->IsProxySide());
    // Set values are sent, not read back.
    EXPECT_EQ(context->GetValue(TextVar("a"), value), HMI_E_NOT_FOUND);
    EXPECT_EQ(context->GetAllValues(all), HMI_S_OK);
    EXPECT_EQ(Text(all), "");
    // The request was never executed, so no reply will end its sub-request; cancelling does.
    request->CancelAllSubRequests();
}

TEST_F(RequestCallContext, ClientsReadTheContextWhileRepliesBringIt) {
    // Replies of many systems bring headers while client threads read: the first header creates
    // the map; no read sees a torn value.
    std::initializer_list<std::uint32_t> systems = {2, 3, 4, 5, 6, 7, 8, 9};
    TestRequest* request = NewRequest(systems);
    // The last reply unregisters the request, yet the test still reads its replies and context
    // afterwards. This reference keeps it alive until then.
    auto held = CountedRef<ICallContext>::share(request->callContext());
    ASSERT_EQ(request->Execute(BlobVar()), HMI_S_OK);

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                TextVar value;
                const unsigned int found = held->GetValue(TextVar("k"), value);
                if (found == HMI_S_OK) {
                    // Every system writes the same key, so whichever value is found may end in a
                    // different number, but its first six characters must be whole.
                    EXPECT_EQ(Text(value).compare(0, 6, "value-"), 0);
                }
                TextVar all;
                // The result is left unchecked because both outcomes are valid: until the first
                // header arrives there is no map to read.
                held->GetAllValues(all);
                ++reads;
            }
        });
    }
    for (std::uint32_t system : systems) {
        const RpcAddress address = CallTo(system).address;
        // Each system's parts in order, the systems side by side.
        threads.post([this, address, system] {
            for (std::uint32_t part = 0; part < 20; ++part) {
                BlobSerializationHelper writer;
                // Two pairs follow: "k", which all systems overwrite, and a key of the system's
                // own, such as "s4", holding the part number.
                writer.AddParameter(2u);
                writer.AddParameter(TextVar("k"));
                writer.AddParameter(TextVar(("value-" + std::to_string(system)).c_str()));
                writer.AddParameter(TextVar(("s" + std::to_string(system)).c_str()));
                writer.AddParameter(TextVar(std::to_string(part).c_str()));
                BlobVar header;
                EXPECT_EQ(writer.GetCBlob(header), HMI_S_OK);
                const BlobVar data("d", 1);
                // Parts run from 0 to 19, and only the last announces that nothing follows, which
                // ends this system's sub-request.
                active.callback()->OnRpcCallback(address, RPC_OP_READ, kReplyMethod, &data, &header,
                                                 0, part == 19 ? 0 : 1);
            }
        });
    }
    ASSERT_TRUE(threads.waitIdle());
    // The replies may all be through before the readers have got going, so the test waits until at
    // least ten reads have been made.
    while (reads.load() < 10) {
        std::this_thread::yield();
    }
    stop.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_FALSE(Registered(request));
    EXPECT_EQ(request->replies().size(), 8u * 20u);
    // Each header adds to the map instead of replacing it, so the keys of all eight systems are
    // still there after the request has finished.
    for (std::uint32_t system : systems) {
        TextVar value;
        EXPECT_EQ(held->GetValue(TextVar(("s" + std::to_string(system)).c_str()), value), HMI_S_OK);
    }
}

}  // namespace
