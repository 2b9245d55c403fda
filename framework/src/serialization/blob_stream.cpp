// The blob encoding. Little-endian throughout; every value is a one-byte tag, then its payload:
//
//   tag   value               payload
//   0x01  IntegerVar          i32
//   0x02  UIntegerVar         u32
//   0x03  TextVar             varint length, then the bytes (no terminating zero)
//   0x04  UuidVar             the 16 bytes of the id
//   0x05  TimeVar             i64 microseconds
//   0x06  BlobVar             varint length, then the bytes
//   0x07  DynVar              varint count, then the elements, each with its own tag
//   0x08  VeloIdentifierVar   the six components, u32 each
//   0x10  null                nothing
//   0x11  bool                one byte, 0 or 1
//   0x12  i8     0x13  u8     0x14  i16    0x15  u16
//   0x16  i32    0x17  u32    0x18  i64    0x19  u64
//   0x1A  float  0x1B  double (their IEEE 754 bits as u32 / u64)
//   0x1C  text                varint length, then the bytes
//   0x1D  bytes               varint length, then the bytes
//   0x20  serializable        varint length and bytes of its type tag (GetTag), u32 length of
//                             the content, then the content as the object wrote it
//
// A value's tag is its VariableType number, so a read into a target of another kind fails on the
// first byte. varint: unsigned LEB128, at most five bytes, at most 0xFFFFFFFF. Dyn values nest at
// most kMaxDynDepth levels, on writing and on reading, so crafted input cannot exhaust the stack.
//
// Replies are decoded here, so reads work on raw pointers: one tag compare, one bounds check per
// payload, texts and identifiers copied straight from the bytes.
#include "hmi/blob_stream.h"

#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "hmi/dyn_var.h"
#include "hmi/number_vars.h"
#include "hmi/serializable.h"
#include "hmi/text_var.h"
#include "hmi/time_var.h"
#include "hmi/uuid.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {
namespace {

enum : std::uint8_t {
    kTagNull = 0x10,
    kTagBool = 0x11,
    kTagInt8 = 0x12,
    kTagUInt8 = 0x13,
    kTagInt16 = 0x14,
    kTagUInt16 = 0x15,
    kTagInt32 = 0x16,
    kTagUInt32 = BlobEncoding::kTagUInt32,
    kTagInt64 = 0x18,
    kTagUInt64 = 0x19,
    kTagFloat = 0x1A,
    kTagDouble = 0x1B,
    kTagText = 0x1C,
    kTagBytes = 0x1D,
    kTagSerializable = 0x20,
};

constexpr std::size_t kMaxDynDepth = 64;
constexpr std::size_t kInitialWriteCapacity = 256;
// The smallest encoded Variable (an empty text, blob or list): tag and a one-byte count.
constexpr std::size_t kMinElementSize = 2;
constexpr std::size_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kLittleEndianHost = false;
#else
constexpr bool kLittleEndianHost = true;  // every Windows target, and the hosts that say so
#endif

template <typename U>
U LoadLE(const std::uint8_t* p) noexcept {
    static_assert(std::is_unsigned<U>::value, "raw loads are unsigned");
    U value;
    if constexpr (kLittleEndianHost) {
        std::memcpy(&value, p, sizeof value);
    } else {
        value = 0;
        for (std::size_t i = sizeof(U); i-- > 0;) {
            value = static_cast<U>((value << 8) | p[i]);
        }
    }
    return value;
}

template <typename U>
void StoreLE(std::uint8_t* p, U value) noexcept {
    static_assert(std::is_unsigned<U>::value, "raw stores are unsigned");
    if constexpr (kLittleEndianHost) {
        std::memcpy(p, &value, sizeof value);
    } else {
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            p[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
}

template <typename U>
void AppendLE(std::vector<std::uint8_t>& out, U value) {
    std::uint8_t bytes[sizeof(U)];
    StoreLE(bytes, value);
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

template <typename U>
void AppendTagged(std::vector<std::uint8_t>& out, std::uint8_t tag, U value) {
    out.push_back(tag);
    AppendLE(out, value);
}

void AppendVarint(std::vector<std::uint8_t>& out, std::uint32_t value) {
    while (value >= 0x80u) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80u));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// Tag, varint size, bytes; writes nothing when the size cannot be encoded.
bool AppendSized(std::vector<std::uint8_t>& out, std::uint8_t tag, const void* data,
                 std::size_t size) {
    if (size > kUInt32Max || (data == nullptr && size != 0)) {
        return false;
    }
    out.push_back(tag);
    AppendVarint(out, static_cast<std::uint32_t>(size));
    if (size != 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
    }
    return true;
}

// A serializable's tag: its constant text where it has one, else what GetTag writes into
// `scratch`.
struct TagView {
    const char* data;
    std::size_t size;
};

TagView TagOf(const ISerializable& object, CharString& scratch) {
    if (const char* text = object.TagText()) {
        return TagView{text, std::strlen(text)};
    }
    object.GetTag(scratch);
    return TagView{scratch.data(), scratch.length()};
}

// The parsers take the unread bytes [p, end) and return where the value ends, or null when it is
// cut off or malformed; they never look at a byte at or after `end`.

const std::uint8_t* ParseVarint(const std::uint8_t* p, const std::uint8_t* end,
                                std::uint32_t& value) noexcept {
    std::uint32_t result = 0;
    for (unsigned shift = 0; shift <= 28; shift += 7) {
        if (p == end) {
            return nullptr;
        }
        const std::uint8_t byte = *p++;
        if (shift == 28 && (byte & 0xF0u) != 0) {
            return nullptr;  // more than 32 bits
        }
        result |= static_cast<std::uint32_t>(byte & 0x7Fu) << shift;
        if ((byte & 0x80u) == 0) {
            value = result;
            return p;
        }
    }
    return nullptr;
}

// A varint size and that many bytes, which must all be there.
const std::uint8_t* ParseSized(const std::uint8_t* p, const std::uint8_t* end,
                               const std::uint8_t*& data, std::uint32_t& size) noexcept {
    p = ParseVarint(p, end, size);
    if (p == nullptr || size > static_cast<std::size_t>(end - p)) {
        return nullptr;
    }
    data = p;
    return p + size;
}

template <typename U>
const std::uint8_t* ParseTagged(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t tag,
                                U& value) noexcept {
    if (static_cast<std::size_t>(end - p) < 1 + sizeof(U) || *p != tag) {
        return nullptr;
    }
    value = LoadLE<U>(p + 1);
    return p + 1 + sizeof(U);
}

const std::uint8_t* ParseTaggedSized(const std::uint8_t* p, const std::uint8_t* end,
                                     std::uint8_t tag, const std::uint8_t*& data,
                                     std::uint32_t& size) noexcept {
    if (p == end || *p != tag) {
        return nullptr;
    }
    return ParseSized(p + 1, end, data, size);
}

// Variables are told apart by their kind alone: the kind names the class.
bool EncodeVariable(std::vector<std::uint8_t>& out, const Variable& value, std::size_t depth) {
    const VariableType type = value.type();
    const auto tag = static_cast<std::uint8_t>(type);
    switch (type) {
        case VariableType::Integer:
            AppendTagged(out, tag,
                         static_cast<std::uint32_t>(static_cast<const IntegerVar&>(value).value()));
            return true;
        case VariableType::UInteger:
            AppendTagged(
                out, tag,
                static_cast<std::uint32_t>(static_cast<const UIntegerVar&>(value).value()));
            return true;
        case VariableType::Text: {
            const CharString& text = static_cast<const TextVar&>(value).text();
            return AppendSized(out, tag, text.data(), text.length());
        }
        case VariableType::Uuid: {
            const Uuid& id = static_cast<const UuidVar&>(value).value();
            out.push_back(tag);
            out.insert(out.end(), id.bytes, id.bytes + sizeof id.bytes);
            return true;
        }
        case VariableType::Time:
            AppendTagged(out, tag,
                         static_cast<std::uint64_t>(static_cast<const TimeVar&>(value).value()));
            return true;
        case VariableType::Blob: {
            const auto& blob = static_cast<const BlobVar&>(value);
            return AppendSized(out, tag, blob.data(), blob.size());
        }
        case VariableType::Dyn: {
            const auto& list = static_cast<const DynVar&>(value);
            if (depth >= kMaxDynDepth || list.size() > kUInt32Max) {
                return false;
            }
            out.push_back(tag);
            AppendVarint(out, static_cast<std::uint32_t>(list.size()));
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (!EncodeVariable(out, list.at(i), depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case VariableType::VeloIdentifier: {
            std::uint8_t bytes[BlobEncoding::kIdentifierSize];
            std::uint8_t* const end = BlobEncoding::PutIdentifier(
                bytes, static_cast<const VeloIdentifierVar&>(value).components());
            out.insert(out.end(), bytes, end);
            return true;
        }
        case VariableType::Empty:
            break;
    }
    return false;  // no encoding for an empty or unknown kind
}

const std::uint8_t* DecodeVariable(const std::uint8_t* p, const std::uint8_t* end, Variable& target,
                                   VariableType type, std::size_t depth);

const std::uint8_t* DecodeDyn(const std::uint8_t* p, const std::uint8_t* end, DynVar& target,
                              std::size_t depth) {
    std::uint32_t count = 0;
    if (depth >= kMaxDynDepth || (p = ParseVarint(p, end, count)) == nullptr) {
        return nullptr;
    }
    // Bound the count by what the bytes can hold before reserving for it.
    if (count > static_cast<std::size_t>(end - p) / kMinElementSize) {
        return nullptr;
    }
    DynVar items;
    items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (p == end) {
            return nullptr;
        }
        const auto type = static_cast<VariableType>(*p);
        std::unique_ptr<Variable> item = MakeVariable(type);
        if (item == nullptr ||
            (p = DecodeVariable(p + 1, end, *item, type, depth + 1)) == nullptr) {
            return nullptr;
        }
        items.append(std::move(item));
    }
    target = std::move(items);
    return p;
}

// Payloads of the kinds that replies are made of; as DecodeVariable, the target changes only
// when the whole value is there.
inline const std::uint8_t* DecodeIdentifier(const std::uint8_t* p, const std::uint8_t* end,
                                            VeloIdentifierVar& target) noexcept {
    constexpr std::size_t kSize = VeloIdentifierVar::kComponents * sizeof(std::uint32_t);
    if (static_cast<std::size_t>(end - p) < kSize) {
        return nullptr;
    }
    BlobEncoding::LoadIdentifier(p, target.components());
    return p + kSize;
}

inline const std::uint8_t* DecodeText(const std::uint8_t* p, const std::uint8_t* end,
                                      TextVar& target) {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    const std::uint8_t* next = nullptr;
    if (p != end && *p < 0x80u) {
        // A length below 128 is one byte: the names of hierarchies.
        size = *p;
        data = p + 1;
        if (size > static_cast<std::size_t>(end - data)) {
            return nullptr;
        }
        next = data + size;
    } else if ((next = ParseSized(p, end, data, size)) == nullptr) {
        return nullptr;
    }
    target.setText(reinterpret_cast<const char*>(data), size);
    return next;
}

// The payload of a value whose tag (== type, the kind of target) has been read. The target is
// changed only when the whole value is there.
const std::uint8_t* DecodeVariable(const std::uint8_t* p, const std::uint8_t* end, Variable& target,
                                   VariableType type, std::size_t depth) {
    const auto left = static_cast<std::size_t>(end - p);
    switch (type) {
        case VariableType::Integer:
            if (left < 4) {
                return nullptr;
            }
            static_cast<IntegerVar&>(target).setValue(
                static_cast<std::int32_t>(LoadLE<std::uint32_t>(p)));
            return p + 4;
        case VariableType::UInteger:
            if (left < 4) {
                return nullptr;
            }
            static_cast<UIntegerVar&>(target).setValue(LoadLE<std::uint32_t>(p));
            return p + 4;
        case VariableType::Text:
            return DecodeText(p, end, static_cast<TextVar&>(target));
        case VariableType::Uuid: {
            if (left < sizeof(Uuid::bytes)) {
                return nullptr;
            }
            Uuid id;
            std::memcpy(id.bytes, p, sizeof id.bytes);
            static_cast<UuidVar&>(target).setValue(id);
            return p + sizeof id.bytes;
        }
        case VariableType::Time:
            if (left < 8) {
                return nullptr;
            }
            static_cast<TimeVar&>(target).setValue(
                static_cast<std::int64_t>(LoadLE<std::uint64_t>(p)));
            return p + 8;
        case VariableType::Blob: {
            const std::uint8_t* data = nullptr;
            std::uint32_t size = 0;
            const std::uint8_t* next = ParseSized(p, end, data, size);
            if (next != nullptr) {
                static_cast<BlobVar&>(target).blob().assign(data, size);
            }
            return next;
        }
        case VariableType::Dyn:
            return DecodeDyn(p, end, static_cast<DynVar&>(target), depth);
        case VariableType::VeloIdentifier:
            return DecodeIdentifier(p, end, static_cast<VeloIdentifierVar&>(target));
        case VariableType::Empty:
            break;
    }
    return nullptr;
}

}  // namespace

namespace {

// The room that the last writing stream of this thread left behind (or a sent blob gave back),
// taken by the next one: a thread that writes a call's parameters again and again allocates for
// them only once.
std::vector<std::uint8_t>* SpareWriteBuffer() noexcept {
#if HMI_THREAD_LOCAL_DESTRUCTORS
    thread_local std::vector<std::uint8_t> spare;
    return &spare;
#else
    // A vector would be destroyed at the thread's end after its storage is gone: no spare room.
    return nullptr;
#endif
}

// Larger room goes back to the heap instead of staying with the thread.
constexpr std::size_t kLargestSpareWriteBuffer = std::size_t{64} * 1024;

void KeepAsSpare(std::vector<std::uint8_t>& buffer) noexcept {
    std::vector<std::uint8_t>* spare = SpareWriteBuffer();
    if (spare != nullptr && buffer.capacity() > spare->capacity() &&
        buffer.capacity() <= kLargestSpareWriteBuffer) {
        buffer.clear();
        spare->swap(buffer);
    }
}

}  // namespace

BlobStream::BlobStream() : m_reading(false) {
    std::vector<std::uint8_t>* spare = SpareWriteBuffer();
    if (spare != nullptr && spare->capacity() >= kInitialWriteCapacity) {
        m_out.swap(*spare);
        return;
    }
    // Room for a typical parameter blob at once: growing from nothing costs an allocation for
    // every few values written.
    m_out.reserve(kInitialWriteCapacity);
}

BlobStream::BlobStream(const std::uint8_t* data, std::size_t size)
    : m_reading(true), m_begin(data), m_end(data != nullptr ? size : 0) {}

BlobStream::~BlobStream() {
    if (!m_reading) {
        KeepAsSpare(m_out);
    }
}

std::vector<std::uint8_t> BlobStream::TakeWritten() noexcept {
    std::vector<std::uint8_t> written;
    written.swap(m_out);
    return written;
}

void BlobStream::Recycle(Blob& blob) noexcept {
    KeepAsSpare(blob.bytes());
    blob.clear();
}

bool BlobStream::Write(const Variable& value) {
    if (m_reading) {
        return false;
    }
    const std::size_t start = m_out.size();
    if (EncodeVariable(m_out, value, 0)) {
        return true;
    }
    m_out.resize(start);  // a failed write leaves nothing behind
    return false;
}

bool BlobStream::Write(ISerializable* object) {
    if (m_reading || object == nullptr) {
        return false;
    }
    const std::size_t start = m_out.size();
    CharString scratch;
    const TagView tag = TagOf(*object, scratch);
    if (!AppendSized(m_out, kTagSerializable, tag.data, tag.size)) {
        return false;
    }
    const std::size_t lengthAt = m_out.size();
    AppendLE<std::uint32_t>(m_out, 0);  // the content length, known once the object has written
    const std::size_t contentAt = m_out.size();
    if (!object->Serialize(*this) || m_out.size() - contentAt > kUInt32Max) {
        m_out.resize(start);
        return false;
    }
    StoreLE(m_out.data() + lengthAt, static_cast<std::uint32_t>(m_out.size() - contentAt));
    return true;
}

bool BlobStream::WriteBool(bool value) {
    if (m_reading) {
        return false;
    }
    AppendTagged(m_out, kTagBool, static_cast<std::uint8_t>(value ? 1 : 0));
    return true;
}

bool BlobStream::WriteInt8(std::int8_t value) {
    if (m_reading) {
        return false;
    }
    AppendTagged(m_out, kTagInt8, static_cast<std::uint8_t>(value));
    return true;
}

bool BlobStream::WriteUInt8(std::uint8_t value) {
    if (m_reading) {
        return false;
    }
    AppendTagged(m_out, kTagUInt8, value);
    return true;
}

bool BlobStream::WriteInt16(std::int16_t value) {
    if (m_reading) {
        return false;
    }
    AppendTagged(m_out, kTagInt16, static_cast<std::uint16_t>(value));
    return true;
}

bool BlobStream::WriteUInt16(std::uint16_t value) {
    if (m_reading) {
        return false;
    }
    AppendTagged(m_out, kTagUInt16, value);
    return true;
}

bool BlobStream::WriteFloat(float value) {
    if (m_reading) {
        return false;
    }
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value, "float is 32 bits");
    std::memcpy(&bits, &value, sizeof bits);
    AppendTagged(m_out, kTagFloat, bits);
    return true;
}

bool BlobStream::WriteDouble(double value) {
    if (m_reading) {
        return false;
    }
    std::uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value, "double is 64 bits");
    std::memcpy(&bits, &value, sizeof bits);
    AppendTagged(m_out, kTagDouble, bits);
    return true;
}

bool BlobStream::WriteInt64(std::int64_t value) {
    if (m_reading) {
        return false;
    }
    AppendTagged(m_out, kTagInt64, static_cast<std::uint64_t>(value));
    return true;
}

bool BlobStream::WriteInt32(std::int32_t value) {
    if (m_reading) {
        return false;
    }
    AppendTagged(m_out, kTagInt32, static_cast<std::uint32_t>(value));
    return true;
}

bool BlobStream::WriteUInt32(unsigned int value) {
    if (m_reading) {
        return false;
    }
    AppendTagged(m_out, kTagUInt32, static_cast<std::uint32_t>(value));
    return true;
}

bool BlobStream::WriteUInt64(std::uint64_t value) {
    if (m_reading) {
        return false;
    }
    AppendTagged(m_out, kTagUInt64, value);
    return true;
}

bool BlobStream::WriteText(const char* text, std::size_t length) {
    return !m_reading && AppendSized(m_out, kTagText, text, length);
}

bool BlobStream::WriteBytes(const void* data, std::size_t size) {
    return !m_reading && AppendSized(m_out, kTagBytes, data, size);
}

bool BlobStream::WriteNull() {
    if (m_reading) {
        return false;
    }
    m_out.push_back(kTagNull);
    return true;
}

bool BlobStream::Read(Variable& value) {
    if (Remaining() == 0) {
        return false;
    }
    const VariableType type = value.type();
    const std::uint8_t* p = Here();
    if (*p != static_cast<std::uint8_t>(type)) {
        return false;
    }
    // The two kinds of every hierarchy record, inline; the rest through the general decoder.
    if (type == VariableType::VeloIdentifier) {
        return ReadIdentifier(static_cast<VeloIdentifierVar&>(value).components());
    }
    if (type == VariableType::Text) {
        const char* data = nullptr;
        std::size_t length = 0;
        if (!ReadTextView(data, length)) {
            return false;
        }
        static_cast<TextVar&>(value).setText(data, length);
        return true;
    }
    const std::uint8_t* next = DecodeVariable(p + 1, Limit(), value, type, 0);
    if (next == nullptr) {
        return false;
    }
    MoveTo(next);
    return true;
}

bool BlobStream::ReadLongTextView(const char*& data, std::size_t& length) noexcept {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t size = 0;
    const std::uint8_t* next =
        ParseTaggedSized(Here(), Limit(), BlobEncoding::kTagTextVar, bytes, size);
    if (next == nullptr) {
        return false;
    }
    data = reinterpret_cast<const char*>(bytes);
    length = size;
    MoveTo(next);
    return true;
}

bool BlobStream::WriteLongTextValue(const char* data, std::size_t length) {
    return !m_reading && AppendSized(m_out, BlobEncoding::kTagTextVar, data, length);
}

bool BlobStream::Read(ISerializable& object) {
    if (Remaining() == 0) {
        return false;
    }
    const std::size_t start = m_position;
    const std::uint8_t* tag = nullptr;
    std::uint32_t tagSize = 0;
    const std::uint8_t* p = ParseTaggedSized(Here(), Limit(), kTagSerializable, tag, tagSize);
    if (p == nullptr || static_cast<std::size_t>(Limit() - p) < 4) {
        return false;
    }
    const std::uint32_t contentSize = LoadLE<std::uint32_t>(p);
    p += 4;
    if (contentSize > static_cast<std::size_t>(Limit() - p)) {
        return false;
    }
    CharString scratch;
    const TagView expected = TagOf(object, scratch);
    if (expected.size != tagSize ||
        (tagSize != 0 && std::memcmp(expected.data, tag, tagSize) != 0)) {
        return false;
    }

    // The object reads inside a window that ends with its content; whatever it leaves unread is
    // skipped, so the next value starts where the writer put it.
    const std::size_t contentEnd = static_cast<std::size_t>(p - m_begin) + contentSize;
    struct RestoreEnd {
        std::size_t& end;
        std::size_t saved;
        ~RestoreEnd() { end = saved; }
    } restore{m_end, m_end};
    MoveTo(p);
    m_end = contentEnd;
    const bool ok = object.Deserialize(*this);
    m_position = ok ? contentEnd : start;
    return ok;
}

bool BlobStream::ReadBool(bool& value) {
    std::uint8_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagBool, bits);
    if (next == nullptr || bits > 1) {
        return false;
    }
    value = bits != 0;
    MoveTo(next);
    return true;
}

bool BlobStream::ReadInt8(std::int8_t& value) {
    std::uint8_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagInt8, bits);
    if (next == nullptr) {
        return false;
    }
    value = static_cast<std::int8_t>(bits);
    MoveTo(next);
    return true;
}

bool BlobStream::ReadUInt8(std::uint8_t& value) {
    std::uint8_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagUInt8, bits);
    if (next == nullptr) {
        return false;
    }
    value = bits;
    MoveTo(next);
    return true;
}

bool BlobStream::ReadInt16(std::int16_t& value) {
    std::uint16_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagInt16, bits);
    if (next == nullptr) {
        return false;
    }
    value = static_cast<std::int16_t>(bits);
    MoveTo(next);
    return true;
}

bool BlobStream::ReadUInt16(std::uint16_t& value) {
    std::uint16_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagUInt16, bits);
    if (next == nullptr) {
        return false;
    }
    value = bits;
    MoveTo(next);
    return true;
}

bool BlobStream::ReadFloat(float& value) {
    std::uint32_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagFloat, bits);
    if (next == nullptr) {
        return false;
    }
    std::memcpy(&value, &bits, sizeof value);
    MoveTo(next);
    return true;
}

bool BlobStream::ReadDouble(double& value) {
    std::uint64_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagDouble, bits);
    if (next == nullptr) {
        return false;
    }
    std::memcpy(&value, &bits, sizeof value);
    MoveTo(next);
    return true;
}

bool BlobStream::ReadInt64(std::int64_t& value) {
    std::uint64_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagInt64, bits);
    if (next == nullptr) {
        return false;
    }
    value = static_cast<std::int64_t>(bits);
    MoveTo(next);
    return true;
}

bool BlobStream::ReadInt32(std::int32_t& value) {
    std::uint32_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagInt32, bits);
    if (next == nullptr) {
        return false;
    }
    value = static_cast<std::int32_t>(bits);
    MoveTo(next);
    return true;
}

bool BlobStream::ReadUInt32(unsigned int& value) {
    std::uint32_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagUInt32, bits);
    if (next == nullptr) {
        return false;
    }
    value = bits;
    MoveTo(next);
    return true;
}

bool BlobStream::ReadUInt64(std::uint64_t& value) {
    std::uint64_t bits = 0;
    const std::uint8_t* next = ParseTagged(Here(), Limit(), kTagUInt64, bits);
    if (next == nullptr) {
        return false;
    }
    value = bits;
    MoveTo(next);
    return true;
}

bool BlobStream::ReadText(CharString& value) {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    const std::uint8_t* next = ParseTaggedSized(Here(), Limit(), kTagText, data, size);
    if (next == nullptr) {
        return false;
    }
    value.setCharStr(reinterpret_cast<const char*>(data), size);
    MoveTo(next);
    return true;
}

bool BlobStream::ReadBytes(Blob& value) {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    const std::uint8_t* next = ParseTaggedSized(Here(), Limit(), kTagBytes, data, size);
    if (next == nullptr) {
        return false;
    }
    value.assign(data, size);
    MoveTo(next);
    return true;
}

bool BlobStream::ReadNull() {
    if (Remaining() == 0 || *Here() != kTagNull) {
        return false;
    }
    MoveTo(Here() + 1);
    return true;
}

void BlobStream::AppendEncoded(const std::uint8_t* data, std::size_t size) {
    if (!m_reading && data != nullptr && size != 0) {
        m_out.insert(m_out.end(), data, data + size);
    }
}

std::size_t BlobStream::MinEncodedSize(VariableType type) noexcept {
    switch (type) {
        case VariableType::Integer:
        case VariableType::UInteger:
            return 1 + 4;
        case VariableType::Text:
        case VariableType::Blob:
        case VariableType::Dyn:
            return kMinElementSize;
        case VariableType::Uuid:
            return 1 + sizeof(Uuid::bytes);
        case VariableType::Time:
            return 1 + 8;
        case VariableType::VeloIdentifier:
            return 1 + VeloIdentifierVar::kComponents * sizeof(std::uint32_t);
        case VariableType::Empty:
            break;
    }
    return 1;  // no encoding; a tag byte, so that bounds never divide by zero
}

std::size_t BlobStream::MinEncodedUInt32Size() noexcept {
    return 1 + 4;
}

}  // namespace Hmi
