// RpcThreadList: every thread on which the runtime delivered an RPC callback, indication or event
// to any proxy of the module. A deactivation asked for on one of them moves to the deactivation
// worker. Ids are never removed while the module is loaded.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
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
    // Whether `threadId` is known to be in the set, without the lock: the every-callback case of
    // a thread that delivered before. False says nothing: the set decides.
    bool IsKnown(std::uint32_t threadId) const noexcept;
    // Makes a thread of the set findable by IsKnown; with m_lock held.
    void Publish(std::uint32_t threadId) noexcept HMI_REQUIRES(m_lock);

    Mutex m_lock;
    std::unordered_set<std::uint32_t> m_threads HMI_GUARDED_BY(m_lock);
    Tracing::TraceEngine m_engine;  // set once, by the constructor
    std::uint8_t m_workFlag HMI_GUARDED_BY(m_lock) = 0;
    // Threads of the set, open addressing on the id; 0 is a free slot. A slot is written once,
    // under m_lock, and read by any thread: after the first callbacks only read, so the lines
    // stay shared between the RPC threads. A thread that finds no slot is looked up in the set.
    static constexpr std::size_t kKnownSlots = 256;
    static constexpr std::size_t kKnownProbes = 16;
    std::array<std::atomic<std::uint32_t>, kKnownSlots> m_known{};
};

}  // namespace Hmi
