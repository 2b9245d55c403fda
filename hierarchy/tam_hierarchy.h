// ITamHierarchy: the hierarchy service as its clients call it.
#pragma once

#include "hmi/unknown.h"

namespace Hmi {

class ITamHierarchyReadReply;

class ITamHierarchy : public IHmiUnknown {
  public:
    // Starts an asynchronous read of the local system's hierarchies; the answers arrive later
    // through reply->OnGetHierarchies, possibly before this call returns.
    virtual unsigned int GetHierarchies(ITamHierarchyReadReply* reply) = 0;  // 4
};

}  // namespace Hmi
