// TamHierarchyData: one hierarchy record, stored by value in its collection. It has no count
// of its own: AddRef and Release act on the collection that owns it, which the record does not
// hold a reference on.
//
// A collection holds many thousands of records, so a record keeps its values in their plainest
// form, the identifiers' six components and the error code, and hands them out as
// VeloIdentifierVar and TextVar. Its name lives in one of two places:
// - a record built in its collection's block keeps the name in the collection's name block (one
//   per collection, the names one after the other, each after its length), and `m_owner` is the
//   collection itself;
// - any other record (a copy, one made outside a collection, one given a new name or owner after
//   the fill) keeps its owner and its name in a heap block of its own.
// A record answers ITraceable with a small view made on demand: a second table in every record
// would cost a pointer per record for what only traces ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/char_string.h"
#include "hmi/text_var.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {

class TamHierarchyDataCollection;
class TraceParameterStream;

namespace Detail {
class RecordStore;
}

class TamHierarchyData final : public ITamHierarchyData {
  public:
    // A short name is copied into the name block as a whole room of this many bytes when so
    // many can be read from its place (`nameRoomReadable`): a fixed-size move instead of a call.
    static constexpr std::size_t kNameRoom = 40;

    // The values of one record as a reader finds them in a blob; the name is the place of its
    // bytes there. The bytes past the name's length are never stored.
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
    TamHierarchyData() noexcept : ITamHierarchyData(), m_id(), m_view() {}
    // Copies the values and the owner, and touches no count. The copy keeps its name in a block
    // of its own, so it stays readable whatever becomes of the original's collection.
    TamHierarchyData(const TamHierarchyData& other);
    TamHierarchyData& operator=(const TamHierarchyData&) = delete;
    // Inline: a collection destroys its records in one loop.
    ~TamHierarchyData() override {
        if (m_nameAt == kOwnBlock) {
            FreeOwnBlock();
        }
        m_owner.collection = nullptr;
    }

    int AddRef() override;
    int Release() override;
    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override;

    unsigned int GetId(VeloIdentifierVar& out) override;
    unsigned int GetName(TextVar& out) override;
    unsigned int GetView(VeloIdentifierVar& out) override;
    unsigned int GetErrorCode(unsigned int& out) override;

    IHmiUnknown* GetOwner() const noexcept;
    // A record of a collection's block given another owner takes its name into a block of its
    // own, which the collection then frees with the record.
    void SetOwner(IHmiUnknown* owner);
    void Assign(const VeloIdentifierVar& id, const CharString& name, const VeloIdentifierVar& view,
                unsigned int errorCode);
    void Assign(const VeloIdentifierVar& id, CharString&& name, const VeloIdentifierVar& view,
                unsigned int errorCode) {
        Assign(id, static_cast<const CharString&>(name), view, errorCode);
    }

    // The name's bytes and length; valid while the record and its collection are unchanged.
    void NameView(const char*& text, std::size_t& length) const noexcept;
    // The four values, the name as NameView gives it.
    void GetValues(Values& out) const noexcept {
        std::memcpy(out.id, m_id, sizeof m_id);
        std::memcpy(out.view, m_view, sizeof m_view);
        out.errorCode = m_errorCode;
        NameView(out.name, out.nameLength);
        out.nameRoomReadable = false;
    }
    // Whether the record holds a heap block of its own (its owner and name).
    bool HoldsOwnBlock() const noexcept { return m_nameAt == kOwnBlock; }
    // Writes the record's four items into a trace; what its ITraceable view does.
    unsigned int Trace(TraceParameterStream& stream);

  private:
    friend class Detail::RecordStore;

    // The owner and the name of a record that is not in its collection's name block.
    struct OwnBlock {
        IHmiUnknown* owner;
        std::size_t length;
        char* Text() noexcept { return reinterpret_cast<char*>(this + 1); }
    };
    // `m_nameAt` of a record whose `m_owner` is an OwnBlock; any other value is the place of the
    // name in the collection's name block, 0 for an empty name.
    static constexpr std::uint32_t kOwnBlock = 0xFFFFFFFFu;

    // An empty record of `collection`'s block.
    explicit TamHierarchyData(TamHierarchyDataCollection* collection) noexcept
        : ITamHierarchyData(), m_id(), m_view() {
        m_owner.collection = collection;
    }
    // A record of `collection`'s block whose name is at `nameAt` in the collection's names.
    TamHierarchyData(TamHierarchyDataCollection* collection, const Values& values,
                     std::uint32_t nameAt) noexcept
        : ITamHierarchyData(), m_errorCode(values.errorCode), m_nameAt(nameAt) {
        m_owner.collection = collection;
        std::memcpy(m_id, values.id, sizeof m_id);
        std::memcpy(m_view, values.view, sizeof m_view);
    }
    // Moves a record to a new place in its collection's block; the source is left empty.
    TamHierarchyData(TamHierarchyData&& other) noexcept
        : ITamHierarchyData(),
          m_owner(other.m_owner),
          m_errorCode(other.m_errorCode),
          m_nameAt(other.m_nameAt) {
        std::memcpy(m_id, other.m_id, sizeof m_id);
        std::memcpy(m_view, other.m_view, sizeof m_view);
        other.m_owner.collection = nullptr;
        other.m_nameAt = 0;
    }

    // Gives the record a block of its own with this owner and name, freeing the one it had.
    void TakeOwnBlock(IHmiUnknown* owner, const char* text, std::size_t length);
    void FreeOwnBlock() noexcept;

    // Ordered so that the record has no padding: the error code and the name's place share a
    // word.
    union Owner {
        TamHierarchyDataCollection* collection;  // m_nameAt != kOwnBlock; null: no owner
        OwnBlock* block;                         // m_nameAt == kOwnBlock
    };
    Owner m_owner = {nullptr};
    // Not initialized here: the constructors that copy values in do not clear them first.
    std::uint32_t m_id[VeloIdentifierVar::kComponents];
    std::uint32_t m_view[VeloIdentifierVar::kComponents];
    unsigned int m_errorCode = 0;
    std::uint32_t m_nameAt = 0;
};

// One table pointer, the owner, the values: no room lost between them.
static_assert(sizeof(TamHierarchyData) ==
                  2 * sizeof(void*) + 2 * VeloIdentifierVar::kComponents * sizeof(std::uint32_t) +
                      2 * sizeof(std::uint32_t),
              "a record has no padding");

}  // namespace Hmi
