// Creating proxies for the module's tests the way the runtime does: through Create, with a
// table of settings, and released again at the end of each test.
#pragma once

#include <string>

#include "hmi/char_string.h"
#include "hmi/result_codes.h"
#include "hmi/unknown.h"
#include "module/entry_points.h"
#include "module/module_ids.h"
#include "proxy/tam_hierarchy_proxy.h"
#include "support/table_configuration_reader.h"

namespace Hmi {
namespace Testing {

// One proxy created through Create; the fixture's reference is released on destruction.
class CreatedProxy {
  public:
    explicit CreatedProxy(const char* instanceName, TableConfigurationReader* settings = nullptr) {
        TableConfigurationReader* reader = settings;
        if (reader == nullptr) {
            m_ownSettings = new TableConfigurationReader();
            reader = m_ownSettings;
        }
        m_result = Create(CLSID_TamHierarchyProxy.value(), CharString(instanceName), CharString(""),
                          reader, &m_unknown);
        if (m_ownSettings != nullptr) {
            m_ownSettings->Release();
        }
    }
    ~CreatedProxy() {
        if (m_unknown != nullptr) {
            m_unknown->Release();
        }
    }
    CreatedProxy(const CreatedProxy&) = delete;
    CreatedProxy& operator=(const CreatedProxy&) = delete;

    unsigned int result() const { return m_result; }
    IHmiUnknown* unknown() const { return m_unknown; }
    // The object behind the interface, for the tests that look inside.
    TamHierarchyProxy* proxy() const {
        return static_cast<TamHierarchyProxy*>(static_cast<IHmiComponent*>(m_unknown));
    }

  private:
    TableConfigurationReader* m_ownSettings = nullptr;
    IHmiUnknown* m_unknown = nullptr;
    unsigned int m_result = HMI_E_POINTER;
};

}  // namespace Testing
}  // namespace Hmi
