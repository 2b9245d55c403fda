// ORTAComponent: the runtime's component base. One reference count per object (the last
// Release deletes), the instance name, and the activation state around the derived
// OnActivate and OnDeactivate.
#pragma once

#include <atomic>

#include "hmi/char_string.h"
#include "hmi/component.h"
#include "hmi/platform.h"
#include "hmi/text_var.h"
#include "hmi/trace_library.h"

namespace Hmi {

class HMI_FRAMEWORK_API ORTAComponent : public IHmiComponent {
  public:
    explicit ORTAComponent(const TextVar& instanceName);

    int AddRef() override;
    int Release() override;
    // Calls OnActivate; the component counts as activated when it succeeds. A component that
    // is activated (or being activated) already refuses with HMI_E_WRONG_STATE, changes nothing
    // and writes a level-2 message on its state trace engine; while a deactivation runs, it
    // refuses with HMI_E_WRONG_STATE as well.
    unsigned int Activate(IHmiUnknown* context) override;
    // Calls OnDeactivate; the component no longer counts as activated afterwards. While an
    // activation or another deactivation runs, it is refused with HMI_E_WRONG_STATE.
    unsigned int Deactivate() override;
    unsigned int GetInstanceName(TextVar& out) override;
    unsigned int IsStatic() override;

    virtual unsigned int OnActivate() = 0;    // 9
    virtual unsigned int OnDeactivate() = 0;  // 10

    bool IsActivated() const noexcept { return m_activated.load(); }
    void SetDeactivationOffset(int offset) noexcept { m_deactivationOffset.store(offset); }
    int GetDeactivationOffset() const noexcept { return m_deactivationOffset.load(); }
    const CharString& InstanceName() const noexcept { return m_instanceName; }
    // The current reference count, for diagnostics and tests.
    int RefCount() const noexcept { return m_refCount.load(); }

  protected:
    ~ORTAComponent() override;

    // The engine the component's own state messages go to; none (silent) until set. The engine
    // must outlive the component's last Activate.
    void SetStateTraceEngine(const Tracing::TraceEngine* engine) noexcept {
        m_stateTraceEngine = engine;
    }

  private:
    void RefuseActivation() const;

    std::atomic<int> m_refCount{0};
    CharString m_instanceName;
    std::atomic<bool> m_activated{false};
    std::atomic<bool> m_activating{false};
    std::atomic<bool> m_deactivating{false};
    std::atomic<int> m_deactivationOffset{0};
    const Tracing::TraceEngine* m_stateTraceEngine = nullptr;
};

}  // namespace Hmi
