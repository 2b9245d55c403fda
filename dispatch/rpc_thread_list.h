// RpcThreadList: every thread on which the runtime delivered an RPC callback, indication or event
// to any proxy of the module. A deactivation asked for on one of them moves to the deactivation
// worker. Ids are never removed while the module is loaded.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "hmi/annotated_mutex.h"
#include "hmi/trace_library.h"

namespace Hmi {

class RpcThreadList {
  public:
    static void AddRpcThread(std::uint32_t threadId);
    static bool IsRpcThread(std::uint32_t threadId);

    ~RpcThreadList();
    RpcThreadList(const RpcThreadList&) = delete;
    RpcThreadList& operator=(const RpcThreadList&) = delete;

  private:
    RpcThreadList();
    // Created on first use, destroyed with the module's statics.
    static RpcThreadList& Instance();
    // Inserts or looks up `threadId`; answers whether it was present before.
    bool Access(std::uint32_t threadId, bool insert);

    Mutex m_lock;
    std::unordered_set<std::uint32_t> m_threads HMI_GUARDED_BY(m_lock);
    Tracing::TraceEngine m_engine;  // set once, by the constructor
    std::uint8_t m_workFlag HMI_GUARDED_BY(m_lock) = 0;
};

}  // namespace Hmi
