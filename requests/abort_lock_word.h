// AbortLockWord: a request's lock and its abort flag in one atomic 32-bit word.
//
//   bit 0 (1)   the lock: guards the request's per-system lists and keeps replies and
//               cancellations out while calls are being sent
//   bit 4 (16)  the abort flag: set once by Abort, never cleared
//
// The word only ever holds one of four values:
//
//   0   free, not aborted        1   locked, not aborted
//   16  free, abort requested    17  locked, abort requested
//
// and only moves along these transitions:
//
//   0 -> 1,  1 -> 0      Acquire and Release without an abort
//   1 -> 17              SetAborted, by Abort while it holds the lock
//   17 -> 16, 16 -> 17   Release and Acquire after an abort
//
// The lock is a spin lock that yields between attempts and has no timeout: it is held for one
// send loop or one change of the lists, never while waiting for anything that needs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace Hmi {

class AbortLockWord {
  public:
    static constexpr std::uint32_t kLockBit = 1u;
    static constexpr std::uint32_t kAbortBit = 16u;

    AbortLockWord() noexcept = default;
    AbortLockWord(const AbortLockWord&) = delete;
    AbortLockWord& operator=(const AbortLockWord&) = delete;

    // Sets the lock bit, keeping the abort bit as it stands; yields while another holder has it.
    void Acquire() noexcept {
        std::uint32_t current = m_word.load();
        for (;;) {
            if ((current & kLockBit) != 0) {
                std::this_thread::yield();
                current = m_word.load();
                continue;
            }
            if (m_word.compare_exchange_weak(current, current | kLockBit)) {
                return;
            }
        }
    }

    // Sets the lock bit in one attempt, keeping the abort bit; false when another holder has it.
    bool TryAcquire() noexcept {
        std::uint32_t current = m_word.load();
        while ((current & kLockBit) == 0) {
            if (m_word.compare_exchange_weak(current, current | kLockBit)) {
                return true;
            }
        }
        return false;
    }

    // Clears the lock bit in one attempt, provided the word is locked with the abort bit as
    // `aborted` says. Otherwise nothing changes: false, with the value found in `found`.
    bool Release(bool aborted, std::uint32_t& found) noexcept {
        std::uint32_t expected = (aborted ? kAbortBit : 0u) | kLockBit;
        if (m_word.compare_exchange_strong(expected, expected & ~kLockBit)) {
            return true;
        }
        found = expected;
        return false;
    }

    // Sets the abort bit; only the holder of the lock calls this (1 -> 17).
    void SetAborted() noexcept { m_word.fetch_or(kAbortBit); }

    bool IsAborted() const noexcept { return (m_word.load() & kAbortBit) != 0; }
    bool IsLocked() const noexcept { return (m_word.load() & kLockBit) != 0; }
    std::uint32_t Value() const noexcept { return m_word.load(); }

  private:
    std::atomic<std::uint32_t> m_word{0};
};

}  // namespace Hmi
