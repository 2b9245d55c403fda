// BlobStream: writes typed values into a blob and reads them back.
//
// Encoding (ours; little-endian): every value is one type-tag byte followed by its payload, so a
// read of the wrong type fails. A failed read consumes nothing; no read ever goes past the end of
// the blob (or of the serializable being read), and no allocation is sized by a count that the
// remaining bytes cannot hold. The exact layout is documented in blob_stream.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hmi/blob.h"
#include "hmi/char_string.h"
#include "hmi/platform.h"
#include "hmi/variable.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {

class ISerializable;

class HMI_FRAMEWORK_API BlobStream {
  public:
    // A stream that writes into its own buffer.
    BlobStream();
    // A stream that reads `size` bytes at `data`, which must outlive it.
    BlobStream(const std::uint8_t* data, std::size_t size);
    virtual ~BlobStream();  // 0

    virtual bool Write(const Variable& value);      // 1
    virtual bool Write(ISerializable* object);      // 2: tag, length, the object's data
    virtual bool WriteBool(bool value);             // 3
    virtual bool WriteInt8(std::int8_t value);      // 4
    virtual bool WriteUInt8(std::uint8_t value);    // 5
    virtual bool WriteInt16(std::int16_t value);    // 6
    virtual bool WriteUInt16(std::uint16_t value);  // 7
    virtual bool WriteFloat(float value);           // 8
    virtual bool WriteDouble(double value);         // 9
    virtual bool WriteInt64(std::int64_t value);    // 10
    virtual bool WriteInt32(std::int32_t value);    // 11
    virtual bool WriteUInt32(unsigned int value);   // 12
    virtual bool WriteUInt64(std::uint64_t value);  // 13
    virtual bool WriteText(const char* text, std::size_t length);  // 14
    virtual bool WriteBytes(const void* data, std::size_t size);   // 15
    virtual bool WriteNull();                                      // 16
    virtual bool Read(Variable& value);             // 17: only into a value of the same kind
    virtual bool Read(ISerializable& object);       // 18: the tag must match the object's
    virtual bool ReadBool(bool& value);             // 19
    virtual bool ReadInt8(std::int8_t& value);      // 20
    virtual bool ReadUInt8(std::uint8_t& value);    // 21
    virtual bool ReadInt16(std::int16_t& value);    // 22
    virtual bool ReadUInt16(std::uint16_t& value);  // 23
    virtual bool ReadFloat(float& value);           // 24
    virtual bool ReadDouble(double& value);         // 25
    virtual bool ReadInt64(std::int64_t& value);    // 26
    virtual bool ReadInt32(std::int32_t& value);    // 27
    virtual bool ReadUInt32(unsigned int& value);   // 28
    // The readers of the remaining write slots, after the fixed ones.
    virtual bool ReadUInt64(std::uint64_t& value);  // 29
    virtual bool ReadText(CharString& value);       // 30
    virtual bool ReadBytes(Blob& value);            // 31
    virtual bool ReadNull();                        // 32

    // The reads of the values a hierarchy record is made of, as Read(Variable&) does them into a
    // VeloIdentifierVar or a TextVar but without building the value and without a virtual call,
    // for readers that decode many records: the identifier's components go straight into
    // `components` (kComponents of them); the text is handed out as the place of its bytes in the
    // blob being read, valid as long as that blob. Like every read they consume nothing when they
    // fail.
    bool ReadIdentifier(std::uint32_t* components) noexcept;
    bool ReadTextView(const char*& data, std::size_t& length) noexcept;
    // Their writes: the same bytes as Write(Variable&) of a VeloIdentifierVar or a TextVar made
    // of these components or text, for writers of many records. False, writing nothing, on a
    // stream that reads or for a text too long to encode.
    bool WriteIdentifier(const std::uint32_t* components);
    bool WriteTextValue(const char* data, std::size_t length);

    // The unread bytes (Remaining() of them), for readers that parse a run of values of a known
    // layout with one bound check; Consume moves past `size` of them, at most Remaining().
    const std::uint8_t* Unread() const noexcept { return Here(); }
    void Consume(std::size_t size) noexcept { m_position += size; }

    bool IsReading() const noexcept { return m_reading; }
    // Bytes left to read: up to the end of the serializable being read, else of the blob.
    std::size_t Remaining() const noexcept { return m_end - m_position; }
    // What has been written so far.
    const std::vector<std::uint8_t>& Written() const noexcept { return m_out; }
    // Hands what has been written over to the caller; the stream is left empty.
    std::vector<std::uint8_t> TakeWritten() noexcept;
    // Gives the room of a blob that is no longer needed to the next stream that this thread
    // opens for writing; the blob is left empty.
    static void Recycle(Blob& blob) noexcept;
    // Appends bytes that are already encoded (another stream's output); a reading stream ignores
    // them.
    void AppendEncoded(const std::uint8_t* data, std::size_t size);

    // The fewest bytes that one value of a kind, or one written unsigned int, takes encoded;
    // readers use them to bound counts by what the remaining bytes can hold.
    static std::size_t MinEncodedSize(VariableType type) noexcept;
    static std::size_t MinEncodedUInt32Size() noexcept;

  private:
    // A text whose length takes more than one byte.
    bool ReadLongTextView(const char*& data, std::size_t& length) noexcept;
    bool WriteLongTextValue(const char* data, std::size_t length);

    // The unread bytes are [Here(), Limit()); both are null on a stream that writes.
    const std::uint8_t* Here() const noexcept { return m_begin + m_position; }
    const std::uint8_t* Limit() const noexcept { return m_begin + m_end; }
    void MoveTo(const std::uint8_t* next) noexcept {
        m_position = static_cast<std::size_t>(next - m_begin);
    }

    bool m_reading;
    std::vector<std::uint8_t> m_out;
    const std::uint8_t* m_begin = nullptr;
    std::size_t m_position = 0;
    std::size_t m_end = 0;
};

namespace BlobEncoding {

// The first byte of an encoded VeloIdentifierVar and of a TextVar: their kind's number.
constexpr std::uint8_t kTagIdentifier = static_cast<std::uint8_t>(VariableType::VeloIdentifier);
constexpr std::uint8_t kTagTextVar = static_cast<std::uint8_t>(VariableType::Text);
constexpr std::size_t kIdentifierPayload = VeloIdentifierVar::kComponents * sizeof(std::uint32_t);

// The six little-endian components at `p`.
inline void LoadIdentifier(const std::uint8_t* p, std::uint32_t* components) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (std::size_t i = 0; i < VeloIdentifierVar::kComponents; ++i) {
        components[i] = static_cast<std::uint32_t>(p[4 * i]) |
                        static_cast<std::uint32_t>(p[4 * i + 1]) << 8 |
                        static_cast<std::uint32_t>(p[4 * i + 2]) << 16 |
                        static_cast<std::uint32_t>(p[4 * i + 3]) << 24;
    }
#else
    std::memcpy(components, p, kIdentifierPayload);
#endif
}

// The first byte of an unsigned int written by WriteUInt32.
constexpr std::uint8_t kTagUInt32 = 0x17;
// The longest text whose length takes one byte.
constexpr std::size_t kLongestShortText = 0x7F;
// The most bytes that PutIdentifier, PutShortText and PutUInt32 write.
constexpr std::size_t kIdentifierSize = 1 + kIdentifierPayload;
constexpr std::size_t kShortTextSize = 2 + kLongestShortText;
constexpr std::size_t kUInt32Size = 1 + sizeof(std::uint32_t);

// The six components, little-endian, at `p`.
inline void StoreIdentifier(std::uint8_t* p, const std::uint32_t* components) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    for (std::size_t i = 0; i < VeloIdentifierVar::kComponents; ++i) {
        for (std::size_t b = 0; b < 4; ++b) {
            p[4 * i + b] = static_cast<std::uint8_t>(components[i] >> (8 * b));
        }
    }
#else
    std::memcpy(p, components, kIdentifierPayload);
#endif
}

// Encoders into a caller's room, for writers that gather many values before they append them
// (BlobStream::AppendEncoded): each writes the bytes that the stream's own write of that value
// gives and returns where they end.
inline std::uint8_t* PutIdentifier(std::uint8_t* to, const std::uint32_t* components) noexcept {
    to[0] = kTagIdentifier;
    StoreIdentifier(to + 1, components);
    return to + kIdentifierSize;
}

// `length` at most kLongestShortText.
inline std::uint8_t* PutShortText(std::uint8_t* to, const char* data, std::size_t length) noexcept {
    to[0] = kTagTextVar;
    to[1] = static_cast<std::uint8_t>(length);
    if (length != 0) {
        std::memcpy(to + 2, data, length);
    }
    return to + 2 + length;
}

// The little-endian 32-bit value at `p`.
inline std::uint32_t LoadUInt32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint8_t* PutUInt32(std::uint8_t* to, std::uint32_t value) noexcept {
    to[0] = kTagUInt32;
    for (std::size_t i = 0; i < sizeof value; ++i) {
        to[1 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return to + kUInt32Size;
}

}  // namespace BlobEncoding

inline bool BlobStream::ReadIdentifier(std::uint32_t* components) noexcept {
    if (Remaining() < 1 + BlobEncoding::kIdentifierPayload ||
        *Here() != BlobEncoding::kTagIdentifier) {
        return false;
    }
    BlobEncoding::LoadIdentifier(Here() + 1, components);
    m_position += 1 + BlobEncoding::kIdentifierPayload;
    return true;
}

inline bool BlobStream::ReadTextView(const char*& data, std::size_t& length) noexcept {
    const std::size_t left = Remaining();
    const std::uint8_t* p = Here();
    // A length below 128 is one byte: the names of hierarchies.
    if (left < 2 || p[0] != BlobEncoding::kTagTextVar || p[1] >= 0x80u) {
        return ReadLongTextView(data, length);
    }
    const std::size_t size = p[1];
    if (size > left - 2) {
        return false;
    }
    data = reinterpret_cast<const char*>(p + 2);
    length = size;
    m_position += 2 + size;
    return true;
}

inline bool BlobStream::WriteIdentifier(const std::uint32_t* components) {
    if (m_reading) {
        return false;
    }
    std::uint8_t bytes[BlobEncoding::kIdentifierSize];
    AppendEncoded(bytes,
                  static_cast<std::size_t>(BlobEncoding::PutIdentifier(bytes, components) - bytes));
    return true;
}

inline bool BlobStream::WriteTextValue(const char* data, std::size_t length) {
    if (m_reading || length > BlobEncoding::kLongestShortText || (data == nullptr && length != 0)) {
        return WriteLongTextValue(data, length);
    }
    std::uint8_t bytes[BlobEncoding::kShortTextSize];
    AppendEncoded(
        bytes, static_cast<std::size_t>(BlobEncoding::PutShortText(bytes, data, length) - bytes));
    return true;
}

}  // namespace Hmi
