// Replaces every plain form of the global operator new and delete (the aligned forms stay the
// library's), recording the largest request; memory comes from malloc and goes back to free.
// The thread sanitizer's runtime defines these operators itself, so there the probe sees nothing.
#include "serialization_allocation_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define HMI_PROBE_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HMI_PROBE_ALLOCATIONS 0
#endif
#endif
#ifndef HMI_PROBE_ALLOCATIONS
#define HMI_PROBE_ALLOCATIONS 1
#endif

namespace {

std::atomic<std::size_t> g_largest{0};

#if HMI_PROBE_ALLOCATIONS
void Record(std::size_t size) noexcept {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void* Allocate(std::size_t size) {
    Record(size);
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* AllocateNoThrow(std::size_t size) noexcept {
    Record(size);
    return std::malloc(size == 0 ? 1 : size);
}

#endif

}  // namespace

namespace SerializationTesting {

void ResetLargestAllocation() noexcept {
    g_largest.store(0, std::memory_order_relaxed);
}

std::size_t LargestAllocation() noexcept {
    return g_largest.load(std::memory_order_relaxed);
}

}  // namespace SerializationTesting

#if HMI_PROBE_ALLOCATIONS
void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#endif
