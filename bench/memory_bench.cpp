// Memory: the heap a decoded collection of 100 000 records holds against the size of the blob it
// came from, and the peak heap while decoding a blob whose count claims four billion records.
// Bytes are the usable sizes of the heap blocks, counted by the replaced operator new.
#include <cstdio>
#include <string>

#include "alloc_counter.h"
#include "bench_main.h"
#include "bench_records.h"

namespace Hmi {
namespace Bench {
namespace {

constexpr std::size_t kRecords = 100000;
// Fits an unsigned 32-bit count, whose maximum is 4294967295, but not a signed one.
constexpr std::uint32_t kClaimed = 4000000000u;

void Held(benchmark::State& state) {
    // Encoded before the first LiveBytes reading, so the blob is not part of the held bytes.
    const BlobVar blob = EncodeReply(MakeRecords(kRecords));
    std::int64_t held = 0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        const std::int64_t bytesBefore = Alloc::LiveBytes();
        const std::int64_t blocksBefore = Alloc::LiveBlocks();
        unsigned int code = 0;
        TamHierarchyDataCollection* collection = DecodeReply(blob, code);
        if (collection == nullptr || collection->GetCount() != kRecords) {
            state.SkipWithError("the reply did not decode");
            break;
        }
        // Read while the collection is still alive; after Release the difference would no longer
        // show what it holds. Each iteration overwrites the figures, so the last one is reported.
        held = Alloc::LiveBytes() - bytesBefore;
        blocks = Alloc::LiveBlocks() - blocksBefore;
        collection->Release();
    }
    state.counters["held_bytes"] = static_cast<double>(held);
    state.counters["held_blocks"] = static_cast<double>(blocks);
    state.counters["blob_bytes"] = static_cast<double>(blob.size());
}

void Claim(benchmark::State& state) {
    const BlobVar blob = ClaimingReply(kClaimed, 1);
    std::int64_t peak = 0;
    unsigned int code = 0;
    for (auto _ : state) {
        // Clears the peak left by earlier work, such as building the blob, so that the difference
        // below belongs to this decode.
        Alloc::ResetPeak();
        const std::int64_t before = Alloc::LiveBytes();
        TamHierarchyDataCollection* collection = DecodeReply(blob, code);
        peak = Alloc::PeakBytes() - before;
        // Here a decoded collection is the error: the claimed count must be refused, with the
        // reason in `code`.
        if (collection != nullptr) {
            collection->Release();
            state.SkipWithError("a count of four billion decoded");
            break;
        }
    }
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["blob_bytes"] = static_cast<double>(blob.size());
    // Counters are doubles, which hold any 32-bit code exactly, so Ratios can cast it back for
    // printing.
    state.counters["code"] = static_cast<double>(code);
}

void Register() {
    // The number in the name is plain text. When kRecords changes, this name and the lookup and
    // row labels in Ratios must change with it.
    Add("memory/held/100000", Held)->Unit(benchmark::kMillisecond);
    Add("memory/claim_four_billion", Claim);
}

RatioTable Ratios(const Results& results) {
    RatioTable table("memory (usable heap bytes)");
    if (const Result* held = results.Find("memory/held/100000")) {
        const double bytes = held->Counter("held_bytes");
        const double blob = held->Counter("blob_bytes");
        // Holding 12 MB for a 10 MB blob gives 1.20x and passes; 13 MB gives 1.30x and fails.
        table.Row("100000 records: held / blob size",
                  Fixed(bytes / blob, 2) + "x (" + Scaled(bytes) + "B in " +
                      Fixed(held->Counter("held_blocks"), 0) + " blocks, blob " + Scaled(blob) +
                      "B, " + Fixed(bytes / kRecords, 1) + " B/record)",
                  "<= 1.25x", bytes / blob <= 1.25);
    } else {
        table.Row("100000 records: held / blob size", "not measured");
    }
    if (const Result* claim = results.Find("memory/claim_four_billion")) {
        // Ten characters, "0x" and eight digits, plus the terminator fit easily.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(claim->Counter("code")));
        // This row has no limit and only reports the figures; a claim that decodes is caught in
        // the benchmark itself.
        table.Row("count claiming 4e9 records: peak heap",
                  Fixed(claim->Counter("peak_bytes"), 0) + " B (blob " +
                      Fixed(claim->Counter("blob_bytes"), 0) + " B, result " + code + ", " +
                      Fixed(claim->realNs, 0) + " ns)");
    } else {
        table.Row("count claiming 4e9 records: peak heap", "not measured");
    }
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv, {"memory_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
