// Reference counting for the objects the host hands to the module: the runtime's interfaces and
// the client's reply. Each starts with one reference, owned by its creator, and deletes itself
// with the last Release, on whichever thread that happens.
#pragma once

#include <atomic>
#include <utility>

#include "hmi/counted_ref.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/unknown.h"
#include "hmi/uuid.h"

namespace Hmi {
namespace Host {

// Base of an object that implements one interface derived from IHmiUnknown, answering
// IID_IHmiUnknown and `iid`.
template <typename Interface>
class Counted : public Interface {
  public:
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    int AddRef() override { return m_references.fetch_add(1) + 1; }

    int Release() override {
        const int remaining = m_references.fetch_sub(1) - 1;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override {
        if (out == nullptr) {
            return HMI_E_POINTER;
        }
        if (iid == IID_IHmiUnknown || iid == m_iid) {
            AddRef();
            *out = static_cast<Interface*>(this);
            return HMI_S_OK;
        }
        *out = nullptr;
        return HMI_E_NOINTERFACE;
    }

    // The current count, for diagnostics and tests.
    int References() const noexcept { return m_references.load(); }

  protected:
    explicit Counted(const UuidVar& iid) : m_iid(iid) {}
    ~Counted() override = default;

  private:
    std::atomic<int> m_references{1};
    UuidVar m_iid;
};

// One counted reference, dropped at the end of its scope.
template <typename T>
using Ref = CountedRef<T>;

// Queries `object` for `iid`; an empty reference when it refuses.
template <typename Interface>
Ref<Interface> QueryAs(IHmiUnknown* object, const UuidVar& iid) {
    if (object == nullptr) {
        return Ref<Interface>();
    }
    IHmiUnknown* raw = nullptr;
    if (HmiFailed(object->QueryInterface(iid, &raw)) || raw == nullptr) {
        return Ref<Interface>();
    }
    return Ref<Interface>::adopt(static_cast<Interface*>(raw));
}

}  // namespace Host
}  // namespace Hmi
