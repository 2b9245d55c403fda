// Reply decoding: the data blob of one answer with N records decoded into a collection as the
// read request does it, beside memcpy of the same bytes (the floor) and protobuf parsing the
// same records from its own encoding.
#include <google/protobuf/arena.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_records.h"
#include "proto_records.h"

namespace Hmi {
namespace Bench {
namespace {

const std::size_t kSizes[] = {10, 1000, 100000};

std::string Name(const char* what, std::size_t n) {
    return std::string("decode/") + what + "/" + std::to_string(n);
}

void Account(benchmark::State& state, std::size_t records, std::size_t bytes) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["blob_bytes"] = static_cast<double>(bytes);
}

void Ours(benchmark::State& state, std::size_t n) {
    const BlobVar blob = EncodeReply(MakeRecords(n));
    for (auto _ : state) {
        unsigned int code = 0;
        TamHierarchyDataCollection* collection = DecodeReply(blob, code);
        if (collection == nullptr || collection->GetCount() != n) {
            state.SkipWithError("the reply did not decode");
            break;
        }
        benchmark::DoNotOptimize(collection);
        collection->Release();  // as the read request does when the client keeps nothing
    }
    Account(state, n, blob.size());
}

// What the collection's data model costs before a byte is read: n empty records built in place
// and destroyed, names left empty (so no allocation for them).
void EmptyRecords(benchmark::State& state, std::size_t n) {
    const BlobVar blob = EncodeReply(MakeRecords(n));
    for (auto _ : state) {
        auto* collection = new TamHierarchyDataCollection();
        collection->AddRef();
        collection->Reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(&collection->AppendEmpty());
        }
        collection->Release();
    }
    Account(state, n, blob.size());
}

void Memcpy(benchmark::State& state, std::size_t n) {
    const BlobVar blob = EncodeReply(MakeRecords(n));
    std::vector<std::uint8_t> target(blob.size(), 1);
    for (auto _ : state) {
        std::memcpy(target.data(), blob.data(), blob.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    Account(state, n, blob.size());
}

std::string ProtoBytes(std::size_t n) {
    hmibench::HierarchyCollection message;
    ToProto(MakeRecords(n), message);
    return message.SerializeAsString();
}

void Protobuf(benchmark::State& state, std::size_t n) {
    const std::string bytes = ProtoBytes(n);
    for (auto _ : state) {
        hmibench::HierarchyCollection message;
        if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) ||
            static_cast<std::size_t>(message.records_size()) != n) {
            state.SkipWithError("the message did not parse");
            break;
        }
        benchmark::DoNotOptimize(message);
    }
    Account(state, n, bytes.size());
}

void ProtobufArena(benchmark::State& state, std::size_t n) {
    const std::string bytes = ProtoBytes(n);
    for (auto _ : state) {
        google::protobuf::Arena arena;
        auto* message =
            google::protobuf::Arena::CreateMessage<hmibench::HierarchyCollection>(&arena);
        if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
            state.SkipWithError("the message did not parse");
            break;
        }
        benchmark::DoNotOptimize(message);
    }
    Account(state, n, bytes.size());
}

void Register() {
    for (std::size_t n : kSizes) {
        Add(Name("ours", n), [n](benchmark::State& s) { Ours(s, n); });
        Add(Name("memcpy", n), [n](benchmark::State& s) { Memcpy(s, n); });
        Add(Name("empty_records", n), [n](benchmark::State& s) { EmptyRecords(s, n); });
        Add(Name("protobuf", n), [n](benchmark::State& s) { Protobuf(s, n); });
        Add(Name("protobuf_arena", n), [n](benchmark::State& s) { ProtobufArena(s, n); });
    }
}

RatioTable Ratios(const Results& results) {
    RatioTable table("reply decoding (records/s, bytes/s, ratios of one run)");
    for (std::size_t n : kSizes) {
        const Result* ours = results.Find(Name("ours", n));
        const Result* memcpy = results.Find(Name("memcpy", n));
        const Result* proto = results.Find(Name("protobuf", n));
        const Result* arena = results.Find(Name("protobuf_arena", n));
        const std::string at = "N=" + std::to_string(n) + ": ";
        if (ours == nullptr || memcpy == nullptr || proto == nullptr) {
            table.Row(at + "decoding", "not measured");
            continue;
        }
        table.Row(at + "ours", Scaled(ours->Counter("items_per_second")) + " records/s, " +
                                   Scaled(ours->Counter("bytes_per_second")) + "B/s, " +
                                   Fixed(ours->realNs / static_cast<double>(n), 1) + " ns/record");
        table.Row(at + "protobuf", Scaled(proto->Counter("items_per_second")) + " records/s, " +
                                       Scaled(proto->Counter("bytes_per_second")) + "B/s");
        const double overProto =
            ours->Counter("items_per_second") / proto->Counter("items_per_second");
        // Ten records decode in well under a microsecond, where a cold cache shows: the goal
        // there is the first one.
        const double protoGoal = n >= 1000 ? 25.0 : 2.0;
        table.Row(at + "ours / protobuf records/s", Fixed(overProto, 2) + "x",
                  ">= " + Fixed(protoGoal, 0) + "x", overProto >= protoGoal);
        if (arena != nullptr) {
            table.Row(
                at + "ours / protobuf on an arena",
                Fixed(ours->Counter("items_per_second") / arena->Counter("items_per_second"), 2) +
                    "x");
        }
        // Against memcpy the goal holds for a large answer: a small one is copied from the
        // first level cache, which no decoding that builds objects can keep up with.
        const double overMemcpy = ours->realNs / memcpy->realNs;
        if (n >= 100000) {
            table.Row(at + "ours time / memcpy of the same bytes", Fixed(overMemcpy, 2) + "x",
                      "<= 4x", overMemcpy <= 4.0);
        } else {
            table.Row(at + "ours time / memcpy of the same bytes", Fixed(overMemcpy, 2) + "x");
        }
        if (const Result* empty = results.Find(Name("empty_records", n))) {
            table.Row(at + "building and dropping n empty records / memcpy",
                      Fixed(empty->realNs / memcpy->realNs, 2) + "x");
        }
    }
    return table;
}

}  // namespace
}  // namespace Bench
}  // namespace Hmi

int main(int argc, char** argv) {
    return Hmi::Bench::Main(argc, argv, {"decode_bench", Hmi::Bench::Register, Hmi::Bench::Ratios});
}
