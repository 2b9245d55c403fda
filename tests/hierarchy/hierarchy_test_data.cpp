/*
 * Turns plain record values into collections and encoded blobs, and reads collections back into
 * values that tests can compare. Encoding goes from values through a filled collection and its
 * serializer to a blob; decoding fills a collection the caller supplies. For bodies the normal
 * writer would not give, a callback writes the bytes under the collection's tag. The named blobs
 * at the end use both routes.
 */
#include "hierarchy_test_data.h"

#include "hierarchy/tam_hierarchy_data_collection_serializer.h"
#include "hierarchy/tam_hierarchy_data_serializer.h"
#include "hmi/blob_serialization_helper.h"
#include "hmi/text_var.h"

namespace Hmi {
namespace Testing {

bool operator==(const RecordValues& a, const RecordValues& b) {
    return a.id.sameValue(b.id) && a.name == b.name && a.view.sameValue(b.view) &&
           a.errorCode == b.errorCode;
}

// GoogleTest finds this by name and argument type to show a record when an expectation fails. The
// closing std::dec matters because std::hex would stick for whatever is printed next.
void PrintTo(const RecordValues& values, std::ostream* out) {
    *out << "{" << values.id.toString().c_str() << ", \"" << values.name.c_str() << "\", "
         << values.view.toString().c_str() << ", 0x" << std::hex << values.errorCode << std::dec
         << "}";
}

RecordValues SampleRecord(std::uint32_t index, const char* name) {
    RecordValues values;
    values.id = VeloIdentifierVar(7, 1, index, 0, 0, 100 + index);
    values.name = name;
    values.view = VeloIdentifierVar(7, 2, index, 0, 0, 200 + index);
    // Even indexes get 0, odd ones a nonzero code: index 1 gives 0x80000101 with an id ending in
    // 101 and a view ending in 201, index 2 gives 0, 102 and 202.
    values.errorCode = index % 2 == 0 ? 0u : 0x80000100u + index;
    return values;
}

CollectionRef FillCollection(TamHierarchyDataCollection* fresh,
                             const std::vector<RecordValues>& records) {
    // Taken before the loop, so the collection is already held when records start to name it as
    // their owner.
    CollectionRef collection = CollectionRef::share(fresh);
    for (const RecordValues& values : records) {
        TamHierarchyData record;
        record.SetOwner(static_cast<ITamHierarchyDataConstCollection*>(fresh));
        record.Assign(values.id, values.name, values.view, values.errorCode);
        fresh->Append(record);
    }
    return collection;
}

CollectionRef MakeCollection(const std::vector<RecordValues>& records) {
    return FillCollection(new TamHierarchyDataCollection(), records);
}

RecordValues ReadValues(ITamHierarchyData& record) {
    RecordValues values;
    TextVar name;
    record.GetId(values.id);
    record.GetName(name);
    record.GetView(values.view);
    record.GetErrorCode(values.errorCode);
    values.name = name.text();
    return values;
}

std::vector<RecordValues> ReadRecords(ITamHierarchyDataConstCollection& collection) {
    std::vector<RecordValues> records;
    IteratorHandle<ITamHierarchyData> it = collection.Begin();
    // Fetched once, so the collection must not change during the walk.
    const IteratorHandle<ITamHierarchyData> end = collection.End();
    for (; it != end; it->Next()) {
        records.push_back(ReadValues(*it->Get()));
    }
    return records;
}

unsigned int DecodeCollection(const BlobVar& blob, TamHierarchyDataCollection* into) {
    BlobSerializationHelper helper(blob);
    // The caller needs its own reference on `into`, or the collection would not outlive this
    // serializer.
    WriteableTamHierarchyDataCollection serializer(into);
    return helper.GetParameter(serializer, true);
}

BlobVar EncodeCollection(const std::vector<RecordValues>& records) {
    // Declared first and so destroyed last: the serializer below gets only a raw pointer to the
    // collection.
    CollectionRef collection = MakeCollection(records);
    BlobSerializationHelper helper;
    TamHierarchyDataCollectionSerializerTemplate<TamHierarchyDataCollection> serializer(
        collection.get());
    helper.AddParameter(&serializer);
    BlobVar blob;
    helper.GetCBlob(blob);
    return blob;
}

// The order is the format: id, name, view, error code. The casts select the stream's overload for
// Variable.
void WriteRecord(BlobStream& stream, const RecordValues& values) {
    stream.Write(static_cast<const Variable&>(values.id));
    stream.Write(static_cast<const Variable&>(TextVar(values.name)));
    stream.Write(static_cast<const Variable&>(values.view));
    stream.WriteUInt32(values.errorCode);
}

BlobVar CraftedCollectionBlob(const std::function<void(BlobStream&)>& write) {
    CraftedSerializable crafted("TamHierarchyDataConstCollection", write);
    BlobStream stream;
    stream.Write(&crafted);
    return BlobVar(stream.Written().data(), stream.Written().size());
}

CharString LongName() {
    // A record takes MinEncodedSize() bytes plus the name's length (its one-byte length prefix
    // is already counted); this name makes it take at least three times that.
    const std::size_t length = 2 * WriteableTamHierarchyData::MinEncodedSize() + 3;
    // If the smallest record takes m bytes, the length is 2m + 3 and this record takes 3m + 3.
    return CharString(std::string(length, 'n').c_str());
}

std::vector<NamedBlob> TestBlobs() {
    std::vector<NamedBlob> blobs;
    blobs.push_back({"two_records",
                     EncodeCollection({SampleRecord(1, "Plant"), SampleRecord(2, "Area North")})});
    blobs.push_back({"empty", EncodeCollection({})});
    // Covers both kinds of error code and, at index 2, an empty name.
    blobs.push_back({"five_records", EncodeCollection({SampleRecord(0, "A"), SampleRecord(1, "B"),
                                                       SampleRecord(2, ""), SampleRecord(3, "D"),
                                                       SampleRecord(4, "E")})});
    RecordValues longRecord = SampleRecord(5, "");
    longRecord.name = LongName();
    // Claims three records but holds one, whose long name supplies enough bytes for three small
    // ones, so size alone does not expose the count.
    blobs.push_back({"count_three_one_record", CraftedCollectionBlob([longRecord](BlobStream& s) {
                         s.WriteUInt32(3);
                         WriteRecord(s, longRecord);
                     })});
    // A text stands where the count should be.
    blobs.push_back({"count_unreadable", CraftedCollectionBlob([](BlobStream& s) {
                         s.Write(static_cast<const Variable&>(TextVar("three")));
                     })});
    // The largest 32-bit count, 4294967295, in front of a single record.
    blobs.push_back({"count_huge", CraftedCollectionBlob([](BlobStream& s) {
                         s.WriteUInt32(0xFFFFFFFFu);
                         WriteRecord(s, SampleRecord(1, "Plant"));
                     })});
    // Starts exactly as WriteRecord does, so the record is well formed until the filler where its
    // view should be.
    blobs.push_back({"record_cut_after_name", CraftedCollectionBlob([](BlobStream& s) {
                         const RecordValues values = SampleRecord(1, "Plant");
                         s.WriteUInt32(1);
                         s.Write(static_cast<const Variable&>(values.id));
                         s.Write(static_cast<const Variable&>(TextVar(values.name)));
                         // room for the count's bound, but no view and no error code
                         s.WriteBytes(std::string(40, 'x').data(), 40);
                     })});
    return blobs;
}

}  // namespace Testing
}  // namespace Hmi
