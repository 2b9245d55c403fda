#include "host/load/load_stats.h"

#include <algorithm>

namespace Hmi {
namespace Host {

const char* CallResultName(CallResult result) noexcept {
    switch (result) {
        case CallResult::Completed:
            return "completed";
        case CallResult::Failed:
            return "failed";
        case CallResult::TimedOut:
            return "timeout";
    }
    return "completed";
}

void ClientLoad::Add(const CallRow& row) {
    m_callbacks += row.callbacks;
    m_records += row.records;
    m_lastSentNs = std::max(m_lastSentNs, row.sentNs);
    m_lastEndNs = std::max(m_lastEndNs, row.endNs);
    if (row.latencyNs.has_value()) {
        m_latency.Record(*row.latencyNs);
    }
    if (row.firstCallbackNs.has_value()) {
        m_firstCallback.Record(*row.firstCallbackNs);
    }
    switch (row.result) {
        case CallResult::Completed:
            Bump(m_completed);
            break;
        case CallResult::Failed:
            ++m_failuresByCode[row.code];
            ++m_failuresBySystem[row.failedSystem];
            Bump(m_failed);
            break;
        case CallResult::TimedOut:
            Bump(m_timedOut);
            break;
    }
    if (m_keepRows) {
        m_rows.push_back(row);
    }
    // Last: a reader that sees the call counted sees its result counted too.
    Bump(m_calls);
}

void LoadSummary::Merge(const ClientLoad& client) {
    calls += client.m_calls.load(std::memory_order_relaxed);
    completed += client.m_completed.load(std::memory_order_relaxed);
    failed += client.m_failed.load(std::memory_order_relaxed);
    timedOut += client.m_timedOut.load(std::memory_order_relaxed);
    aborted += client.m_aborted.load(std::memory_order_relaxed);
    callbacks += client.m_callbacks;
    records += client.m_records;
    seconds = std::max(seconds, static_cast<double>(client.m_lastEndNs) / 1e9);
    sendSeconds = std::max(sendSeconds, static_cast<double>(client.m_lastSentNs) / 1e9);
    latency.Merge(client.m_latency);
    firstCallback.Merge(client.m_firstCallback);
    for (const auto& [code, count] : client.m_failuresByCode) {
        failuresByCode[code] += count;
    }
    for (const auto& [system, count] : client.m_failuresBySystem) {
        failuresBySystem[system] += count;
    }
    if (!client.m_rows.empty()) {
        const std::size_t middle = rows.size();
        rows.insert(rows.end(), client.m_rows.begin(), client.m_rows.end());
        std::inplace_merge(
            rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(middle), rows.end(),
            [](const CallRow& a, const CallRow& b) { return a.startNs < b.startNs; });
    }
}

double LoadSummary::PerSecond(std::uint64_t count) const noexcept {
    return seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
}

double LoadSummary::RateHeld() const noexcept {
    if (calls == 0) {
        return 0.0;
    }
    // N calls leave over N - 1 intervals; one more interval makes an exact schedule come out
    // at the rate asked.
    const double interval = rateAsked.has_value() && *rateAsked > 0 ? 1.0 / *rateAsked : 0.0;
    const double span = sendSeconds + interval;
    return span > 0 ? static_cast<double>(calls) / span : 0.0;
}

}  // namespace Host
}  // namespace Hmi
