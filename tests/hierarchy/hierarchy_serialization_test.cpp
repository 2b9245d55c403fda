// The serialized form of hierarchy records and collections, written and read through the typed
// parameters of a BlobSerializationHelper as the reply decoding uses them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hierarchy/tam_hierarchy_data_collection.h"
#include "hierarchy/tam_hierarchy_data_collection_serializer.h"
#include "hierarchy/tam_hierarchy_data_serializer.h"
#include "hierarchy_test_data.h"
#include "hmi/blob_serialization_helper.h"
#include "hmi/blob_stream.h"
#include "hmi/result_codes.h"
#include "hmi/text_var.h"
#include "hmi/trace_control.h"
#include "support/counted_object.h"
#include "support/trace_capture.h"

namespace Hmi {
namespace {

using Testing::CollectionRef;
using Testing::CraftedCollectionBlob;
using Testing::DecodeCollection;
using Testing::EncodeCollection;
using Testing::Interface;
using Testing::MakeCollection;
using Testing::ProbedCollection;
using Testing::ReadRecords;
using Testing::RecordValues;
using Testing::SampleRecord;
using Testing::WriteRecord;

const std::string kReadFailure = "Failure GetParameter[1]";

CollectionRef NewCollection() {
    return CollectionRef::share(new TamHierarchyDataCollection());
}

// The bytes a stream wrote, as a reader sees them.
BlobStream ReaderOf(const BlobStream& writer) {
    return BlobStream(writer.Written().data(), writer.Written().size());
}

TEST(HierarchySerialization, TwoRecordsComeBackWithTheirValuesInTheirOrder) {
    const std::vector<RecordValues> records = {SampleRecord(1, "Plant"),
                                               SampleRecord(2, "Area North")};
    CollectionRef collection = NewCollection();
    EXPECT_EQ(DecodeCollection(EncodeCollection(records), collection.get()), HMI_S_OK);
    EXPECT_EQ(ReadRecords(*collection), records);
    // The records count on the collection that read them.
    ITamHierarchyData* first = collection->Begin()->Get();
    EXPECT_EQ(first->AddRef(), 2);
    EXPECT_EQ(collection->Release(), 1);
    collection.detach();  // the record's reference is the last one
    EXPECT_EQ(first->Release(), 0);
}

TEST(HierarchySerialization, ACollectionIsACountAndItsRecordsFlatInOneParameter) {
    const std::vector<RecordValues> records = {SampleRecord(1, "Plant"), SampleRecord(2, "")};
    const BlobVar blob = EncodeCollection(records);

    // Read the parameter back with a reader of the documented form, value by value.
    struct FormReader : ISerializable {
        void GetTag(CharString& out) const override { out = "TamHierarchyDataConstCollection"; }
        bool Serialize(BlobStream& /*stream*/) override { return false; }
        bool Deserialize(BlobStream& stream) override {
            unsigned int count = 0;
            if (!stream.ReadUInt32(count)) {
                return false;
            }
            for (unsigned int i = 0; i < count; ++i) {
                RecordValues values;
                TextVar name;
                if (!stream.Read(static_cast<Variable&>(values.id)) ||
                    !stream.Read(static_cast<Variable&>(name)) ||
                    !stream.Read(static_cast<Variable&>(values.view)) ||
                    !stream.ReadUInt32(values.errorCode)) {
                    return false;
                }
                values.name = name.text();
                read.push_back(values);
            }
            leftOver = stream.Remaining();
            return true;
        }
        std::vector<RecordValues> read;
        std::size_t leftOver = 1;
    } form;
    BlobSerializationHelper helper(blob);
    EXPECT_EQ(helper.GetParameter(form, true), HMI_S_OK);
    EXPECT_EQ(form.read, records);
    EXPECT_EQ(form.leftOver, 0u);
}

// Names short enough to be copied as a whole room and longer ones, with one-byte and longer
// length prefixes, in one answer; then copied into a second collection record by record, which
// moves the records as its storage grows, and read again after the first is gone.
TEST(HierarchySerialization, NamesOfEveryLengthComeBackWholeAndSurviveCopies) {
    const std::size_t inlineName = TamHierarchyData::kNameRoom;
    std::vector<RecordValues> records;
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, inlineName - 1, inlineName, inlineName + 1,
          std::size_t{127}, std::size_t{128}, std::size_t{1000}}) {
        std::string name(length, 'a');
        for (std::size_t i = 0; i < length; ++i) {
            name[i] = static_cast<char>('a' + (i * 7 + length) % 26);
        }
        records.push_back(SampleRecord(static_cast<std::uint32_t>(records.size()), name.c_str()));
    }
    CollectionRef decoded = NewCollection();
    ASSERT_EQ(DecodeCollection(EncodeCollection(records), decoded.get()), HMI_S_OK);
    ASSERT_EQ(ReadRecords(*decoded), records);

    CollectionRef copies = NewCollection();
    {
        IteratorHandle<ITamHierarchyData> it = decoded->Begin();
        const IteratorHandle<ITamHierarchyData> end = decoded->End();
        for (; it != end; it->Next()) {
            TamHierarchyData copy(*static_cast<TamHierarchyData*>(it->Get()));
            copy.SetOwner(Interface(copies.get()));
            copies->Append(copy);
        }
    }
    decoded.reset();
    EXPECT_EQ(ReadRecords(*copies), records);

    // A record given a new name lets go of the old one, whichever storage either used.
    TamHierarchyData& record = static_cast<TamHierarchyData&>(*copies->Begin()->Get());
    for (std::size_t i : {std::size_t{6}, std::size_t{1}, std::size_t{7}, std::size_t{7}}) {
        record.Assign(records[i].id, records[i].name, records[i].view, records[i].errorCode);
        EXPECT_EQ(Testing::ReadValues(record), records[i]) << i;
    }
}

// Records in every form the reader meets: names of every short length, with and without a whole
// name room of bytes behind them up to the end of the blob, long names, and records cut short,
// read by the framework's stream and by a stream of another class (whose reads go through its
// table): both give the same collection.
TEST(HierarchySerialization, EveryStreamClassReadsEveryRecordFormAlike) {
    std::vector<RecordValues> records;
    for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{9}, std::size_t{10},
                               std::size_t{40}, std::size_t{127}, std::size_t{128}}) {
        records.push_back(SampleRecord(static_cast<std::uint32_t>(records.size()),
                                       std::string(length, 'q').c_str()));
    }
    std::vector<BlobVar> blobs;
    std::vector<std::vector<RecordValues>> wanted;
    for (std::size_t last = 0; last < records.size(); ++last) {
        // Each name once as the last record, where fewer bytes follow it.
        std::vector<RecordValues> ordered = records;
        std::swap(ordered[last], ordered.back());
        blobs.push_back(EncodeCollection(ordered));
        wanted.push_back(ordered);
    }
    RecordValues whole = SampleRecord(8, "");
    whole.name = Testing::LongName();  // room for the count's bound
    blobs.push_back(CraftedCollectionBlob([&](BlobStream& stream) {
        stream.WriteUInt32(3);
        WriteRecord(stream, whole);
        stream.Write(static_cast<const Variable&>(whole.id));  // cut after its identifier
        WriteRecord(stream, whole);
    }));
    wanted.push_back({whole, {}, whole});

    struct OtherStream : BlobStream {
        OtherStream(const std::uint8_t* data, std::size_t size) : BlobStream(data, size) {}
        bool ReadUInt32(unsigned int& value) override {
            ++reads;
            return BlobStream::ReadUInt32(value);
        }
        int reads = 0;
    };
    // Hands the collection's bytes to the reader in a stream of the class above.
    struct ThroughOtherStream : ISerializable {
        void GetTag(CharString& out) const override { out = "TamHierarchyDataConstCollection"; }
        bool Serialize(BlobStream& /*stream*/) override { return false; }
        bool Deserialize(BlobStream& stream) override {
            OtherStream own(stream.Unread(), stream.Remaining());
            WriteableTamHierarchyDataCollection serializer(into);
            const bool read = serializer.Deserialize(own);
            reads = own.reads;
            stream.Consume(stream.Remaining());
            return read;
        }
        TamHierarchyDataCollection* into = nullptr;
        int reads = 0;
    };
    for (std::size_t b = 0; b < blobs.size(); ++b) {
        CollectionRef plain = NewCollection();
        ASSERT_EQ(DecodeCollection(blobs[b], plain.get()), HMI_S_OK) << b;
        const std::vector<RecordValues> expected = ReadRecords(*plain);
        EXPECT_EQ(expected, wanted[b]) << b;

        CollectionRef viaTable = NewCollection();
        ThroughOtherStream other;
        other.into = viaTable.get();
        BlobStream stream(blobs[b].data(), blobs[b].size());
        ASSERT_TRUE(stream.Read(static_cast<ISerializable&>(other))) << b;
        EXPECT_EQ(ReadRecords(*viaTable), expected) << b;
        EXPECT_GE(other.reads, static_cast<int>(expected.size())) << b;  // the count and codes
    }
}

// A collection whose records all kept their names inside them lets them go without visiting
// them; a record given a long name after the fill still has it freed (the sanitizers' leak check
// watches).
TEST(HierarchySerialization, ALongNameGivenToAStoredRecordIsFreedWithTheCollection) {
    CollectionRef collection = NewCollection();
    ASSERT_EQ(DecodeCollection(EncodeCollection({SampleRecord(1, "Plant"), SampleRecord(2, "A")}),
                               collection.get()),
              HMI_S_OK);
    RecordValues renamed = SampleRecord(1, "");
    renamed.name = Testing::LongName();
    TamHierarchyData& record = static_cast<TamHierarchyData&>(*collection->Begin()->Get());
    record.Assign(renamed.id, renamed.name, renamed.view, renamed.errorCode);
    EXPECT_EQ(Testing::ReadValues(record), renamed);
    EXPECT_EQ(ReadRecords(*collection).back(), SampleRecord(2, "A"));
}

// Records appended to a decoded collection, each a copy of one of its own records, move the
// records and their names while the copy is made.
TEST(HierarchySerialization, RecordsAppendedAfterTheReadMoveTheRecordsAndNamesWhole) {
    std::vector<RecordValues> records = {SampleRecord(1, "Plant"), SampleRecord(2, ""),
                                         SampleRecord(3, "Area North / Line 7")};
    records.back().name = Testing::LongName();
    CollectionRef collection = NewCollection();
    ASSERT_EQ(DecodeCollection(EncodeCollection(records), collection.get()), HMI_S_OK);
    for (std::size_t i = 0; i < 40; ++i) {
        const std::size_t from = i * 5 % records.size();
        IteratorHandle<ITamHierarchyData> it = collection->Begin();
        for (std::size_t step = 0; step < from; ++step) {
            it->Next();
        }
        const auto& source = static_cast<const TamHierarchyData&>(*it->Get());
        it.Reset();
        collection->Append(source);
        records.push_back(records[from]);
    }
    EXPECT_EQ(ReadRecords(*collection), records);
}

// Many collections at once, released in another order than they were read: each record counts
// on its own collection and reads its names from there.
TEST(HierarchySerialization, ManyCollectionsEachKeepTheirOwnRecordsNamesAndCounts) {
    constexpr std::size_t kCollections = 24;
    std::vector<std::vector<RecordValues>> wanted;
    std::vector<CollectionRef> collections;
    std::vector<ITamHierarchyData*> held;
    for (std::size_t c = 0; c < kCollections; ++c) {
        std::vector<RecordValues> records;
        for (std::size_t i = 0; i < 1 + c % 4; ++i) {
            const std::string name =
                "C" + std::to_string(c) + " R" + std::to_string(i) + std::string(c * 7 % 150, 'x');
            records.push_back(SampleRecord(static_cast<std::uint32_t>(c * 10 + i), name.c_str()));
        }
        collections.push_back(NewCollection());
        ASSERT_EQ(DecodeCollection(EncodeCollection(records), collections.back().get()), HMI_S_OK);
        wanted.push_back(records);
        // The last record of each, held beyond its collection's own reference.
        IteratorHandle<ITamHierarchyData> it = collections.back()->Begin();
        for (std::size_t i = 1; i < records.size(); ++i) {
            it->Next();
        }
        held.push_back(it->Get());
        it.Reset();
        EXPECT_EQ(held.back()->AddRef(), 2) << c;
    }
    for (std::size_t c = 0; c < kCollections; c += 2) {
        collections[c].reset();
    }
    for (std::size_t c = 0; c < kCollections; ++c) {
        EXPECT_EQ(Testing::ReadValues(*held[c]), wanted[c].back()) << c;
        if (c % 2 == 1) {
            EXPECT_EQ(ReadRecords(*collections[c]), wanted[c]) << c;
            EXPECT_EQ(collections[c]->AddRef(), 3) << c;
            collections[c]->Release();
        }
    }
    for (std::size_t c = kCollections; c-- > 0;) {
        EXPECT_EQ(held[c]->Release(), c % 2 == 0 ? 0 : 1) << c;
    }
}

// A record of a decoded collection given another owner keeps its name, and counts on the new
// owner; the collection still frees what it took.
TEST(HierarchySerialization, ARecordGivenAnotherOwnerAfterTheReadKeepsItsName) {
    const std::vector<RecordValues> records = {SampleRecord(1, "Plant"),
                                               SampleRecord(2, "Cooling Tower 2")};
    CollectionRef collection = NewCollection();
    ASSERT_EQ(DecodeCollection(EncodeCollection(records), collection.get()), HMI_S_OK);
    CollectionRef other = NewCollection();
    IteratorHandle<ITamHierarchyData> it = collection->Begin();
    it->Next();
    auto& record = static_cast<TamHierarchyData&>(*it->Get());
    record.SetOwner(Interface(other.get()));
    EXPECT_EQ(record.GetOwner(), Interface(other.get()));
    EXPECT_EQ(record.AddRef(), 2);
    EXPECT_EQ(other->Release(), 1);
    EXPECT_EQ(ReadRecords(*collection), records);
    record.SetOwner(Interface(collection.get()));
    it.Reset();
    EXPECT_EQ(record.AddRef(), 2);
    EXPECT_EQ(collection->Release(), 1);
}

TEST(HierarchySerialization, CountZeroReadsAsAnEmptyCollection) {
    CollectionRef collection = NewCollection();
    EXPECT_EQ(DecodeCollection(EncodeCollection({}), collection.get()), HMI_S_OK);
    EXPECT_EQ(collection->GetCount(), 0u);
}

TEST(HierarchySerialization, RecordsMissingFromTheBlobArriveEmpty) {
    RecordValues first = SampleRecord(3, "");
    first.name = Testing::LongName();  // the three records the count claims fit in its bytes
    const BlobVar blob = CraftedCollectionBlob([&first](BlobStream& stream) {
        stream.WriteUInt32(3);
        WriteRecord(stream, first);
    });
    CollectionRef collection = NewCollection();
    EXPECT_EQ(DecodeCollection(blob, collection.get()), HMI_S_OK);
    EXPECT_EQ(ReadRecords(*collection), (std::vector<RecordValues>{first, {}, {}}));
}

TEST(HierarchySerialization, ARecordCutShortArrivesEmptyAndTheNextIsReadFromThere) {
    const RecordValues cut = SampleRecord(1, "Plant");
    RecordValues whole = SampleRecord(2, "");
    whole.name = Testing::LongName();
    const BlobVar blob = CraftedCollectionBlob([&](BlobStream& stream) {
        stream.WriteUInt32(2);
        stream.Write(static_cast<const Variable&>(cut.id));  // and nothing more of it
        WriteRecord(stream, whole);
    });
    CollectionRef collection = NewCollection();
    EXPECT_EQ(DecodeCollection(blob, collection.get()), HMI_S_OK);
    EXPECT_EQ(ReadRecords(*collection), (std::vector<RecordValues>{{}, whole}));
}

TEST(HierarchySerialization, ACountBeyondWhatTheBlobCanHoldFailsTheRead) {
    // Empty records after the count: the bytes hold exactly `room` of the smallest records.
    const unsigned int room = 4;
    const std::size_t bytes = room * WriteableTamHierarchyData::MinEncodedSize();
    struct Case {
        unsigned int count;
        unsigned int result;
    };
    for (const Case& c : {Case{room, HMI_S_OK}, Case{room + 1, HMI_E_PARAMETER},
                          Case{0xFFFFFFFFu, HMI_E_PARAMETER}}) {
        const BlobVar blob = CraftedCollectionBlob([&](BlobStream& stream) {
            stream.WriteUInt32(c.count);
            const std::size_t start = stream.Written().size();
            while (stream.Written().size() - start < bytes) {
                stream.WriteNull();
            }
        });
        CollectionRef collection = NewCollection();
        EXPECT_EQ(DecodeCollection(blob, collection.get()), c.result) << c.count;
        EXPECT_EQ(collection->GetCount(), c.result == HMI_S_OK ? c.count : 0u) << c.count;
    }
}

TEST(HierarchySerialization, AnUnreadableCountFailsTheReadWithItsMessage) {
    Testing::TraceCapture capture;
    Tracing::SetModuleTrace("Serialization", 2, {});
    const BlobVar notACount = CraftedCollectionBlob(
        [](BlobStream& stream) { stream.Write(static_cast<const Variable&>(TextVar("three"))); });
    const BlobVar nothing = CraftedCollectionBlob([](BlobStream& /*stream*/) {});
    for (const BlobVar* blob : {&notACount, &nothing}) {
        capture.clear();
        CollectionRef collection = NewCollection();
        EXPECT_EQ(DecodeCollection(*blob, collection.get()), HMI_E_PARAMETER);
        EXPECT_EQ(collection->GetCount(), 0u);
        EXPECT_EQ(capture.countAt("Serialization", 2, kReadFailure), 1u);
        EXPECT_EQ(capture.size(), 1u);
    }
}

TEST(HierarchySerialization, AFailedCollectionIsDestroyedWithItsSerializer) {
    auto* fresh = new ProbedCollection();
    const auto destroyed = fresh->destroyed();
    {
        const BlobVar blob = CraftedCollectionBlob([](BlobStream& /*stream*/) {});
        BlobSerializationHelper helper(blob);
        WriteableTamHierarchyDataCollection serializer(fresh);
        EXPECT_EQ(fresh->AddRef(), 2);  // the serializer's reference and this one
        fresh->Release();
        EXPECT_EQ(helper.GetParameter(serializer, true), HMI_E_PARAMETER);
        EXPECT_FALSE(destroyed->load());
    }
    EXPECT_TRUE(destroyed->load());
}

TEST(HierarchySerialization, AfterAFailedAddParameterNothingMoreIsWritten) {
    Testing::TraceCapture capture;
    Tracing::SetModuleTrace("Serialization", 2, {});
    CollectionRef collection = MakeCollection({SampleRecord(1, "Plant")});
    TamHierarchyDataCollectionSerializerTemplate<TamHierarchyDataCollection> serializer(
        collection.get());

    BlobSerializationHelper helper;
    ASSERT_EQ(helper.AddParameter(&serializer), HMI_S_OK);
    BlobVar before;
    helper.GetCBlob(before);
    EXPECT_EQ(helper.AddParameter(static_cast<ISerializable*>(nullptr)), HMI_E_PARAMETER);
    EXPECT_EQ(capture.countAt("Serialization", 2, "Failure AddParameter[2]"), 1u);

    EXPECT_EQ(helper.AddParameter(&serializer), HMI_E_PARAMETER);
    EXPECT_EQ(helper.AddParameter(7u), HMI_E_PARAMETER);
    EXPECT_EQ(helper.AddParameter(static_cast<const Variable&>(TextVar("x"))), HMI_E_PARAMETER);
    BlobVar after;
    EXPECT_EQ(helper.GetCBlob(after), HMI_E_PARAMETER);
    EXPECT_EQ(after.blob(), before.blob());
    EXPECT_EQ(helper.GetFailedParameter(), 2u);
    EXPECT_EQ(capture.size(), 1u);
}

TEST(HierarchySerialization, ARecordReaderWithoutOwnerConsumesTheValuesAndChangesNothing) {
    BlobStream writer;
    WriteRecord(writer, SampleRecord(1, "Plant"));
    writer.WriteUInt32(42);
    BlobStream reader = ReaderOf(writer);

    TamHierarchyData record;
    WriteableTamHierarchyData serializer(&record);
    EXPECT_TRUE(serializer.Deserialize(reader));
    EXPECT_EQ(Testing::ReadValues(record), RecordValues{});
    unsigned int next = 0;
    EXPECT_TRUE(reader.ReadUInt32(next));
    EXPECT_EQ(next, 42u);
}

TEST(HierarchySerialization, ARecordThatCannotBeReadWhollyStaysAsItWas) {
    CollectionRef collection = MakeCollection({SampleRecord(4, "Kept")});
    TamHierarchyData& record = static_cast<TamHierarchyData&>(*collection->Begin()->Get());
    const RecordValues newValues = SampleRecord(5, "New");
    // Each cut leaves out the values from one place on.
    for (int written = 0; written < 4; ++written) {
        BlobStream writer;
        if (written > 0) {
            writer.Write(static_cast<const Variable&>(newValues.id));
        }
        if (written > 1) {
            writer.Write(static_cast<const Variable&>(TextVar(newValues.name)));
        }
        if (written > 2) {
            writer.Write(static_cast<const Variable&>(newValues.view));
        }
        BlobStream reader = ReaderOf(writer);
        WriteableTamHierarchyData serializer(&record);
        EXPECT_FALSE(serializer.Deserialize(reader)) << written;
        EXPECT_EQ(Testing::ReadValues(record), SampleRecord(4, "Kept")) << written;
    }
}

TEST(HierarchySerialization, SerializersWithoutDataAndReadOnlySerializersBehaveAsSet) {
    BlobStream writer;
    TamHierarchyDataSerializerTemplate<ITamHierarchyData> noRecord(nullptr);
    EXPECT_TRUE(noRecord.Serialize(writer));
    EXPECT_TRUE(writer.Written().empty());

    // Without a collection the writer puts a 32-bit zero of the other slot, not a count.
    TamHierarchyDataCollectionSerializerTemplate<TamHierarchyDataCollection> noCollection(nullptr);
    EXPECT_TRUE(noCollection.Serialize(writer));
    BlobStream expected;
    expected.WriteInt32(0);
    EXPECT_EQ(writer.Written(), expected.Written());

    BlobStream reader = ReaderOf(writer);
    WriteableTamHierarchyData readsNothing(nullptr);
    EXPECT_TRUE(readsNothing.Deserialize(reader));
    WriteableTamHierarchyDataCollection readsNoCollection(nullptr);
    EXPECT_TRUE(readsNoCollection.Deserialize(reader));
    EXPECT_EQ(reader.Remaining(), writer.Written().size());

    // Only the writeable ones read.
    CollectionRef collection = MakeCollection({SampleRecord(1, "Plant")});
    TamHierarchyDataSerializerTemplate<ITamHierarchyData> recordWriter(collection->Begin()->Get());
    TamHierarchyDataCollectionSerializerTemplate<TamHierarchyDataCollection> collectionWriter(
        collection.get());
    BlobStream full;
    ASSERT_TRUE(collectionWriter.Serialize(full));
    BlobStream fullReader = ReaderOf(full);
    EXPECT_FALSE(collectionWriter.Deserialize(fullReader));
    EXPECT_FALSE(recordWriter.Deserialize(fullReader));

    CharString tag;
    recordWriter.GetTag(tag);
    EXPECT_EQ(tag, "TamHierarchyData");
    collectionWriter.GetTag(tag);
    EXPECT_EQ(tag, "TamHierarchyDataConstCollection");
}

// A client's own record, which the writer reads only through ITamHierarchyData.
class ClientRecord : public Testing::CountedObject<ITamHierarchyData> {
  public:
    explicit ClientRecord(RecordValues values) : m_values(std::move(values)) {}
    unsigned int GetId(VeloIdentifierVar& out) override {
        out = m_values.id;
        return HMI_S_OK;
    }
    unsigned int GetName(TextVar& out) override {
        out.setText(m_values.name);
        return HMI_S_OK;
    }
    unsigned int GetView(VeloIdentifierVar& out) override {
        out = m_values.view;
        return HMI_S_OK;
    }
    unsigned int GetErrorCode(unsigned int& out) override {
        out = m_values.errorCode;
        return HMI_S_OK;
    }

  private:
    RecordValues m_values;
};

TEST(HierarchySerialization, TheRecordWriterTakesAnyRecord) {
    const RecordValues values = SampleRecord(9, "Client");
    auto client = Testing::MakeCounted<ClientRecord>(values);
    BlobStream writer;
    TamHierarchyDataSerializerTemplate<ITamHierarchyData> serializer(client.get());
    ASSERT_TRUE(serializer.Serialize(writer));
    EXPECT_EQ(client->references(), 1);  // no reference held

    CollectionRef collection = MakeCollection({{}});
    TamHierarchyData& record = static_cast<TamHierarchyData&>(*collection->Begin()->Get());
    BlobStream reader = ReaderOf(writer);
    WriteableTamHierarchyData readBack(&record);
    EXPECT_TRUE(readBack.Deserialize(reader));
    EXPECT_EQ(Testing::ReadValues(record), values);
    EXPECT_EQ(reader.Remaining(), 0u);
}

}  // namespace
}  // namespace Hmi
