/*
 * Makes repeatable hierarchy records and takes them through the collection's blob format in both
 * directions. MakeRecords feeds MakeCollection, whose result EncodeReply serializes, and
 * DecodeReply turns such a blob back into a collection. ClaimingReply writes the records by hand
 * instead, so that the count in front can differ from what follows. Collections are reference
 * counted, and the order of AddRef, Release and the end of a serializer's life decides whether one
 * survives.
 */
#include "bench_records.h"

#include "hierarchy/tam_hierarchy_data.h"
#include "hierarchy/tam_hierarchy_data_collection_serializer.h"
#include "hmi/blob_serialization_helper.h"
#include "hmi/blob_stream.h"
#include "hmi/serializable.h"
#include "hmi/text_var.h"

namespace Hmi {
namespace Bench {
namespace {

const char* const kWords[] = {"Plant",   "North",  "Area", "Line",     "Boiler",  "House",
                              "Feed",    "Water",  "Pump", "Station",  "Filling", "Press",
                              "Cooling", "Tower",  "Unit", "Conveyor", "Packing", "Hall",
                              "East",    "Mixing", "Tank", "Farm",     "Dryer",   "Kiln"};
// Derived from the array, so words can be added freely, but doing so changes the generated names
// and with them the size of the blobs.
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// A small generator, so that the same count gives the same records on every machine.
class Sequence {
  public:
    std::uint32_t Next() {
        // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The low bits of
        // such a sequence repeat quickly, the lowest one simply alternating, so the shift drops
        // eight of them before callers take a remainder.
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }

  private:
    std::uint32_t m_state = 12345;
};

// Words, numbers and separators until the length, which is spread evenly over 8 to 40.
std::string MakeName(Sequence& sequence) {
    // The remainder is 0 to 32, which gives 8 to 40. Each draw moves the sequence on, so adding or
    // reordering calls to Next changes the names that follow.
    const std::size_t length = 8 + sequence.Next() % 33;
    std::string name;
    while (name.size() < length) {
        if (!name.empty()) {
            name += sequence.Next() % 3 == 0 ? "/" : " ";
        }
        name += kWords[sequence.Next() % kWordCount];
        if (sequence.Next() % 2 == 0) {
            name += " " + std::to_string(1 + sequence.Next() % 40);
        }
    }
    // The loop stops at or past the length, so the last word may be cut: for a length of 10,
    // "Boiler House" becomes "Boiler Hou".
    name.resize(length);
    // The cut can fall right after a separator. Replacing it keeps the length: "Packing " becomes
    // "PackingA".
    if (name.back() == ' ' || name.back() == '/') {
        name.back() = 'A';
    }
    return name;
}

// Writes what `Serialize` is given, under the collection's tag.
class ClaimingCollection : public ISerializable {
  public:
    // Keeps a reference to the records, which must outlive this object, and a count that is
    // deliberately not checked against them.
    ClaimingCollection(std::uint32_t count, const std::vector<Record>& records)
        : m_count(count), m_records(records) {}
    void GetTag(CharString& out) const override { out = TagText(); }
    const char* TagText() const override { return "TamHierarchyDataConstCollection"; }
    // This class only writes, so reading reports failure.
    bool Deserialize(BlobStream& /*stream*/) override { return false; }
    bool Serialize(BlobStream& stream) override {
        // The count comes first, then the id, name, view and error code of each record; a reader
        // depends on this order. Once a write fails, the short-circuit skips the remaining ones
        // and false is returned.
        bool ok = stream.WriteUInt32(m_count);
        for (const Record& record : m_records) {
            const TextVar name(record.name.c_str(), static_cast<int>(record.name.size()));
            ok = ok && stream.Write(static_cast<const Variable&>(record.id)) &&
                 stream.Write(static_cast<const Variable&>(name)) &&
                 stream.Write(static_cast<const Variable&>(record.view)) &&
                 stream.WriteUInt32(record.errorCode);
        }
        return ok;
    }

  private:
    std::uint32_t m_count;
    const std::vector<Record>& m_records;
};

}  // namespace

// The sequence starts anew on each call, so for one system a shorter list equals the beginning of
// a longer one.
std::vector<Record> MakeRecords(std::size_t count, std::uint32_t systemId) {
    Sequence sequence;
    std::vector<Record> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        Record record;
        // The index is spread over several fields: record 2345 gets 2, 345 and 102345, the last of
        // which keeps the ids distinct.
        record.id = VeloIdentifierVar(systemId, 3, index / 1000, index % 1000, 0, 100000 + index);
        record.name = MakeName(sequence);
        record.view = VeloIdentifierVar(systemId, 4, index % 7, 0, 0, 1);
        // One record in fifty carries an error: index 49 gets 0x80409001, since 49 % 16 is 1, and
        // index 99 gets 0x80409003.
        record.errorCode = index % 50 == 49 ? 0x80409000u + index % 16 : 0u;
        records.push_back(std::move(record));
    }
    return records;
}

TamHierarchyDataCollection* MakeCollection(const std::vector<Record>& records) {
    auto* collection = new TamHierarchyDataCollection();
    // This is the reference that the caller takes over and has to release.
    collection->AddRef();
    for (const Record& values : records) {
        TamHierarchyData record;
        record.SetOwner(static_cast<ITamHierarchyDataConstCollection*>(collection));
        record.Assign(values.id, CharString(values.name.c_str(), values.name.size()), values.view,
                      values.errorCode);
        collection->Append(record);
    }
    return collection;
}

BlobVar EncodeReply(const std::vector<Record>& records) {
    TamHierarchyDataCollection* collection = MakeCollection(records);
    BlobSerializationHelper helper;
    BlobVar blob;
    {
        // The helper is given the serializer's address, so the blob must be fetched inside this
        // block. The block also ends the serializer before the collection is released.
        TamHierarchyDataCollectionSerializerTemplate<TamHierarchyDataCollection> serializer(
            collection);
        helper.AddParameter(&serializer);
        helper.GetCBlob(blob);
    }
    collection->Release();
    return blob;
}

TamHierarchyDataCollection* DecodeReply(const BlobVar& data, unsigned int& code) {
    auto* fresh = new TamHierarchyDataCollection();
    BlobSerializationHelper helper(data);
    WriteableTamHierarchyDataCollection serializer(fresh);
    code = helper.GetParameter(serializer, true);
    // A code with the top bit set is negative as an int and means failure; other non-zero codes
    // still return the collection.
    if (static_cast<int>(code) < 0) {
        return nullptr;  // the serializer's reference was the last one
    }
    // Must come before the return: the serializer gives up its reference on leaving the function,
    // and without this one the collection would go with it.
    fresh->AddRef();
    return fresh;
}

// With a count of 1000 and 10 present, the blob announces 1000 records and ends after the tenth.
// The records are a local declared before the claim, which refers to them while it is written.
BlobVar ClaimingReply(std::uint32_t count, std::size_t present) {
    const std::vector<Record> records = MakeRecords(present);
    ClaimingCollection claim(count, records);
    BlobStream stream;
    stream.Write(&claim);
    return BlobVar(stream.Written().data(), stream.Written().size());
}

}  // namespace Bench
}  // namespace Hmi
