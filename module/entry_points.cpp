/*
 * Create accepts a single class id, builds the proxy, obtains the caller's reference through
 * QueryInterface and only then initialises it. A successful Create raises the counter that
 * CanUnloadAssembly reads.
 */
#include "module/entry_points.h"

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/text_var.h"
#include "module/module_counters.h"
#include "module/module_ids.h"
#include "proxy/tam_hierarchy_proxy.h"

using namespace Hmi;

extern "C" HMI_MODULE_API unsigned int Create(const Uuid& classId, const CharString& instanceName,
                                              const CharString& text, IConfigurationReader* reader,
                                              IHmiUnknown** out) {
    if (out == nullptr) {
        return HMI_E_POINTER;
    }
    if (!(classId == CLSID_TamHierarchyProxy.value())) {
        return HMI_E_CLASS_NOT_AVAILABLE;
    }
    auto* proxy = new TamHierarchyProxy(instanceName);
    const unsigned int queried = proxy->QueryInterface(IID_IHmiUnknown, out);
    if (HmiFailed(queried)) {
        // The caller gets no reference in this case, so the proxy is destroyed here and the out
        // pointer cleared.
        proxy->Destroy();
        *out = nullptr;
        return queried;
    }
    const unsigned int result = proxy->Initialize(TextVar(text), reader);
    if (HmiSucceeded(result)) {
        s_objectCount.fetch_add(1);
    }
    return result;
}

extern "C" HMI_MODULE_API unsigned int CanUnloadAssembly() {
    // The count never goes down, so after the first successful Create the answer stays 0 while the
    // module is loaded.
    return s_objectCount.load(std::memory_order_relaxed) == 0 ? 1u : 0u;
}
