// Peers that speak the wire badly: each gives a clear failure to the one call concerned, or is
// dropped with a line on standard error, and never a crash or a hang.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "remote_fixture.h"
#include "remote_peers.h"

namespace Hmi {
namespace RemoteTest {
namespace {

// One callback the module should see. A `moreFollows` of 0 marks the last one of a call, and
// `records` is 0 where the callback carries no record array.
struct Expected {
    unsigned code;
    unsigned moreFollows;
    std::size_t records;
};

// One row of the table. The script runs in the peer's server for each call that arrives, and its
// return value decides whether the stream stays open (true) or ends (false).
struct PeerCase {
    const char* name;
    ScriptedPeer::Script script;
    std::string clientExtra;
    std::vector<Expected> callbacks;
    const char* says;  // on the client's standard error
};

// At namespace scope, so the captureless scripts can use them and the pointers they pass to
// `AnswerTo` stay valid in the server's threads.
const std::string kTwo = HierarchyBlob(1, 2);
const std::string kOne = HierarchyBlob(1, 1);

std::vector<PeerCase> Cases() {
    return {
        {"the stream ends mid-answer",
         [](const hmi::remote::Call& call, PeerFrames& stream) {
             // The 1 promises more parts, then false ends the stream. The last part never comes,
             // so the client has to end the call itself: two records with `moreFollows` 1, then a
             // failure with 0.
             stream.Write(AnswerTo(call, &kTwo, 1));
             return false;
         },
         "",
         {{kOk, 1, 2}, {kSystemNotAvailable, 0, 0}},
         "the connection was lost with 1 call(s) open"},
        {"an answer for a context nobody waits for",
         [](const hmi::remote::Call& call, PeerFrames& stream) {
             // The stray answer carries two records and the real one a single record, so a stray
             // given to the wrong call would show in the record count.
             hmi::remote::Call other = call;
             other.set_context_id(call.context_id() + 7);
             stream.Write(AnswerTo(other, &kTwo, 0));
             stream.Write(AnswerTo(call, &kOne, 0));
             return true;
         },
         "",
         {{kOk, 0, 1}},
         "that no call waits for; dropped"},
        {"a frame of no known kind",
         [](const hmi::remote::Call& call, PeerFrames& stream) {
             // A default frame has neither an answer nor an event set. The good answer behind it
             // shows that the stream goes on after the drop.
             stream.Write(hmi::remote::ServerFrame());
             stream.Write(AnswerTo(call, &kOne, 0));
             return true;
         },
         "",
         {{kOk, 0, 1}},
         "a frame of no known kind; dropped"},
        {"a malformed proxy id",
         [](const hmi::remote::Call& call, PeerFrames& stream) {
             hmi::remote::ServerFrame bad = AnswerTo(call, &kTwo, 0);
             bad.mutable_answer()->set_proxy_id("short");
             stream.Write(bad);
             stream.Write(AnswerTo(call, &kOne, 0));
             return true;
         },
         "",
         {{kOk, 0, 1}},
         "an answer with a malformed proxy id; dropped"},
        {"an event for a system it does not serve",
         [](const hmi::remote::Call& call, PeerFrames& stream) {
             hmi::remote::ServerFrame event;
             event.mutable_event()->set_event_id(4);
             event.mutable_event()->set_value(99);
             stream.Write(event);
             stream.Write(AnswerTo(call, &kOne, 0));
             return true;
         },
         "",
         {{kOk, 0, 1}},
         "for system 99, which is not served there; dropped"},
        {"an answer part over the bound",
         [](const hmi::remote::Call& call, PeerFrames& stream) {
             // 3000 bytes against a bound of 2048. Although this part says more follows, the call
             // ends here with one failure; the second answer then finds no open call and must add
             // no callback.
             const std::string large(3000, 'x');
             stream.Write(AnswerTo(call, &large, 1));
             stream.Write(AnswerTo(call, &kOne, 0));
             return true;
         },
         "max_message_bytes = 2048",
         {{kParameter, 0, 0}},
         "an answer part of 3000 bytes for context"},
        // Far over what the link takes from the wire: refused before it is all in memory (the
        // channel's resource quota), the stream ends and the call with it.
        {"a message far over the bound",
         [](const hmi::remote::Call& call, PeerFrames& stream) {
             // 64u << 20 is 67108864 bytes, about eight times the 8454144 named in the expected
             // line.
             const std::string huge(64u << 20, 'x');
             stream.Write(AnswerTo(call, &huge, 0));
             return true;
         },
         "",
         {{kSystemNotAvailable, 0, 0}},
         "the peer sent a message over the bound of 8454144 bytes"},
        {"no answer at all",
         [](const hmi::remote::Call& /*call*/, PeerFrames& /*stream*/) { return true; },
         "call_timeout_ms = 300",
         {{kSystemNotAvailable, 0, 0}},
         "within 300 ms; the call fails"},
        {"a failure result",
         [](const hmi::remote::Call& call, PeerFrames& stream) {
             // The wire carries a signed result, the table an unsigned code, hence the cast. Null
             // data means the failure arrives without records.
             stream.Write(AnswerTo(call, nullptr, 0, static_cast<std::int32_t>(0x81006164u)));
             return true;
         },
         "",
         {{0x81006164u, 0, 0}},
         ""},
    };
}

TEST_F(RemoteProcess, ABadPeerFailsTheOneCallConcernedAndIsNamedOnStandardError) {
    // Not const, because the script is moved out of the row. The rest of the row is still read
    // after that.
    for (PeerCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(std::move(c.script));
        Outcome run;
        const Json document =
            Read(RemoteClient(1, peer.Address(), c.clientExtra), {"--timeout", "20"}, run);
        // The last callback alone decides the exit status: a stream lost mid-answer begins with
        // kOk and still has to give 3.
        const bool fails = c.callbacks.back().code != kOk;
        EXPECT_EQ(run.status, fails ? 3 : 0) << Context(run);
        const Json& callbacks = document["callbacks"];
        // Fatal on a mismatch, since the loop below indexes both lists by the same `i`.
        ASSERT_EQ(callbacks.size(), c.callbacks.size()) << Context(run);
        for (std::size_t i = 0; i < c.callbacks.size(); ++i) {
            EXPECT_EQ(callbacks[i]["hmiErrorCode"], c.callbacks[i].code) << i;
            EXPECT_EQ(callbacks[i]["moreFollows"], c.callbacks[i].moreFollows) << i;
            const std::size_t records =
                callbacks[i]["records"].is_array() ? callbacks[i]["records"].size() : 0;
            EXPECT_EQ(records, c.callbacks[i].records) << i;
        }
        EXPECT_NE(run.err.find(c.says), std::string::npos) << Context(run);
        // A call has to end by what the peer did or by its own call timeout, not by the time limit
        // given to the whole run.
        EXPECT_EQ(run.err.find("did not end within"), std::string::npos) << Context(run);
    }
}

}  // namespace
}  // namespace RemoteTest
}  // namespace Hmi
