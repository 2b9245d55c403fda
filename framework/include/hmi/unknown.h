// IHmiUnknown: the root of every interface. Slots: AddRef, Release, QueryInterface, destructor.
#pragma once

#include "hmi/uuid.h"

namespace Hmi {

class IHmiUnknown {
  public:
    virtual int AddRef() = 0;
    virtual int Release() = 0;
    // A successful query hands out a counted reference; a failed one stores null and returns
    // HMI_E_NOINTERFACE, or HMI_E_POINTER for a null out-pointer.
    virtual unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) = 0;
    virtual ~IHmiUnknown() = default;
};

// Queries `object` for `iid` into a typed pointer.
template <typename Interface>
unsigned int QueryInterfaceAs(IHmiUnknown* object, const UuidVar& iid, Interface** out) {
    IHmiUnknown* raw = nullptr;
    const unsigned int result = object->QueryInterface(iid, &raw);
    *out = static_cast<Interface*>(raw);
    return result;
}

}  // namespace Hmi
