#include "requests/request_blocks.h"

#include <array>
#include <atomic>
#include <new>

#include "hmi/annotated_mutex.h"
#include "hmi/platform.h"

namespace Hmi {
namespace Detail {
namespace {

// Enough for the requests that a few busy clients keep in flight at once.
constexpr std::size_t kKeptBlocks = 32;

class RequestBlocks {
  public:
    RequestBlocks() = default;
    RequestBlocks(const RequestBlocks&) = delete;
    RequestBlocks& operator=(const RequestBlocks&) = delete;

    ~RequestBlocks() {
        LockGuard guard(m_lock);
        for (std::size_t i = 0; i < m_count; ++i) {
            ::operator delete(m_blocks[i].block);
        }
        m_count = 0;
        s_ended.store(true);
    }

    // Null when none of that size is kept.
    void* Take(std::size_t size) noexcept {
        LockGuard guard(m_lock);
        for (std::size_t i = m_count; i > 0; --i) {
            if (m_blocks[i - 1].size == size) {
                void* block = m_blocks[i - 1].block;
                m_blocks[i - 1] = m_blocks[--m_count];
                return block;
            }
        }
        return nullptr;
    }

    // False when no room is left.
    bool Keep(void* block, std::size_t size) noexcept {
        LockGuard guard(m_lock);
        if (m_count == kKeptBlocks) {
            return false;
        }
        m_blocks[m_count++] = Block{block, size};
        return true;
    }

    // Once the module's statics are being destroyed, blocks go straight back to the heap.
    static bool Ended() noexcept { return s_ended.load(); }

  private:
    struct Block {
        void* block;
        std::size_t size;
    };

    static std::atomic<bool> s_ended;

    // The next call takes a block while the RPC thread gives back the last one: waiting there
    // must not cost a sleep and a wake.
    SpinMutex m_lock;
    std::array<Block, kKeptBlocks> m_blocks HMI_GUARDED_BY(m_lock){};  // the first m_count kept
    std::size_t m_count HMI_GUARDED_BY(m_lock) = 0;
};

std::atomic<bool> RequestBlocks::s_ended{false};

RequestBlocks& Blocks() {
    static RequestBlocks s_blocks;
    return s_blocks;
}

}  // namespace

void* AllocateRequestBlock(std::size_t size) {
    if (!HMI_ADDRESS_SANITIZER && !RequestBlocks::Ended()) {
        if (void* block = Blocks().Take(size)) {
            return block;
        }
    }
    return ::operator new(size);
}

void FreeRequestBlock(void* block, std::size_t size) noexcept {
    if (block == nullptr) {
        return;
    }
    if (!HMI_ADDRESS_SANITIZER && !RequestBlocks::Ended() && Blocks().Keep(block, size)) {
        return;
    }
    ::operator delete(block);
}

}  // namespace Detail
}  // namespace Hmi
