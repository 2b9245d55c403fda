// ORTAProxy<I>: activation. Registers the proxy id as an RPC service and as the target of its
// answers, attaches to runtime events, and undoes what it did when a later step fails.
#pragma once

#include <string>

#include "hmi/char_string.h"
#include "hmi/event.h"
#include "hmi/interface_ids.h"
#include "hmi/interface_name.h"
#include "hmi/result_codes.h"
#include "hmi/rpc.h"
#include "hmi/runtime.h"
#include "proxy/orta_proxy.h"
#include "tracing/trace_flags.h"
#include "tracing/trace_message.h"

namespace Hmi {

// Works in a fixed order: check the state, get IRegisterTarget, register the service, register the
// target, attach the events, then arrange the deactivation. When a step fails, the registrations
// made before it are undone in reverse order and that step's code is returned.
template <class I>
unsigned int ORTAProxy<I>::OnActivate() {
    // Initialize fills in m_proxyId, so this stops an activation that comes before it.
    if (!m_proxyId.isTrue()) {
        // The precondition names the operation as "Hmi::ORTAProxy<struct
        // Hmi::IService>::OnActivate".
        static const std::string operation =
            std::string("Hmi::ORTAProxy<") + GetInterfaceName<I>() + ">::OnActivate";
        HMI_TRACE_LEVEL(Engine(), 2, "Precondition '%1' failed! (%2)",
                        ConstText{"m_proxyId.isTrue()"}, ConstText{operation.c_str()});
        return HMI_E_PRECONDITION;
    }

    if (m_deactivationPending.load()) {
        // The pending deactivation would unregister and detach what this activation registers.
        HMI_TRACE_LEVEL(Engine(), 2,
                        "ORTAProxy %1: Activation refused, the last deactivation is still pending",
                        InstanceName());
        return HMI_E_WRONG_STATE;
    }

    IHmiUnknown* runtimeObject = nullptr;
    unsigned int result = CHmiRuntime::GetInterface(IID_IRegisterTarget, &runtimeObject);
    IHmiUnknown* queried = nullptr;
    if (HmiSucceeded(result)) {
        result = runtimeObject->QueryInterface(IID_IRegisterTarget, &queried);
        // The first reference is given back whether or not the query succeeded; from here on only
        // `queried` is used.
        runtimeObject->Release();
        // A success code with a null pointer is turned into a failure, because the pointer is used
        // below without another check.
        if (HmiSucceeded(result) && queried == nullptr) {
            result = HMI_E_NOINTERFACE;
        }
    }
    if (HmiFailed(result)) {
        HMI_TRACE_LEVEL(Engine(), 2, "ORTAProxy %1: Couldn't get IRegisterTarget interface!",
                        InstanceName());
        return result;
    }
    // Holds a reference from here on, so each later return has to release it first.
    auto* registerTarget = static_cast<IRegisterTarget*>(queried);
    // The same id goes to RegisterTarget and UnregisterTarget, so that both name the same
    // registration.
    const UuidVar noId;

    result =
        registerTarget->RegisterService(m_proxyId, m_threadingModel, m_minThreads, m_maxThreads);
    // Built before the result is examined because the failure and the success message both show
    // it.
    CharString configuration;
    configuration.format("Threading cfg[%s, %d, %d]", ThreadingModelText(m_threadingModel),
                         m_minThreads, m_maxThreads);
    if (HmiFailed(result)) {
        HMI_TRACE_LEVEL(Engine(), 2, "ORTAProxy %1: Register service failed! %2", InstanceName(),
                        configuration);
        registerTarget->Release();
        return result;
    }
    HMI_TRACE_FLAG(Engine(), Flag(PTF_Activation), "ORTAProxy %1: Register service succeeded %2",
                   InstanceName(), configuration);

    // The object has several interface bases; the cast selects the one on which RPC answers and
    // indications arrive.
    result =
        registerTarget->RegisterTarget(m_proxyId, noId, static_cast<IRpcTargetCallback*>(this));
    if (HmiFailed(result)) {
        registerTarget->UnregisterService(m_proxyId);
        HMI_TRACE_LEVEL(Engine(), 2, "ORTAProxy %1: Register target failed!", InstanceName());
        registerTarget->Release();
        return result;
    }
    HMI_TRACE_FLAG(Engine(), Flag(PTF_Activation), "ORTAProxy %1: RegisterTarget succeeded for %2",
                   InstanceName(), m_proxyId.toString());

    result =
        ORTAEventHelper::AttachEvents(m_proxyId, static_cast<IEventCallback*>(this), m_eventCookie);
    if (HmiFailed(result)) {
        // Detaches with whatever cookie the failed attach left in m_eventCookie, then undoes the
        // target before the service.
        ORTAEventHelper::DetachEvents(static_cast<IEventCallback*>(this), m_eventCookie);
        registerTarget->UnregisterTarget(m_proxyId, noId);
        registerTarget->UnregisterService(m_proxyId);
        HMI_TRACE_LEVEL(Engine(), 2, "ORTAProxy %1: Attaching of events failed", InstanceName());
        registerTarget->Release();
        return result;
    }

    InitialConnectionCheck();
    // Reached only after the service, the target and the events are all in place, so a failed
    // activation never registers a deactivation.
    if (CHmiRuntime::IsRunning() != 0) {
        RegisterDeactivation();
    } else {
        SetShutdownDeactivation(false);
    }
    // Has to follow the branch above, since RegisterDeactivation can change what
    // HasRegisteredDeactivation answers.
    SetDeactivationOffset(HasRegisteredDeactivation() ? 7 : 6);
    HMI_TRACE_FLAG(Engine(), Flag(PTF_Performance),
                   "ORTAProxy %1: successfuly activated, supports interface %2, ProxyId: %3",
                   InstanceName(), GetInterfaceName<I>(), m_proxyId.toString());
    registerTarget->Release();
    // This is the code from AttachEvents, so a success code other than HMI_S_OK reaches the caller
    // unchanged.
    return result;
}

}  // namespace Hmi
