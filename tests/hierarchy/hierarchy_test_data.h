// Building, reading and writing hierarchy collections for the tests, and the blobs the tests
// decode (which also seed the fuzzing corpus of the reply decoding).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hierarchy/tam_hierarchy_data_collection.h"
#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/blob.h"
#include "hmi/blob_stream.h"
#include "hmi/char_string.h"
#include "hmi/serializable.h"
#include "hmi/velo_identifier_var.h"
#include "support/counted_object.h"

namespace Hmi {
namespace Testing {

// The four values of one record.
struct RecordValues {
    VeloIdentifierVar id;
    CharString name;
    VeloIdentifierVar view;
    unsigned int errorCode = 0;
};
bool operator==(const RecordValues& a, const RecordValues& b);
void PrintTo(const RecordValues& values, std::ostream* out);

// A record with distinct values for `index`.
RecordValues SampleRecord(std::uint32_t index, const char* name);

// A collection whose destruction the test can see.
class ProbedCollection : public TamHierarchyDataCollection {
  public:
    ProbedCollection() : m_destroyed(std::make_shared<std::atomic<bool>>(false)) {}
    std::shared_ptr<const std::atomic<bool>> destroyed() const { return m_destroyed; }

  protected:
    ~ProbedCollection() override { m_destroyed->store(true); }

  private:
    std::shared_ptr<std::atomic<bool>> m_destroyed;
};

using CollectionRef = CountedRef<TamHierarchyDataCollection>;

// The collection as clients see it; its IHmiUnknown alone would be ambiguous.
inline ITamHierarchyDataConstCollection* Interface(TamHierarchyDataCollection* collection) {
    return collection;
}

// Takes a reference on `fresh` (a new collection, count 0) and stores the records, each with the
// collection as its owner, as the reader does.
CollectionRef FillCollection(TamHierarchyDataCollection* fresh,
                             const std::vector<RecordValues>& records);
CollectionRef MakeCollection(const std::vector<RecordValues>& records);

// The records of a collection, walked from Begin to End through the client's interfaces.
std::vector<RecordValues> ReadRecords(ITamHierarchyDataConstCollection& collection);
RecordValues ReadValues(ITamHierarchyData& record);

// Decodes a reply's data blob into `into` as the reply decoding does: a helper on the blob
// without a name, GetParameter with a WriteableTamHierarchyDataCollection. The serializer holds
// its reference only during the call.
unsigned int DecodeCollection(const BlobVar& blob, TamHierarchyDataCollection* into);
// The blob that AddParameter with the collection writer gives for these records.
BlobVar EncodeCollection(const std::vector<RecordValues>& records);

// One record as the writer puts it into a stream.
void WriteRecord(BlobStream& stream, const RecordValues& values);

// A serializable that writes whatever `write` puts into the stream under `tag`, for crafting
// blobs the writer never produces; it refuses to be read.
class CraftedSerializable : public ISerializable {
  public:
    CraftedSerializable(const char* tag, std::function<void(BlobStream&)> write)
        : m_tag(tag), m_write(std::move(write)) {}
    void GetTag(CharString& out) const override { out = m_tag; }
    bool Deserialize(BlobStream& /*stream*/) override { return false; }
    bool Serialize(BlobStream& stream) override {
        m_write(stream);
        return true;
    }

  private:
    const char* m_tag;
    std::function<void(BlobStream&)> m_write;
};

// A reply blob whose one parameter is tagged like a collection and holds what `write` writes.
BlobVar CraftedCollectionBlob(const std::function<void(BlobStream&)>& write);

// A name long enough that one record with it holds as many bytes as three of the smallest.
CharString LongName();

// The blobs the tests decode, by name.
struct NamedBlob {
    std::string name;
    BlobVar blob;
};
std::vector<NamedBlob> TestBlobs();

}  // namespace Testing
}  // namespace Hmi
