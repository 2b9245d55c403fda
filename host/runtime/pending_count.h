// A count of things under way (threads that have not ended, answers not yet delivered) that a
// thread can wait to fall to zero.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>

#include "hmi/annotated_mutex.h"

namespace Hmi {
namespace Host {

class PendingCount {
  public:
    void Add();
    void Done();
    // True once nothing is left; false when `timeout` ran out first.
    bool WaitNone(std::chrono::milliseconds timeout);
    std::size_t Count();

  private:
    Mutex m_mutex;
    std::condition_variable m_changed;  // notified with each Done
    std::size_t m_count HMI_GUARDED_BY(m_mutex) = 0;
};

}  // namespace Host
}  // namespace Hmi
