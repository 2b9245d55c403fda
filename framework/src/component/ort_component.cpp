#include "hmi/ort_component.h"

#include "hmi/result_codes.h"

namespace Hmi {

ORTAComponent::ORTAComponent(const TextVar& instanceName) : m_instanceName(instanceName.text()) {}

ORTAComponent::~ORTAComponent() = default;

int ORTAComponent::AddRef() {
    return m_refCount.fetch_add(1) + 1;
}

int ORTAComponent::Release() {
    const int count = m_refCount.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

unsigned int ORTAComponent::Activate(IHmiUnknown* /*context*/) {
    // A second activation would register the service and the callback target again and attach
    // to the events a second time, losing the first attachment. Claimed first, then tested: an
    // activation that ends between the two is still seen.
    if (m_activating.exchange(true)) {
        RefuseActivation();
        return HMI_E_WRONG_STATE;
    }
    if (m_activated.load()) {
        m_activating.store(false);
        RefuseActivation();
        return HMI_E_WRONG_STATE;
    }
    // Nor while a deactivation runs: it would mark the component not activated after this
    // activation had registered everything. Each side claims its own flag before it looks at
    // the other's, so of two that meet at most one goes on.
    if (m_deactivating.load()) {
        m_activating.store(false);
        return HMI_E_WRONG_STATE;
    }
    const unsigned int result = OnActivate();
    if (HmiSucceeded(result)) {
        m_activated.store(true);
    }
    m_activating.store(false);
    return result;
}

void ORTAComponent::RefuseActivation() const {
    constexpr std::uint32_t kFailureLevel = 2;
    const Tracing::TraceEngine* engine = m_stateTraceEngine;
    if (engine == nullptr || (engine->Level() & 7u) < kFailureLevel) {
        return;
    }
    TraceParam name = {};
    trace_param_init(&name, TPK_TEXT, m_instanceName.c_str());
    trace_engine_write(engine->m_handle, 0, 0, kFailureLevel,
                       "ORTAComponent %1: Activated already, Activate refused; Deactivate first", 0,
                       1, &name);
    trace_param_clear(&name, 1);
}

unsigned int ORTAComponent::Deactivate() {
    // One deactivation at a time: a second one asked for meanwhile (another thread, or the
    // component's own callback) would undo the registrations twice. Nor during an activation,
    // which it would find half done.
    if (m_deactivating.exchange(true)) {
        return HMI_E_WRONG_STATE;
    }
    if (m_activating.load()) {
        m_deactivating.store(false);
        return HMI_E_WRONG_STATE;
    }
    // OnDeactivate tests IsActivated itself, so the state may change only after it has run; a
    // component that was not activated (HMI_E_WRONG_STATE) simply stays not activated.
    const unsigned int result = OnDeactivate();
    m_activated.store(false);
    m_deactivating.store(false);
    return result;
}

unsigned int ORTAComponent::GetInstanceName(TextVar& out) {
    out.setText(m_instanceName);
    return HMI_S_OK;
}

unsigned int ORTAComponent::IsStatic() {
    return 0;
}

}  // namespace Hmi
