// ORTAProxy<I>: the settings read once at initialisation, the service id set from outside, and
// the installation of the proxy's trace engine.
#pragma once

#include "hmi/number_vars.h"
#include "hmi/result_codes.h"
#include "proxy/orta_proxy.h"
#include "tracing/trace_engine_install.h"
#include "tracing/trace_message.h"

namespace Hmi {

// Tracing is installed first because the later steps report through it. The settings come from the
// section named after the instance; a null reader or a failed text read leads to the defaults, so
// this returns HMI_S_OK in either case. The threading model has to be settled before the thread
// limits, whose default depends on it.
template <class I>
unsigned int ORTAProxy<I>::Initialize(const TextVar& /*text*/, IConfigurationReader* reader) {
    InstallTraceEngine();
    // InstallTraceEngine is virtual, and an override that does not call the base version leaves
    // the flag unset. The direct call below then installs the engine without going through the
    // override again.
    if (!m_traceInstalled) {
        HMI_TRACE_LEVEL(
            Engine(), 3,
            "ORTAProxy %1: Proxy tracing flags were not initialized, make sure the proxy "
            "baseclass InstallTraceEngine() gets called",
            InstanceName());
        InstallTemplateTraceEngine();
    }

    const TextVar section(InstanceName());
    const TextVar emptyText;

    TextVar serviceIdText;
    if (reader != nullptr && HmiSucceeded(reader->ReadText(section, TextVar("ProxyServiceId"),
                                                           emptyText, serviceIdText))) {
        m_serviceId = UuidVar(serviceIdText.c_str());
    }
    if (!m_serviceId.isTrue()) {
        m_serviceId = GetServiceClassId();
    }

    TextVar proxyIdText;
    if (reader != nullptr && HmiSucceeded(reader->ReadText(section, TextVar("ProxyInstanceId"),
                                                           emptyText, proxyIdText))) {
        m_proxyId = UuidVar(proxyIdText.c_str());
    }
    // Without a usable configured id the proxy gets a fresh one, which OnActivate needs as its
    // precondition.
    if (!m_proxyId.isTrue()) {
        m_proxyId = UuidVar(Uuid::createUuid());
    }

    m_threadingModel = TMD_STA;
    TextVar model;
    if (reader != nullptr &&
        HmiSucceeded(reader->ReadText(section, TextVar("ThreadingModel"), emptyText, model)) &&
        model.isTrue()) {
        if (model.text().icmp("STA") == 0) {
            m_threadingModel = TMD_STA;
        } else if (model.text().icmp("MTA") == 0) {
            m_threadingModel = TMD_MTA;
        } else if (model.text().icmp("MTAPLUS") == 0) {
            m_threadingModel = TMD_MTAPLUS;
        } else {
            // The model is not assigned here; it keeps the STA set before the read.
            HMI_TRACE_LEVEL(Engine(), 3,
                            "ORTAProxy %1: Unknown threading model value. Fallback to STA.",
                            InstanceName());
        }
    }

    // The results of the integer reads are not examined: whatever the reader left is used.
    IntegerVar minThreads(0);
    IntegerVar maxThreads(0);
    if (reader != nullptr) {
        reader->ReadInteger(section, TextVar("MinThreads"), IntegerVar(0), minThreads);
        // The default maximum is 1 for STA and 0 for the other models.
        reader->ReadInteger(section, TextVar("MaxThreads"),
                            IntegerVar(m_threadingModel == TMD_STA ? 1 : 0), maxThreads);
    } else {
        maxThreads.setValue(m_threadingModel == TMD_STA ? 1 : 0);
    }
    // The minimum is corrected before the maximum is compared with it: -2 and -5 become 0 and 0,
    // while a minimum of 4 with a maximum of 1 gives 4 and 4.
    if (minThreads.value() < 0) {
        minThreads.setValue(0);
    }
    if (maxThreads < minThreads) {
        maxThreads = minThreads;
    }
    m_minThreads = minThreads.value();
    m_maxThreads = maxThreads.value();
    return HMI_S_OK;
}

// The first id wins: once one is set, a further call only leaves a trace message, even for a
// different id, and still reports success.
template <class I>
unsigned int ORTAProxy<I>::SetProxyServiceId(const UuidVar& serviceId) {
    if (m_serviceId.isTrue()) {
        HMI_TRACE_LEVEL(Engine(), 3, "ORTAProxy %1: SetProxyServiceId with Id already set - %2",
                        InstanceName(), serviceId == m_serviceId ? "same Id" : "different Id");
        return HMI_S_OK;
    }
    m_serviceId = serviceId;
    return HMI_S_OK;
}

template <class I>
void ORTAProxy<I>::InstallTraceEngine() {
    InstallTemplateTraceEngine();
}

template <class I>
void ORTAProxy<I>::InstallTemplateTraceEngine() {
    // Keeps the installation to one per proxy: a repeated call is traced and changes nothing.
    if (m_traceInstalled) {
        HMI_TRACE_LEVEL(Engine(), 3, "ORTAProxy %1: Multiple InstallTraceEngine calls",
                        InstanceName());
        return;
    }
    InstallProxyTraceEngine(*m_traceSettings, ProxyTraceModuleName<I>(), InstanceName());
    // Initialize reads this flag to decide whether it must install the engine itself.
    m_traceInstalled = true;
}

}  // namespace Hmi
