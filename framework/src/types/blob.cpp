/*
 * Stores raw bytes in a vector and wraps them as a Variable. Blob copies what it is given, and
 * BlobVar compares, orders and assigns by content once the type tag shows that the other side is a
 * blob too.
 */
#include "hmi/blob.h"

namespace Hmi {

Blob::Blob(const void* data, std::size_t size) {
    assign(data, size);
}

void Blob::assign(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Null data counts as empty whatever the size says, so the old content is cleared here, while
    // append leaves it as it was.
    if (size == 0 || bytes == nullptr) {
        m_bytes.clear();
        return;
    }
    m_bytes.assign(bytes, bytes + size);
}

void Blob::append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (size == 0 || bytes == nullptr) {
        return;
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + size);
}

BlobVar::~BlobVar() = default;

bool BlobVar::operator==(const Variable& other) const {
    // The tag is tested before the cast; static_cast itself checks nothing.
    return other.type() == VariableType::Blob &&
           static_cast<const BlobVar&>(other).m_blob == m_blob;
}

bool BlobVar::operator<(const Variable& other) const {
    if (other.type() != VariableType::Blob) {
        return lessByType(other);
    }
    return m_blob < static_cast<const BlobVar&>(other).m_blob;
}

// Shows the size only, not the content: three bytes give "Blob[3]".
CharString BlobVar::toString() const {
    return CharString().format("Blob[%llu]", static_cast<unsigned long long>(m_blob.size()));
}

bool BlobVar::assign(const Variable& other) {
    if (other.type() != VariableType::Blob) {
        return false;
    }
    m_blob = static_cast<const BlobVar&>(other).m_blob;
    return true;
}

}  // namespace Hmi
