#include "dispatch/rpc_thread_list.h"

#include <cstdint>

#include "hmi/char_string.h"
#include "tracing/trace_message.h"

namespace Hmi {

RpcThreadList::RpcThreadList() {
    trace_engine_create("VeloApi", "ThreadList", 0, 0, 1, &m_engine.m_handle, &m_engine);
}

RpcThreadList::~RpcThreadList() {
    if (m_engine.m_handle != nullptr) {
        trace_engine_destroy(m_engine.m_handle);
    }
}

RpcThreadList& RpcThreadList::Instance() {
    static RpcThreadList list;
    return list;
}

void RpcThreadList::AddRpcThread(std::uint32_t threadId) {
    Instance().Access(threadId, true);
}

bool RpcThreadList::IsRpcThread(std::uint32_t threadId) {
    return Instance().Access(threadId, false);
}

bool RpcThreadList::Access(std::uint32_t threadId, bool insert) {
    // Registered on every call, as the engine's flags may have been reset meanwhile.
    const std::uint8_t workFlag = trace_engine_register_flag(m_engine.m_handle, "Work", 0);
    LockGuard guard(m_lock);
    m_workFlag = workFlag;
    const std::size_t sizeBefore = m_threads.size();
    bool present = false;
    if (insert) {
        present = !m_threads.insert(threadId).second;
    } else {
        present = m_threads.count(threadId) != 0;
    }
    const std::size_t sizeAfter = m_threads.size();
    if (sizeAfter != sizeBefore) {
        HMI_TRACE_FLAG(
            m_engine, m_workFlag, "Modified thread list 0x%1, size: %2, threadId: %3",
            CharString().format("%llx", static_cast<unsigned long long>(
                                            reinterpret_cast<std::intptr_t>(&m_threads))),
            static_cast<std::uint64_t>(sizeAfter), CharString().format("%x", threadId));
    }
    return present;
}

}  // namespace Hmi
