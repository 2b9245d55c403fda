// IHmiComponent: how the runtime manages a component.
#pragma once

#include "hmi/text_var.h"
#include "hmi/unknown.h"

namespace Hmi {

// Abstract calls through which a component is managed; each returns an unsigned int, so the
// instance name comes back through a reference.
class IConfigurationReader;

class IHmiComponent : public IHmiUnknown {
  public:
    // Declaration order fixes the virtual slots, so inserting or reordering methods breaks callers
    // already built.
    virtual unsigned int Activate(IHmiUnknown* context) = 0;                                 // 4
    virtual unsigned int Deactivate() = 0;                                                   // 5
    virtual unsigned int GetInstanceName(TextVar& out) = 0;                                  // 6
    virtual unsigned int IsStatic() = 0;                                                     // 7
    virtual unsigned int Initialize(const TextVar& text, IConfigurationReader* reader) = 0;  // 8
};

}  // namespace Hmi
