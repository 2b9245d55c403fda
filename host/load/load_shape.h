// How a load run is shaped: how many calls or for how long, closed loop or at a fixed rate, the
// warm-up that is not counted, and the bound of each call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace Hmi {
namespace Host {

struct LoadShape {
    std::size_t clients = 1;
    std::size_t repeat = 1;  // measured calls per client, unless `duration` is set
    // Measured time, after the warm-up: no call is started later than its end.
    std::optional<std::chrono::nanoseconds> duration;
    // Calls per second across all clients, open loop: each call has an intended start on a fixed
    // schedule, and its latency counts from there, so a call that could not leave on time (the
    // client was still waiting for a stalled answer) carries the wait in its figure.
    std::optional<double> rate;
    std::chrono::nanoseconds warmup{0};  // calls started before its end are not counted
    // After this long without its last answer a call is aborted and counted as timed out.
    std::optional<std::chrono::nanoseconds> callTimeout;
};

// The intended starts of one client's calls. Closed loop, a call is meant to start when the
// client is ready for it; at a rate, client i of n starts at i / rate and then every n / rate.
class CallSchedule {
  public:
    using Clock = std::chrono::steady_clock;

    CallSchedule(const LoadShape& shape, std::size_t client, Clock::time_point runStart);

    // The next call's intended start (`now` closed loop), and whether it is measured. False when
    // this client has no call left.
    bool Next(Clock::time_point now, Clock::time_point& intended, bool& measured);

    Clock::time_point MeasuredStart() const noexcept { return m_measuredStart; }
    std::optional<Clock::time_point> MeasuredEnd() const noexcept { return m_measuredEnd; }

    // The measured calls meant to start before `until` that were never issued: at a rate, a
    // client still busy with an earlier call when sending stopped leaves them behind. Each
    // second of the measured part (from 0) that holds some is told with its count. Closed loop
    // no call is ever due: 0.
    std::uint64_t NotSent(Clock::time_point until,
                          const std::function<void(std::uint64_t second, std::uint64_t count)>&
                              perSecond = nullptr) const;

  private:
    Clock::time_point Intended(std::uint64_t index) const;
    // The first call meant to start at or after `time`.
    std::uint64_t IndexFrom(Clock::time_point time) const;

    const LoadShape m_shape;
    const Clock::time_point m_measuredStart;
    std::optional<Clock::time_point> m_measuredEnd;
    Clock::time_point m_first;
    std::chrono::duration<double> m_interval{0};
    std::size_t m_issued = 0;
    std::size_t m_measuredIssued = 0;
};

}  // namespace Host
}  // namespace Hmi
