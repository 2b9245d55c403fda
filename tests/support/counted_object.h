// Reference counting for test doubles (the host's counted base), with a count of the doubles alive
// and a probe that outlives each one, so a test can tell that every reference it handed out came
// back.
//
// The doubles' own test-facing operations are spelled in lower camel case so that they never
// read like the interface operations they fake (FakeRuntime::registerTarget() is the double,
// IRegisterTarget::RegisterTarget the operation).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "hmi/counted_ref.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/unknown.h"
#include "hmi/uuid.h"
#include "host/counted.h"

namespace Hmi {
namespace Testing {

// Number of CountedObject instances alive in the process right now.
long LiveTestObjects();

// Remembers the number of live test objects at construction; leaked() is how many more are
// alive now. A test that ends with leaked() == 0 got every reference back.
class LiveObjectCheck {
  public:
    LiveObjectCheck() : m_start(LiveTestObjects()) {}
    long leaked() const { return LiveTestObjects() - m_start; }

  private:
    long m_start;
};

// Shared between a double and the test; stays readable after the double is gone.
class LifetimeProbe {
  public:
    bool destroyed() const { return m_destroyed.load(); }

  private:
    template <typename>
    friend class CountedObject;
    std::atomic<bool> m_destroyed{false};
};

namespace Detail {
void CountTestObject(int delta);
}

// Base of a double for one interface derived from IHmiUnknown: the host's counted base, which
// starts with one reference owned by its creator (see MakeCounted) and deletes itself when the
// count reaches zero, plus the count of live doubles and the probe. QueryInterface answers
// IID_IHmiUnknown and the ids given at construction or added later; a double that answers
// differently overrides FindInterface.
template <typename Interface>
class CountedObject : public Host::Counted<Interface> {
  public:
    // Makes QueryInterface answer (or refuse) `iid`; IID_IHmiUnknown can be refused as well.
    void answerInterface(const UuidVar& iid) {
        std::lock_guard<std::mutex> lock(m_iidMutex);
        if (std::find(m_iids.begin(), m_iids.end(), iid) == m_iids.end()) {
            m_iids.push_back(iid);
        }
    }
    void refuseInterface(const UuidVar& iid) {
        std::lock_guard<std::mutex> lock(m_iidMutex);
        m_iids.erase(std::remove(m_iids.begin(), m_iids.end(), iid), m_iids.end());
    }

    int references() const { return this->References(); }
    std::shared_ptr<const LifetimeProbe> probe() const { return m_probe; }

  protected:
    explicit CountedObject(std::initializer_list<UuidVar> iids = {})
        : m_probe(std::make_shared<LifetimeProbe>()) {
        m_iids.push_back(IID_IHmiUnknown);
        for (const UuidVar& iid : iids) {
            answerInterface(iid);
        }
        Detail::CountTestObject(+1);
    }

    ~CountedObject() override {
        m_probe->m_destroyed.store(true);
        Detail::CountTestObject(-1);
    }

    IHmiUnknown* FindInterface(const UuidVar& iid) override {
        std::lock_guard<std::mutex> lock(m_iidMutex);
        const bool answered = std::find(m_iids.begin(), m_iids.end(), iid) != m_iids.end();
        return answered ? static_cast<IHmiUnknown*>(this) : nullptr;
    }

  private:
    std::shared_ptr<LifetimeProbe> m_probe;
    std::mutex m_iidMutex;
    std::vector<UuidVar> m_iids;
};

// The framework's holder of one counted reference, under the name the tests use.
using Hmi::CountedRef;

// Creates a counted object whose first reference the returned holder owns.
template <typename T, typename... Args>
CountedRef<T> MakeCounted(Args&&... args) {
    return CountedRef<T>::adopt(new T(std::forward<Args>(args)...));
}

}  // namespace Testing
}  // namespace Hmi
