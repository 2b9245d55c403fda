// What a holder of a running request may do with it (IHmiRequest), and the key/value call
// context that travels with its calls (ICallContext).
#pragma once

#include "hmi/text_var.h"
#include "hmi/unknown.h"

namespace Hmi {

class IHmiRequest : public IHmiUnknown {
  public:
    virtual unsigned int Abort() = 0;      // 4
    virtual unsigned int IsPending() = 0;  // 5
};

class ICallContext : public IHmiUnknown {
  public:
    virtual unsigned int GetValue(const TextVar& key, TextVar& value) = 0;        // 4
    virtual unsigned int SetValue(const TextVar& key, const TextVar& value) = 0;  // 5
    virtual unsigned int GetAllValues(TextVar& text) = 0;                         // 6
    virtual unsigned int GetContextKind() = 0;                                    // 7
};

}  // namespace Hmi
