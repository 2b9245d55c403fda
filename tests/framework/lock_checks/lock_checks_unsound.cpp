// Compiled, never run, by the lock checks' own test: one mistake of each kind the analysis is
// there to catch. Each must be reported; the test reads the compiler's words for each.
#include "hmi/annotated_mutex.h"

namespace {

class Guarded {
  public:
    // A field written without its lock.
    void WriteUnlocked() { m_count = 1; }
    // A field written under a shared hold only.
    void WriteShared() {
        Hmi::SharedLockGuard guard(m_shared);
        m_table = 1;
    }
    // A function that needs the lock, called without it.
    int CallUnlocked() { return HeldPart(); }
    // A field read after the lock was left.
    int ReadAfterUnlock() {
        Hmi::UniqueLock lock(m_mutex);
        lock.Unlock();
        return m_count;
    }

  private:
    int HeldPart() HMI_REQUIRES(m_mutex) { return m_count; }

    Hmi::Mutex m_mutex;
    int m_count HMI_GUARDED_BY(m_mutex) = 0;
    Hmi::SharedMutex m_shared;
    int m_table HMI_GUARDED_BY(m_shared) = 0;
};

}  // namespace

int main() {
    Guarded guarded;
    guarded.WriteUnlocked();
    guarded.WriteShared();
    return guarded.CallUnlocked() + guarded.ReadAfterUnlock();
}
