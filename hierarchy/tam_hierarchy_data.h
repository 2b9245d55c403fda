// TamHierarchyData: one hierarchy record, stored by value in its collection. It has no count
// of its own: AddRef and Release act on the collection (m_owner), which the record does not
// hold a reference on.
//
// The record keeps its values in their plainest form, the identifiers' six components and the
// name's bytes, and hands them out as VeloIdentifierVar and TextVar: a collection holds many
// thousands of records, and a value object per field would cost a table pointer each and a heap
// block for most names. A name of up to kInlineName bytes lives in the record itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/char_string.h"
#include "hmi/text_var.h"
#include "hmi/traceable.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {

class TamHierarchyData final : public ITamHierarchyData, private ITraceable {
  public:
    static constexpr std::size_t kInlineName = 40;

    // The values of one record as a reader finds them in a blob; the name is the place of its
    // bytes there. When kInlineName bytes can be read from that place (`nameRoomReadable`), a
    // short name is copied as a whole room, a fixed-size move instead of a call; the bytes past
    // its length are never read.
    struct Values {
        std::uint32_t id[VeloIdentifierVar::kComponents];
        const char* name;
        std::size_t nameLength;
        std::uint32_t view[VeloIdentifierVar::kComponents];
        unsigned int errorCode;
        bool nameRoomReadable;
    };

    // Written out rather than defaulted: a record appended in place is then built by its member
    // initializers alone, without zero-filling the whole object first.
    TamHierarchyData() noexcept : ITamHierarchyData(), ITraceable() {}
    // A record of `owner` with these values, built where it stays.
    TamHierarchyData(IHmiUnknown* owner, const Values& values)
        : ITamHierarchyData(), ITraceable(), m_owner(owner), m_errorCode(values.errorCode) {
        std::memcpy(m_id, values.id, sizeof m_id);
        std::memcpy(m_view, values.view, sizeof m_view);
        if (values.nameLength <= kInlineName) {
            if (values.nameRoomReadable) {
                std::memcpy(m_nameInline, values.name, kInlineName);
            } else {
                std::memcpy(m_nameInline, values.name, values.nameLength);
            }
            m_nameLength = static_cast<std::uint32_t>(values.nameLength);
        } else {
            SetName(values.name, values.nameLength);
        }
    }
    // Copies all five members, the owner included, and touches no count.
    TamHierarchyData(const TamHierarchyData& other);
    // Takes the name over; for the vector that holds the records, when it grows.
    TamHierarchyData(TamHierarchyData&& other) noexcept;
    TamHierarchyData& operator=(const TamHierarchyData&) = delete;
    // Inline: a collection destroys its records in one loop.
    ~TamHierarchyData() override {
        m_owner = nullptr;
        if (NameOnHeap()) {
            FreeName();
        }
    }

    int AddRef() override;
    int Release() override;
    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override;

    unsigned int GetId(VeloIdentifierVar& out) override;
    unsigned int GetName(TextVar& out) override;
    unsigned int GetView(VeloIdentifierVar& out) override;
    unsigned int GetErrorCode(unsigned int& out) override;

    // For the collection's reader, while the record is filled.
    IHmiUnknown* GetOwner() const noexcept { return m_owner; }
    // Whether the name lives in a heap block of its own rather than in the record.
    bool NameOnHeap() const noexcept { return m_nameLength > kInlineName; }
    void SetOwner(IHmiUnknown* owner) noexcept { m_owner = owner; }
    void Assign(const VeloIdentifierVar& id, const CharString& name, const VeloIdentifierVar& view,
                unsigned int errorCode);
    void Assign(const VeloIdentifierVar& id, CharString&& name, const VeloIdentifierVar& view,
                unsigned int errorCode) {
        Assign(id, static_cast<const CharString&>(name), view, errorCode);
    }

  private:
    unsigned int Trace(TraceParameterStream& stream) override;

    const char* NameData() const noexcept { return NameOnHeap() ? m_nameHeap : m_nameInline; }
    // Replaces the name; the record's own bytes are never passed in.
    void SetName(const char* text, std::size_t length);
    void FreeName() noexcept;

    // Ordered so that the record has no padding: the error code and the name's length share a
    // word.
    IHmiUnknown* m_owner = nullptr;
    std::uint32_t m_id[VeloIdentifierVar::kComponents] = {};
    std::uint32_t m_view[VeloIdentifierVar::kComponents] = {};
    unsigned int m_errorCode = 0;
    std::uint32_t m_nameLength = 0;
    union {
        char m_nameInline[kInlineName];
        char* m_nameHeap;
    };
};

// Two table pointers, the owner, the values: no room lost between them.
static_assert(sizeof(TamHierarchyData) ==
                  3 * sizeof(void*) + 2 * VeloIdentifierVar::kComponents * sizeof(std::uint32_t) +
                      2 * sizeof(std::uint32_t) + TamHierarchyData::kInlineName,
              "a record has no padding");

}  // namespace Hmi
