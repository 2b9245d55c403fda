#include "host/load/load_shape.h"

namespace Hmi {
namespace Host {

CallSchedule::CallSchedule(const LoadShape& shape, std::size_t client, Clock::time_point runStart)
    : m_shape(shape), m_measuredStart(runStart + shape.warmup), m_first(runStart) {
    if (shape.duration.has_value()) {
        m_measuredEnd = m_measuredStart + *shape.duration;
    }
    if (shape.rate.has_value() && *shape.rate > 0) {
        const double clients = static_cast<double>(shape.clients == 0 ? 1 : shape.clients);
        m_interval = std::chrono::duration<double>(clients / *shape.rate);
        // The clients take turns, so the calls of all of them come evenly spaced.
        m_first = runStart +
                  std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(client) / *shape.rate));
    }
}

bool CallSchedule::Next(Clock::time_point now, Clock::time_point& intended, bool& measured) {
    if (m_shape.rate.has_value()) {
        intended = m_first + std::chrono::duration_cast<Clock::duration>(
                                 m_interval * static_cast<double>(m_issued));
    } else {
        intended = now;
    }
    measured = intended >= m_measuredStart;
    if (measured) {
        if (m_measuredEnd.has_value() ? intended >= *m_measuredEnd
                                      : m_measuredIssued >= m_shape.repeat) {
            return false;
        }
        ++m_measuredIssued;
    }
    ++m_issued;
    return true;
}

}  // namespace Host
}  // namespace Hmi
