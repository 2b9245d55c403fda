/*
 * Backs the global operator new and delete with malloc, posix_memalign and free, and keeps
 * process-wide tallies as blocks come and go. Each form of new ends in Allocate or
 * AllocateAligned, and each form of delete ends in Free. The size of a block is asked of the heap
 * at both ends, so no header is stored in front of it. The tallies are separate relaxed atomics:
 * each is exact by itself, but values read one after another while other threads allocate need not
 * belong to the same moment.
 */
#include "alloc_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace Hmi {
namespace Bench {
namespace Alloc {
namespace {

std::atomic<std::uint64_t> s_count{0};
std::atomic<std::uint64_t> s_ours{0};
// Signed, because a block allocated inside a NotCounted scope and freed after it is subtracted
// without having been added, which can take the total below zero.
std::atomic<std::int64_t> s_liveBytes{0};
std::atomic<std::int64_t> s_liveBlocks{0};
std::atomic<std::int64_t> s_peakBytes{0};
// One flag per thread, so a scope on one thread does not mark what another allocates. A new thread
// starts as not ours.
thread_local bool t_ours = false;
// Read on every allocation and written only between timed loops: its line stays in every cache.
std::atomic<int> s_notCounted{0};

// The value is a depth, not a flag: with two scopes alive, on one thread or on two, counting
// resumes when the second one ends.
bool Counting() noexcept {
    return s_notCounted.load(std::memory_order_relaxed) == 0;
}

// Expects a block that was really allocated; both callers return or skip on failure, so failed
// requests leave the tallies alone.
void Counted(void* block) noexcept {
    if (!Counting()) {
        return;
    }
    // The usable size can exceed the size asked for. Free reads the same figure for the same
    // block, so the two cancel out.
    const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
    s_count.fetch_add(1, std::memory_order_relaxed);
    if (t_ours) {
        s_ours.fetch_add(1, std::memory_order_relaxed);
    }
    s_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    // fetch_add returns the value before the addition: with 1000 bytes live and a block of 64,
    // live is 1064, the total that this very allocation produced.
    const std::int64_t live = s_liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::int64_t peak = s_peakBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak with the current value, so the loop ends as soon as another
    // thread has stored a peak at least as high.
    while (live > peak &&
           !s_peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void* Allocate(std::size_t size) noexcept {
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null, which would pass for exhausted memory.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block != nullptr) {
        Counted(block);
    }
    return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    void* block = nullptr;
    const std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign takes no alignment below the size of a pointer: with 8-byte pointers, a
    // request for 4 becomes 8. Its blocks go back through plain free, so Free needs no aligned
    // variant.
    if (posix_memalign(&block, align < sizeof(void*) ? sizeof(void*) : align,
                       size != 0 ? size : 1) != 0) {
        return nullptr;
    }
    Counted(block);
    return block;
}

void Free(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    if (!Counting()) {
        std::free(block);
        return;
    }
    // The size has to be read before free, after which the block may no longer be inspected.
    s_liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)),
                          std::memory_order_relaxed);
    s_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void* AllocateOrThrow(std::size_t size) {
    void* block = Allocate(size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    void* block = AllocateAligned(size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

std::uint64_t Count() noexcept {
    return s_count.load(std::memory_order_relaxed);
}

std::uint64_t OursCount() noexcept {
    return s_ours.load(std::memory_order_relaxed);
}

std::int64_t LiveBytes() noexcept {
    return s_liveBytes.load(std::memory_order_relaxed);
}

std::int64_t PeakBytes() noexcept {
    return s_peakBytes.load(std::memory_order_relaxed);
}

std::int64_t LiveBlocks() noexcept {
    return s_liveBlocks.load(std::memory_order_relaxed);
}

void ResetPeak() noexcept {
    // The peak restarts from what is live now, not from zero, since blocks that are still held
    // belong to the next peak too.
    s_peakBytes.store(s_liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

NotCounted::NotCounted() noexcept {
    s_notCounted.fetch_add(1, std::memory_order_relaxed);
}

NotCounted::~NotCounted() {
    s_notCounted.fetch_sub(1, std::memory_order_relaxed);
}

// Remembers the flag it replaces, so scopes must end in reverse order: after true and then a
// nested false, the inner end brings back true.
OursScope::OursScope(bool ours) noexcept : m_previous(t_ours) {
    t_ours = ours;
}

OursScope::~OursScope() {
    t_ours = m_previous;
}

}  // namespace Alloc
}  // namespace Bench
}  // namespace Hmi

using Hmi::Bench::Alloc::Allocate;
using Hmi::Bench::Alloc::AllocateAligned;
using Hmi::Bench::Alloc::AllocateAlignedOrThrow;
using Hmi::Bench::Alloc::AllocateOrThrow;
using Hmi::Bench::Alloc::Free;

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, alignment);
}

// The delete forms below ignore the size and alignment they are passed, because free finds the
// block's extent by itself.
void operator delete(void* block) noexcept {
    Free(block);
}
void operator delete[](void* block) noexcept {
    Free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    Free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    Free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    Free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    Free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    Free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    Free(block);
}
