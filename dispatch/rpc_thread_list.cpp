/*
 * Remembers thread ids in a set guarded by a mutex, with a fixed table of atomics in front of it
 * that is read without the lock. Adding and asking both try the table first and go to the set
 * through Access only on a miss. Access then publishes the id, so that later calls from that
 * thread end at the table. A hit is conclusive, since only ids in the set are published; a miss is
 * not.
 */
#include "dispatch/rpc_thread_list.h"

#include <cstddef>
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

// Initialisation of a function-local static is thread-safe, so the first callbacks may arrive on
// several threads at once.
RpcThreadList& RpcThreadList::Instance() {
    static RpcThreadList list;
    return list;
}

void RpcThreadList::AddRpcThread(std::uint32_t threadId) {
    RpcThreadList& list = Instance();
    // A known thread changes nothing and writes nothing: no flag, no lock.
    if (!list.IsKnown(threadId)) {
        list.Access(threadId, true);
    }
}

bool RpcThreadList::IsRpcThread(std::uint32_t threadId) {
    RpcThreadList& list = Instance();
    return list.IsKnown(threadId) || list.Access(threadId, false);
}

namespace {

// The product wraps at 32 bits and its upper half selects the slot: with 256 slots, id 1 gives
// 0x9E37 and slot 55, id 2 gives 0x3C6E and slot 110.
std::size_t KnownSlotOf(std::uint32_t threadId, std::size_t slots) noexcept {
    // Thread ids are often close together: a multiplicative hash spreads them.
    return static_cast<std::size_t>((threadId * 0x9E3779B1u) >> 16) % slots;
}

}  // namespace

bool RpcThreadList::IsKnown(std::uint32_t threadId) const noexcept {
    if (threadId == 0) {
        return false;  // 0 marks a free slot
    }
    const std::size_t first = KnownSlotOf(threadId, kKnownSlots);
    for (std::size_t i = 0; i < kKnownProbes; ++i) {
        const std::uint32_t slot =
            m_known[(first + i) % kKnownSlots].load(std::memory_order_acquire);
        if (slot == threadId) {
            return true;
        }
        // Publish takes the first free slot on the same path and slots are never emptied, so the
        // id cannot lie beyond a free one.
        if (slot == 0) {
            return false;
        }
    }
    return false;
}

void RpcThreadList::Publish(std::uint32_t threadId) noexcept {
    if (threadId == 0) {
        return;
    }
    const std::size_t first = KnownSlotOf(threadId, kKnownSlots);
    for (std::size_t i = 0; i < kKnownProbes; ++i) {
        std::atomic<std::uint32_t>& slot = m_known[(first + i) % kKnownSlots];
        // Relaxed is enough here: slots are written only under m_lock, which the caller holds.
        const std::uint32_t held = slot.load(std::memory_order_relaxed);
        if (held == threadId) {
            return;
        }
        if (held == 0) {
            slot.store(threadId, std::memory_order_release);
            return;
        }
    }
    // No free slot near its place: this thread is looked up under the lock, as before.
}

bool RpcThreadList::Access(std::uint32_t threadId, bool insert) {
    // Registered on every call, as the engine's flags may have been reset meanwhile.
    const std::uint8_t workFlag = trace_engine_register_flag(m_engine.m_handle, "Work", 0);
    LockGuard guard(m_lock);
    m_workFlag = workFlag;
    const std::size_t sizeBefore = m_threads.size();
    bool present = false;
    if (insert) {
        // insert().second is true for a new id, hence the negation.
        present = !m_threads.insert(threadId).second;
    } else {
        present = m_threads.count(threadId) != 0;
    }
    const std::size_t sizeAfter = m_threads.size();
    if (present || insert) {
        Publish(threadId);
    }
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
