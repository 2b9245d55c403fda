// TamHierarchyData: one hierarchy record, stored by value in its collection. It has no count
// of its own: AddRef and Release act on the collection (m_owner), which the record does not
// hold a reference on.
#pragma once

#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/char_string.h"
#include "hmi/text_var.h"
#include "hmi/traceable.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {

class TamHierarchyData final : public ITamHierarchyData, private ITraceable {
  public:
    // Written out rather than defaulted: a record appended in place is then built by its member
    // initializers alone, without zero-filling the whole object first.
    TamHierarchyData() noexcept : ITamHierarchyData(), ITraceable() {}
    // Copies all five members, the owner included, and touches no count.
    TamHierarchyData(const TamHierarchyData& other);
    TamHierarchyData& operator=(const TamHierarchyData&) = delete;
    // Inline: a collection destroys its records in one loop.
    ~TamHierarchyData() override { m_owner = nullptr; }

    int AddRef() override;
    int Release() override;
    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override;

    unsigned int GetId(VeloIdentifierVar& out) override;
    unsigned int GetName(TextVar& out) override;
    unsigned int GetView(VeloIdentifierVar& out) override;
    unsigned int GetErrorCode(unsigned int& out) override;

    // For the collection's reader, while the record is filled.
    IHmiUnknown* GetOwner() const noexcept { return m_owner; }
    void SetOwner(IHmiUnknown* owner) noexcept { m_owner = owner; }
    void Assign(const VeloIdentifierVar& id, const CharString& name, const VeloIdentifierVar& view,
                unsigned int errorCode);
    // The same, taking over the name's text instead of copying it.
    void Assign(const VeloIdentifierVar& id, CharString&& name, const VeloIdentifierVar& view,
                unsigned int errorCode);

  private:
    // The reader fills an appended record in place.
    friend class WriteableTamHierarchyData;

    unsigned int Trace(TraceParameterStream& stream) override;

    IHmiUnknown* m_owner = nullptr;
    VeloIdentifierVar m_id;
    TextVar m_name;
    VeloIdentifierVar m_view;
    unsigned int m_errorCode = 0;
};

}  // namespace Hmi
