#include "requests/request_blocks.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "hmi/annotated_mutex.h"
#include "hmi/platform.h"
#include "hmi/striped_count.h"

namespace Hmi {
namespace Detail {
namespace {

// Each client thread takes its requests' blocks from a stripe of its own, and a request's last
// answer (on an RPC thread) gives its block back to the stripe it came from: the stripe's lines
// move between a client and its RPC thread only, never between clients.
// Enough for the requests that one busy client keeps in flight at once.
constexpr std::size_t kKeptPerStripe = 8;

// In front of every block: the stripe it came from, padded so the request keeps the alignment
// that operator new gives.
struct alignas(alignof(std::max_align_t)) BlockHeader {
    std::uint32_t stripe;
};
constexpr std::size_t kHeader = sizeof(BlockHeader);

class alignas(64) Stripe {
  public:
    // The header's address of a kept block of `size` bytes, or null.
    BlockHeader* Take(std::size_t size) noexcept {
        LockGuard guard(m_lock);
        for (std::size_t i = m_count; i > 0; --i) {
            if (m_blocks[i - 1].size == size) {
                BlockHeader* const block = m_blocks[i - 1].block;
                m_blocks[i - 1] = m_blocks[--m_count];
                return block;
            }
        }
        return nullptr;
    }

    // False when no room is left.
    bool Keep(BlockHeader* block, std::size_t size) noexcept {
        LockGuard guard(m_lock);
        if (m_count == kKeptPerStripe) {
            return false;
        }
        m_blocks[m_count++] = Block{block, size};
        return true;
    }

    void FreeAll() noexcept {
        LockGuard guard(m_lock);
        for (std::size_t i = 0; i < m_count; ++i) {
            ::operator delete(m_blocks[i].block);
        }
        m_count = 0;
    }

  private:
    struct Block {
        BlockHeader* block;
        std::size_t size;
    };

    // The next call takes a block while the RPC thread gives back the last one: waiting there
    // must not cost a sleep and a wake.
    SpinMutex m_lock;
    std::array<Block, kKeptPerStripe> m_blocks HMI_GUARDED_BY(m_lock){};  // the first m_count
    std::size_t m_count HMI_GUARDED_BY(m_lock) = 0;
};

class RequestBlocks {
  public:
    RequestBlocks() = default;
    RequestBlocks(const RequestBlocks&) = delete;
    RequestBlocks& operator=(const RequestBlocks&) = delete;

    ~RequestBlocks() {
        s_ended.store(true);
        for (Stripe& stripe : m_stripes) {
            stripe.FreeAll();
        }
    }

    Stripe& operator[](std::size_t stripe) noexcept { return m_stripes[stripe]; }

    // Once the module's statics are being destroyed, blocks go straight back to the heap.
    static bool Ended() noexcept { return s_ended.load(); }

  private:
    static std::atomic<bool> s_ended;
    std::array<Stripe, kStripes> m_stripes;
};

std::atomic<bool> RequestBlocks::s_ended{false};

RequestBlocks& Blocks() {
    static RequestBlocks s_blocks;
    return s_blocks;
}

// Under AddressSanitizer every block comes from the heap, so that a use after free is seen.
bool Kept() noexcept {
    return !HMI_ADDRESS_SANITIZER && !RequestBlocks::Ended();
}

}  // namespace

void* AllocateRequestBlock(std::size_t size) {
    const std::size_t stripe = ThreadStripe();
    BlockHeader* block = Kept() ? Blocks()[stripe].Take(size) : nullptr;
    if (block == nullptr) {
        block = static_cast<BlockHeader*>(::operator new(kHeader + size));
        block->stripe = static_cast<std::uint32_t>(stripe);
    }
    return block + 1;
}

void FreeRequestBlock(void* memory, std::size_t size) noexcept {
    if (memory == nullptr) {
        return;
    }
    BlockHeader* const block = static_cast<BlockHeader*>(memory) - 1;
    if (Kept() && Blocks()[block->stripe].Keep(block, size)) {
        return;
    }
    ::operator delete(block);
}

}  // namespace Detail
}  // namespace Hmi
