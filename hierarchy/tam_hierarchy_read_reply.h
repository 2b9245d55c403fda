// ITamHierarchyReadReply: the client's side of GetHierarchies, called once per answer.
#pragma once

#include <cstdint>

#include "hmi/unknown.h"

namespace Hmi {

class ITamHierarchyDataConstCollection;

class ITamHierarchyReadReply : public IHmiUnknown {
  public:
    // One answer of `systemId`. `dataConstCollection` is null when the answer carries no
    // hierarchies or they cannot be decoded; it is valid for the call only, unless the client
    // takes a reference of its own. `moreFollows` is 1 while further calls follow for this
    // read, 0 on the last one. Calls may arrive concurrently, on any thread. The result is not
    // used.
    virtual unsigned int OnGetHierarchies(std::int32_t hmiErrorCode, std::uint32_t systemId,
                                          ITamHierarchyDataConstCollection* dataConstCollection,
                                          std::uint32_t moreFollows) = 0;  // 4
};

}  // namespace Hmi
