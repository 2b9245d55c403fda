// The module-wide engine of serialization failures, created on first use.
#include "hmi/blob_serialization_helper.h"

namespace Hmi {
namespace SerializationTrace {
namespace {

class EngineHolder {
  public:
    EngineHolder() {
        Tracing::TraceHandle handle = nullptr;
        if (trace_engine_create("VeloBase", "Serialization", 0, 0, 0, &handle, &m_engine) == 0) {
            m_engine.m_handle = handle;
        }
    }
    ~EngineHolder() {
        if (m_engine.m_handle != nullptr) {
            trace_engine_destroy(m_engine.m_handle);
        }
    }
    EngineHolder(const EngineHolder&) = delete;
    EngineHolder& operator=(const EngineHolder&) = delete;

    Tracing::TraceEngine m_engine;
};

}  // namespace

Tracing::TraceEngine& Engine() {
    static EngineHolder s_holder;  // the language makes its creation thread-safe
    return s_holder.m_engine;
}

}  // namespace SerializationTrace
}  // namespace Hmi
