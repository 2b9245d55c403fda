// Reference counting for the objects the host hands to the module (the runtime's interfaces, the
// client's reply) and for the tests' doubles. Each starts with one reference, owned by its
// creator, and deletes itself with the last Release, on whichever thread that happens.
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

// Base of an object that implements one interface derived from IHmiUnknown: the one reference
// count of the host's objects and of the tests' doubles. QueryInterface answers IID_IHmiUnknown
// and `iid`; a class that answers otherwise overrides FindInterface.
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
        IHmiUnknown* const found = FindInterface(iid);
        if (found == nullptr) {
            *out = nullptr;
            return HMI_E_NOINTERFACE;
        }
        found->AddRef();
        *out = found;
        return HMI_S_OK;
    }

    // The current count, for diagnostics and tests.
    int References() const noexcept { return m_references.load(); }

  protected:
    // Answers IID_IHmiUnknown only, unless FindInterface says more.
    Counted() = default;
    explicit Counted(const UuidVar& iid) : m_iid(iid) {}
    ~Counted() override = default;

    // The object QueryInterface hands out (and counts) for `iid`, or null to refuse it.
    virtual IHmiUnknown* FindInterface(const UuidVar& iid) {
        const bool answered = iid == IID_IHmiUnknown || (m_iid.isTrue() && iid == m_iid);
        return answered ? static_cast<Interface*>(this) : nullptr;
    }

  private:
    std::atomic<int> m_references{1};
    UuidVar m_iid;  // null: none beyond IID_IHmiUnknown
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
