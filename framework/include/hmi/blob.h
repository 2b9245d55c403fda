// Blob (a byte buffer) and BlobVar, the Variable that carries serialized data over RPC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "hmi/variable.h"

namespace Hmi {

// Pointers obtained from data() become invalid when assign, append, reserve or a change through
// bytes() reallocates the vector.
class HMI_FRAMEWORK_API Blob {
  public:
    Blob() = default;
    Blob(const void* data, std::size_t size);

    const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    std::uint8_t* data() noexcept { return m_bytes.data(); }
    std::size_t size() const noexcept { return m_bytes.size(); }
    bool empty() const noexcept { return m_bytes.empty(); }
    // The vector keeps its capacity, so a blob that is refilled can reuse its memory.
    void clear() noexcept { m_bytes.clear(); }
    void assign(const void* data, std::size_t size);
    void append(const void* data, std::size_t size);
    void reserve(std::size_t size) { m_bytes.reserve(size); }

    std::vector<std::uint8_t>& bytes() noexcept { return m_bytes; }
    const std::vector<std::uint8_t>& bytes() const noexcept { return m_bytes; }

    bool operator==(const Blob& other) const noexcept { return m_bytes == other.m_bytes; }
    // Lexicographic by unsigned byte, not by size first: {1, 2} sorts before {1, 2, 0}, and both
    // sort before {2}.
    bool operator<(const Blob& other) const noexcept { return m_bytes < other.m_bytes; }

  private:
    std::vector<std::uint8_t> m_bytes;
};

class HMI_FRAMEWORK_API BlobVar final : public Variable {
  public:
    BlobVar() = default;
    explicit BlobVar(const Blob& blob) : m_blob(blob) {}
    // Takes over the buffer of the source without copying the bytes.
    explicit BlobVar(Blob&& blob) noexcept : m_blob(std::move(blob)) {}
    BlobVar(const void* data, std::size_t size) : m_blob(data, size) {}
    BlobVar(const BlobVar& other) = default;
    BlobVar(BlobVar&& other) noexcept = default;
    BlobVar& operator=(const BlobVar& other) = default;
    BlobVar& operator=(BlobVar&& other) noexcept = default;
    ~BlobVar() override;

    VariableType type() const noexcept override { return VariableType::Blob; }
    bool operator==(const Variable& other) const override;
    bool operator<(const Variable& other) const override;
    // Looks at the size and not the content: a blob holding a single zero byte is true, an empty
    // one is false.
    bool isTrue() const override { return !m_blob.empty(); }
    // "Blob[<size>]".
    CharString toString() const override;
    // The new object is allocated with new and holds its own copy of the bytes, so later changes
    // to either do not show in the other.
    Variable* clone() const override { return new BlobVar(*this); }
    bool assign(const Variable& other) override;

    const Blob& blob() const noexcept { return m_blob; }
    // Changes made through this reference also change what data(), size() and isTrue() report.
    Blob& blob() noexcept { return m_blob; }
    const std::uint8_t* data() const noexcept { return m_blob.data(); }
    std::size_t size() const noexcept { return m_blob.size(); }

  private:
    Blob m_blob;
};

}  // namespace Hmi
