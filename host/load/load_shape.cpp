/*
 * Works out when one client's calls are meant to start and how many were left behind. At a rate,
 * the calls sit on a fixed grid that begins at runStart, so warm-up calls use up indexes too and
 * m_issued is the index of the next call. Next walks the grid forward; NotSent counts the measured
 * indexes from m_issued to the end.
 */
#include "host/load/load_shape.h"

#include <algorithm>
#include <cmath>

namespace Hmi {
namespace Host {

CallSchedule::CallSchedule(const LoadShape& shape, std::size_t client, Clock::time_point runStart)
    : m_shape(shape), m_measuredStart(runStart + shape.warmup), m_first(runStart) {
    if (shape.duration.has_value()) {
        m_measuredEnd = m_measuredStart + *shape.duration;
    }
    if (shape.rate.has_value() && *shape.rate > 0) {
        const double clients = static_cast<double>(shape.clients == 0 ? 1 : shape.clients);
        // With 4 clients at 100 calls per second, each client calls every 40 ms and client 1
        // begins at 10 ms.
        m_interval = std::chrono::duration<double>(clients / *shape.rate);
        // The clients take turns, so the calls of all of them come evenly spaced.
        m_first = runStart +
                  std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(client) / *shape.rate));
    }
}

// Multiplied from the index, not added up call by call, so rounding does not build up over a long
// run.
CallSchedule::Clock::time_point CallSchedule::Intended(std::uint64_t index) const {
    return m_first +
           std::chrono::duration_cast<Clock::duration>(m_interval * static_cast<double>(index));
}

std::uint64_t CallSchedule::IndexFrom(Clock::time_point time) const {
    if (time <= m_first) {
        return 0;
    }
    // On a grid of 40 ms from 10 ms, a time of 100 ms gives 90 / 40 = 2.25, rounded up to index 3
    // at 130 ms. The interval must be above zero, which NotSent checks first.
    const double estimate =
        std::ceil(std::chrono::duration<double>(time - m_first).count() / m_interval.count());
    // Far beyond any run: the caller's other bounds are smaller.
    if (!(estimate < 1e18)) {
        return static_cast<std::uint64_t>(1e18);
    }
    auto index = static_cast<std::uint64_t>(estimate);
    // The estimate may be one off where the schedule's own rounding differs.
    while (index > 0 && Intended(index - 1) >= time) {
        --index;
    }
    while (Intended(index) < time) {
        ++index;
    }
    return index;
}

std::uint64_t CallSchedule::NotSent(
    Clock::time_point until,
    const std::function<void(std::uint64_t second, std::uint64_t count)>& perSecond) const {
    if (!m_shape.rate.has_value() || m_interval.count() <= 0) {
        return 0;
    }
    if (m_measuredEnd.has_value() && *m_measuredEnd < until) {
        until = *m_measuredEnd;
    }
    const std::uint64_t firstMeasured = IndexFrom(m_measuredStart);
    if (!m_measuredEnd.has_value()) {
        // Without a duration the schedule ends after --repeat measured calls.
        until = std::min(until, Intended(firstMeasured + m_shape.repeat));
    }
    // The end is exclusive. If the measured part begins at index 3, repeat is 5 and 5 calls were
    // issued, indexes 5 to 7 are left: 3 calls.
    const std::uint64_t end = IndexFrom(until);
    const std::uint64_t from = std::max<std::uint64_t>(m_issued, firstMeasured);
    if (end <= from) {
        return 0;
    }
    if (perSecond) {
        const auto secondOf = [&](std::uint64_t index) {
            return static_cast<std::uint64_t>(
                std::chrono::duration<double>(Intended(index) - m_measuredStart).count());
        };
        std::uint64_t index = from;
        while (index < end) {
            const std::uint64_t second = secondOf(index);
            const std::uint64_t next =
                std::min(end, IndexFrom(m_measuredStart + std::chrono::seconds(second + 1)));
            // Advancing by at least one index keeps the loop moving when rounding puts the next
            // second's first call at the current index.
            perSecond(second, std::max(next, index + 1) - index);
            index = std::max(next, index + 1);
        }
    }
    return end - from;
}

bool CallSchedule::Next(Clock::time_point now, Clock::time_point& intended, bool& measured) {
    if (m_shape.rate.has_value()) {
        intended = Intended(m_issued);
    } else {
        intended = now;
    }
    measured = intended >= m_measuredStart;
    if (measured) {
        // A set duration makes repeat irrelevant. A refusal leaves m_issued unchanged, so the
        // refused call does not pass for an issued one.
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
