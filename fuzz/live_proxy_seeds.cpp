/*
 * Builds the named byte scripts that a fuzzer starts from, by chaining calls on a small writer.
 * The writer puts the setup byte first, then the number of each operation and its argument bytes
 * in the order the script is read, checking nothing on the way. A helper stores each finished
 * chain under its name, and the list keeps the order of those calls.
 */
#include "live_proxy_seeds.h"

#include <cstdint>
#include <vector>

#include "live_proxy_script.h"

namespace Hmi {
namespace Fuzzing {
namespace {

// The chaining methods return a reference to the writer, which is a temporary in the seeds below:
// it lives until the full expression ends, so use a chain at once.
class ScriptWriter {
  public:
    explicit ScriptWriter(std::uint8_t setup) { m_bytes.push_back(setup); }

    // Writes the number only; the caller adds exactly the argument bytes that the operation reads.
    // Activate and DeactivateOnRpcThread take none; elsewhere a missing byte makes the next
    // operation's number count as an argument.
    ScriptWriter& op(LiveOp op) { return put(static_cast<std::uint8_t>(op)); }
    ScriptWriter& put(std::uint8_t byte) {
        m_bytes.push_back(byte);
        return *this;
    }
    ScriptWriter& read(std::uint8_t flags = 0) { return op(LiveOp::Read).put(flags); }
    // An answer of read operation type with the reply method to the sent call `call`: `parts`
    // records, more to follow or not, the result from the table's `result`.
    ScriptWriter& answer(std::uint8_t call, std::uint8_t records, bool more,
                         std::uint8_t result = 0) {
        // Type 1 with the reply method gives 9, or 25 when more follows. Call 1 with 2 records and
        // more to come thus writes 6, 25, 0, 10, 0 after the operation number. Keep `records`
        // within 0 to 7 and `call` within 0 to 63, the bits the script reads for them.
        const auto shape = static_cast<std::uint8_t>(1 | 8 | (more ? 16 : 0));
        return op(LiveOp::Answer)
            .put(static_cast<std::uint8_t>(call << 2 | 2))
            .put(shape)
            .put(result)
            .put(static_cast<std::uint8_t>(records << 2 | 2))
            .put(0);
    }
    // The length shares its byte with the data kind, which leaves six bits, so at most 63 bytes.
    // Five bytes give 5 << 2 | 3 = 23; they must come before the system byte that closes the
    // answer.
    ScriptWriter& rawAnswer(std::uint8_t call, const std::vector<std::uint8_t>& data) {
        op(LiveOp::Answer)
            .put(static_cast<std::uint8_t>(call << 2 | 2))
            .put(1 | 8)
            .put(0)
            .put(static_cast<std::uint8_t>(data.size() << 2 | 3));
        for (std::uint8_t byte : data) {
            put(byte);
        }
        return put(0);
    }
    ScriptWriter& event(std::uint8_t id, std::uint8_t system, std::uint8_t data = 0) {
        return op(LiveOp::Event).put(id).put(system).put(data);
    }
    ScriptWriter& settle(bool worker = false) { return op(LiveOp::Settle).put(worker ? 1 : 0); }
    ScriptWriter& runtime(std::uint8_t what) { return op(LiveOp::Runtime).put(what); }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

  private:
    std::vector<std::uint8_t> m_bytes;
};

constexpr std::uint8_t kDisconnect = 4;
constexpr std::uint8_t kConnect = 3;
constexpr std::uint8_t kCancelled = 1;  // index in the script's table of result codes
constexpr std::uint8_t kAborted = 2;

void Add(std::vector<NamedInput>& seeds, const char* name, const ScriptWriter& script) {
    seeds.push_back({name, script.bytes()});
}

}  // namespace

std::vector<NamedInput> LiveProxySeeds() {
    std::vector<NamedInput> seeds;
    Add(seeds, "read_in_two_parts",
        ScriptWriter(0).read().answer(0, 2, true).answer(0, 3, false).settle());
    Add(seeds, "traced_read_mta",
        ScriptWriter(1 | 2).read(1).answer(0, 1, true).answer(0, 0, false));
    Add(seeds, "own_system_disconnects",
        ScriptWriter(0).read().read(8).event(kDisconnect, 0).settle().read());
    // System 9 cannot be the own system here, as the setup byte gives only 1 to 4.
    Add(seeds, "other_system_disconnects",
        ScriptWriter(4).read().event(kDisconnect, 9).event(kConnect, 9).answer(0, 1, false));
    Add(seeds, "deactivation_on_the_worker",
        ScriptWriter(0)
            .read()
            .read(8)
            .read(1)
            .op(LiveOp::DeactivateOnRpcThread)
            .answer(0, 2, true)
            .settle(true));
    Add(seeds, "abort_then_final_answer",
        ScriptWriter(0).read().op(LiveOp::Abort).put(0).answer(0, 0, false, kAborted));
    Add(seeds, "abort_from_the_second_thread",
        ScriptWriter(0).read().read().op(LiveOp::Abort).put(128 | 1).answer(1, 1, true).settle());
    Add(seeds, "second_thread_deactivates",
        ScriptWriter(2)
            .read(8)
            .read(8)
            .op(LiveOp::Deactivate)
            .put(1)
            .settle()
            .op(LiveOp::Activate)
            .read());
    Add(seeds, "reactivation",
        ScriptWriter(0)
            .read()
            .op(LiveOp::Deactivate)
            .put(0)
            .op(LiveOp::Activate)
            .read()
            .answer(1, 1, false));
    // Bits 4-5 hold 2, then 3: one send meets an unavailable system, the next a missing interface,
    // and the last read has no failure queued.
    Add(seeds, "failed_sends", ScriptWriter(0).read(0x20).read(0x30).read());
    Add(seeds, "cancelled_answer",
        ScriptWriter(0).read().answer(0, 0, false, kCancelled).answer(0, 1, false));
    Add(seeds, "garbage_answers",
        ScriptWriter(0)
            .read()
            .rawAnswer(0, {0x20, 0x1f, 'T', 'a', 'm'})
            .rawAnswer(0, {0x17, 0xff, 0xff, 0xff, 0xff})
            .read(4)
            .rawAnswer(1, {}));
    // Target 1 is the context id after that of sent call 0, and data 2 is a collection without
    // records.
    Add(seeds, "answer_for_the_next_context",
        ScriptWriter(0).read().op(LiveOp::Answer).put(1).put(1 | 8).put(0).put(2).put(0).read());
    Add(seeds, "indication_and_subscription_callbacks",
        ScriptWriter(0)
            .read()
            .op(LiveOp::Indication)
            .put(2)
            .put(0)
            .put(1)
            .op(LiveOp::Answer)
            .put(2)
            .put(3 | 8 | 32)
            .put(0)
            .put(2)
            .put(0));
    Add(seeds, "client_deactivates_in_its_callback",
        ScriptWriter(0).read(2).read().answer(0, 1, true).settle(true).answer(1, 1, false));
    Add(seeds, "runtime_not_running",
        ScriptWriter(0)
            .runtime(1)
            .read()
            .op(LiveOp::DeactivateOnRpcThread)
            .settle()
            .runtime(0)
            .op(LiveOp::Activate)
            .read());
    Add(seeds, "activation_failures",
        ScriptWriter(0)
            .op(LiveOp::Deactivate)
            .put(0)
            .runtime(2)
            .op(LiveOp::Activate)
            .runtime(3)
            .runtime(4)
            .put(7)
            .op(LiveOp::Activate)
            .op(LiveOp::Activate)
            .read());
    Add(seeds, "service_events",
        ScriptWriter(0).read().event(8, 0, 1).event(7, 0, 2).event(6, 0).event(2, 1).answer(0, 1,
                                                                                            false));
    // The byte after runtime(5) is the new own system, 7; GetHierarchies asks for the own system
    // on each call, so the two reads straddle the change.
    Add(seeds, "own_system_changes",
        ScriptWriter(0).read().runtime(5).put(7).read().event(kDisconnect, 0).answer(0, 1, false));
    return seeds;
}

}  // namespace Fuzzing
}  // namespace Hmi
