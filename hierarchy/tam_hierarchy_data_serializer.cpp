/*
 * Decodes a record into locals before touching it, and sums the smallest encodings of the same
 * four values to bound a collection's count.
 */
#include "hierarchy/tam_hierarchy_data_serializer.h"

#include <utility>

#include "hmi/variable.h"

namespace Hmi {

bool WriteableTamHierarchyData::Deserialize(BlobStream& stream) {
    if (m_data == nullptr) {
        return true;
    }
    VeloIdentifierVar id;
    TextVar name;
    VeloIdentifierVar view;
    unsigned int errorCode = 0;
    // The order must match Serialize, since the record carries no field names.
    if (!stream.Read(static_cast<Variable&>(id)) || !stream.Read(static_cast<Variable&>(name)) ||
        !stream.Read(static_cast<Variable&>(view)) || !stream.ReadUInt32(errorCode)) {
        return false;
    }
    if (m_data->GetOwner() != nullptr) {
        m_data->Assign(id, std::move(name.text()), view, errorCode);
    }
    return true;
}

std::size_t WriteableTamHierarchyData::MinEncodedSize() noexcept {
    // Too large a sum would make the collection reject valid counts.
    return 2 * BlobStream::MinEncodedSize(VariableType::VeloIdentifier) +
           BlobStream::MinEncodedSize(VariableType::Text) + BlobStream::MinEncodedUInt32Size();
}

}  // namespace Hmi
