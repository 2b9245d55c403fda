// The hierarchy service's own writer, the peer's side of the link: one answer's data is one
// parameter tagged "TamHierarchyDataConstCollection" holding the record count, then per record
// its identifier, name, view identifier and error code.
#pragma once

#include <cstddef>

#include "hmi/blob.h"
#include "hmi/char_string.h"
#include "hmi/serializable.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

class HierarchyCollectionWriter final : public ISerializable {
  public:
    // Writes `count` records from `first`, which must outlive the writer.
    HierarchyCollectionWriter(const HierarchyRecord* first, std::size_t count) noexcept
        : m_first(first), m_count(count) {}

    void GetTag(CharString& out) const override { out = TagText(); }
    const char* TagText() const override { return "TamHierarchyDataConstCollection"; }
    // The service only writes.
    bool Deserialize(BlobStream& /*stream*/) override { return false; }
    bool Serialize(BlobStream& stream) override;

  private:
    const HierarchyRecord* m_first;
    std::size_t m_count;
};

// The data blob of one answer part; false when it could not be written.
bool WriteHierarchyPart(const HierarchyRecord* first, std::size_t count, BlobVar& out);

// A data blob that holds no hierarchy collection at all, for a system that answers garbage.
BlobVar GarbageBlob();

}  // namespace Host
}  // namespace Hmi
