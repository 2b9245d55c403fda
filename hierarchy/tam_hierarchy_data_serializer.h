// The serializers of one hierarchy record. A record is four values written one after the other,
// with no tag, count or nesting of its own: identifier, name, view identifier, error code.
//
// TamHierarchyDataSerializerTemplate<T> writes any record through ITamHierarchyData and refuses
// to read; WriteableTamHierarchyData also reads, into a TamHierarchyData. Neither holds a
// reference on its record.
#pragma once

#include <cstddef>

#include "hierarchy/tam_hierarchy_data.h"
#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/blob_stream.h"
#include "hmi/char_string.h"
#include "hmi/serializable.h"
#include "hmi/text_var.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {

template <typename T>
class TamHierarchyDataSerializerTemplate : public ISerializable {
  public:
    explicit TamHierarchyDataSerializerTemplate(T* data) noexcept : m_data(data) {}
    TamHierarchyDataSerializerTemplate(const TamHierarchyDataSerializerTemplate&) = delete;
    TamHierarchyDataSerializerTemplate& operator=(const TamHierarchyDataSerializerTemplate&) =
        delete;

    void GetTag(CharString& out) const override { out = TagText(); }
    const char* TagText() const override { return "TamHierarchyData"; }
    bool Deserialize(BlobStream& /*stream*/) override { return false; }
    bool Serialize(BlobStream& stream) override;

  protected:
    T* m_data;
};

class WriteableTamHierarchyData : public TamHierarchyDataSerializerTemplate<TamHierarchyData> {
  public:
    explicit WriteableTamHierarchyData(TamHierarchyData* data) noexcept
        : TamHierarchyDataSerializerTemplate<TamHierarchyData>(data) {}

    // Reads the four values; a record without an owner consumes them and stays as it was.
    // False at the first value that cannot be read, with the record unchanged.
    bool Deserialize(BlobStream& stream) override;

    // The four values of a record as Deserialize reads them, for a collection that builds its
    // records from them in place: the name is the place of its bytes in the blob being read.
    // False at the first value that cannot be read; the values before it stay consumed.
    static bool ReadValues(BlobStream& stream, TamHierarchyData::Values& values) {
        values.nameRoomReadable = false;
        return stream.ReadIdentifier(values.id) &&
               stream.ReadTextView(values.name, values.nameLength) &&
               stream.ReadIdentifier(values.view) && stream.ReadUInt32(values.errorCode);
    }

    // The same for a record in the form that nearly every record has (two identifiers, a name of
    // fewer than 128 bytes and the error code, all whole), parsed from the stream's bytes with
    // one bound check: true with the same values and the same bytes consumed as ReadValues would
    // give. False, consuming nothing, for any other form, which ReadValues then reads value by
    // value. Only for a stream of the framework's own class: it bypasses the stream's table.
    static bool ReadShortRecord(BlobStream& stream, TamHierarchyData::Values& values) noexcept {
        using namespace BlobEncoding;
        constexpr std::size_t kNameAt = kIdentifierSize + 2;
        constexpr std::size_t kFixed = kNameAt + kIdentifierSize + kUInt32Size;
        const std::size_t left = stream.Remaining();
        const std::uint8_t* p = stream.Unread();
        if (left < kFixed || p[0] != kTagIdentifier || p[kIdentifierSize] != kTagTextVar) {
            return false;
        }
        const std::size_t nameLength = p[kIdentifierSize + 1];
        if (nameLength > kLongestShortText || left - kFixed < nameLength) {
            return false;
        }
        const std::uint8_t* view = p + kNameAt + nameLength;
        if (view[0] != kTagIdentifier || view[kIdentifierSize] != kTagUInt32) {
            return false;
        }
        LoadIdentifier(p + 1, values.id);
        values.name = reinterpret_cast<const char*>(p + kNameAt);
        values.nameLength = nameLength;
        values.nameRoomReadable = left - kNameAt >= TamHierarchyData::kNameRoom;
        LoadIdentifier(view + 1, values.view);
        values.errorCode = LoadUInt32(view + kIdentifierSize + 1);
        stream.Consume(kFixed + nameLength);
        return true;
    }

    // The fewest bytes one record takes in a stream; bounds how many records a count may claim.
    static std::size_t MinEncodedSize() noexcept;
};

// A record that is not set writes nothing and succeeds.
template <typename T>
bool TamHierarchyDataSerializerTemplate<T>::Serialize(BlobStream& stream) {
    if (m_data == nullptr) {
        return true;
    }
    ITamHierarchyData* record = m_data;
    VeloIdentifierVar id;
    TextVar name;
    VeloIdentifierVar view;
    unsigned int errorCode = 0;
    record->GetId(id);
    record->GetName(name);
    record->GetView(view);
    record->GetErrorCode(errorCode);
    return stream.Write(static_cast<const Variable&>(id)) &&
           stream.Write(static_cast<const Variable&>(name)) &&
           stream.Write(static_cast<const Variable&>(view)) && stream.WriteUInt32(errorCode);
}

}  // namespace Hmi
