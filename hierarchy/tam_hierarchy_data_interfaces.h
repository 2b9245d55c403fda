// The hierarchy records as clients see them: ITamHierarchyData, one hierarchy, and
// ITamHierarchyDataConstCollection, the read-only list of them that one system answers.
//
// A record has no reference count of its own: AddRef and Release of a record act on its
// collection, so a client that keeps a record pointer (with a reference) keeps the whole list.
#pragma once

#include <cstddef>

#include "hierarchy/collection_iterator.h"
#include "hmi/text_var.h"
#include "hmi/unknown.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {

class ITamHierarchyData : public IHmiUnknown {
  public:
    virtual unsigned int GetId(VeloIdentifierVar& out) = 0;    // 4
    virtual unsigned int GetName(TextVar& out) = 0;            // 5
    virtual unsigned int GetView(VeloIdentifierVar& out) = 0;  // 6
    // The result of this hierarchy alone (high bit set: failed).
    virtual unsigned int GetErrorCode(unsigned int& out) = 0;  // 7
};

class ITamHierarchyDataConstCollection : public IHmiUnknown {
  public:
    // Iterators on the first record and one past the last; each holds a reference on the
    // collection while it lives.
    virtual IteratorHandle<ITamHierarchyData> Begin() = 0;  // 4
    virtual IteratorHandle<ITamHierarchyData> End() = 0;    // 5
    virtual std::size_t GetCount() = 0;                     // 6
};

}  // namespace Hmi
