// ISerializable: an object that writes itself into a BlobStream and reads itself back, handed to
// a BlobSerializationHelper as one parameter. SimpleSerializable wraps a single value.
#pragma once

#include "hmi/char_string.h"
#include "hmi/variable.h"

namespace Hmi {

class BlobStream;

class ISerializable {
  public:
    virtual ~ISerializable() = default;                // 0
    virtual void GetTag(CharString& out) const = 0;    // 1: the type tag written with the data
    virtual bool Deserialize(BlobStream& stream) = 0;  // 2
    virtual bool Serialize(BlobStream& stream) = 0;    // 3
    // The same tag as a constant text, so that a stream can compare it without building one;
    // null when the object has none (GetTag is asked then).
    virtual const char* TagText() const { return nullptr; }  // 4
};

// The tag of a single value.
inline constexpr char s_NameCVariant[] = "CVariant";

// One value as a serializable; with `readOnly` it refuses to be read into.
template <typename T, const char* Name>
class SimpleSerializable : public ISerializable {
  public:
    SimpleSerializable(T* value, bool readOnly) : m_value(value), m_readOnly(readOnly) {}

    void GetTag(CharString& out) const override { out = Name; }
    const char* TagText() const override { return Name; }
    bool Deserialize(BlobStream& stream) override;
    bool Serialize(BlobStream& stream) override;

  private:
    T* m_value;
    bool m_readOnly;
};

}  // namespace Hmi

#include "hmi/blob_stream.h"

namespace Hmi {

template <typename T, const char* Name>
bool SimpleSerializable<T, Name>::Deserialize(BlobStream& stream) {
    if (m_readOnly || m_value == nullptr) {
        return false;
    }
    return stream.Read(*m_value);
}

template <typename T, const char* Name>
bool SimpleSerializable<T, Name>::Serialize(BlobStream& stream) {
    if (m_value == nullptr) {
        return false;
    }
    return stream.Write(static_cast<const Variable&>(*m_value));
}

}  // namespace Hmi
