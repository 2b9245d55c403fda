// ISecondaryFactory: a component that creates further objects.
#pragma once

#include "hmi/unknown.h"

namespace Hmi {

class ISecondaryFactory : public IHmiUnknown {
  public:
    virtual unsigned int CreateObject(const UuidVar& classId, IHmiUnknown** out) = 0;  // 4
};

}  // namespace Hmi
