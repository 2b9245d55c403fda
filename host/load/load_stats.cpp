/*
 * Gathers the outcome of each call and condenses it into run totals. ClientLoad::Add updates one
 * client's own figures without a lock and hands finished seconds to the shared SeriesCollector,
 * while OrderedRows separately releases rows in start order. Both shared classes follow one rule:
 * the lowest position among the clients decides what is final, and a finished client moves to
 * kNoMore. Once the client threads have ended, LoadSummary::Merge adds up their figures, and
 * MergeRun joins whole runs.
 */
#include "host/load/load_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Hmi {
namespace Host {

namespace {

// Serves as a position in seconds and in nanoseconds alike: being the largest value, it drops out
// of the minimum while another client is still going.
constexpr std::uint64_t kNoMore = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kSecondNs = 1000000000;

}  // namespace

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

// Positions start at 0, so no second closes until every client has reported or is done.
SeriesCollector::SeriesCollector(std::size_t clients) : m_position(clients, 0) {}

void SeriesCollector::Add(std::size_t client, std::uint64_t t, const Counts& counts,
                          const std::vector<std::uint64_t>& latencies, std::uint64_t next) {
    LockGuard lock(m_mutex);
    std::unique_ptr<Open>& open = m_open[t];
    if (open == nullptr) {
        open = std::make_unique<Open>();
    }
    open->counts.calls += counts.calls;
    open->counts.completed += counts.completed;
    open->counts.failed += counts.failed;
    open->counts.timedOut += counts.timedOut;
    for (const std::uint64_t latency : latencies) {
        // The histogram takes one writer at a time; m_mutex ensures that, since several clients
        // feed the same second.
        open->latency.Record(latency);
    }
    // With positions 5, 3 and 7 the minimum is 3, so seconds 0 to 2 close.
    m_position[client] = next;
    CloseBefore(*std::min_element(m_position.begin(), m_position.end()));
}

void SeriesCollector::Done(std::size_t client) {
    LockGuard lock(m_mutex);
    m_position[client] = kNoMore;
    CloseBefore(*std::min_element(m_position.begin(), m_position.end()));
}

void SeriesCollector::AddNotSent(std::uint64_t t, std::uint64_t count) {
    LockGuard lock(m_mutex);
    // Goes straight to the closed points. CloseBefore adds to the same entry and leaves notSent
    // alone, so either may reach a second first.
    SeriesPoint& point = m_closed[t];
    point.t = t;
    point.notSent += count;
}

void SeriesCollector::CloseBefore(std::uint64_t t) {
    while (!m_open.empty() && m_open.begin()->first < t) {
        const auto first = m_open.begin();
        SeriesPoint& point = m_closed[first->first];
        const Open& open = *first->second;
        point.t = first->first;
        point.calls += open.counts.calls;
        point.completed += open.counts.completed;
        point.failed += open.counts.failed;
        point.timedOut += open.counts.timedOut;
        // Percentiles cannot be summed, so they are assigned where the counts are added. This
        // relies on a second being closed once, after its last call.
        point.p50Ns = open.latency.Percentile(50);
        point.p99Ns = open.latency.Percentile(99);
        point.maxNs = open.latency.Max();
        m_open.erase(first);
    }
}

std::vector<SeriesPoint> SeriesCollector::Points() {
    LockGuard lock(m_mutex);
    // Meant for when the clients are done: if a second is closed early, later calls of it replace
    // its percentiles.
    CloseBefore(kNoMore);
    std::vector<SeriesPoint> points;
    if (m_closed.empty()) {
        return points;
    }
    // Entries for seconds 0 and 3 give 4 points; 1 and 2 stay zero apart from t.
    points.resize(static_cast<std::size_t>(m_closed.rbegin()->first + 1));
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i].t = i;
    }
    for (const auto& [t, point] : m_closed) {
        points[static_cast<std::size_t>(t)] = point;
    }
    return points;
}

std::size_t SeriesCollector::OpenSeconds() {
    LockGuard lock(m_mutex);
    return m_open.size();
}

OrderedRows::OrderedRows(std::size_t clients) {
    for (std::size_t i = 0; i < clients; ++i) {
        m_clients.push_back(std::make_unique<Client>());
    }
}

void OrderedRows::Expect(std::size_t client, std::uint64_t startNs) noexcept {
    // Pairs with the acquire load in Take: whoever sees this start also finds the client's earlier
    // rows. The previous call's row therefore has to be added before this is called for the next.
    m_clients[client]->next.store(startNs, std::memory_order_release);
}

void OrderedRows::Add(std::size_t client, const CallRow& row) {
    Client& entry = *m_clients[client];
    LockGuard lock(entry.mutex);
    entry.rows.push_back(row);
}

void OrderedRows::Done(std::size_t client) noexcept {
    m_clients[client]->next.store(kNoMore, std::memory_order_release);
}

std::vector<CallRow> OrderedRows::Take() {
    // The bound first: a row added after it was read starts at it or later.
    std::uint64_t bound = kNoMore;
    for (const auto& client : m_clients) {
        bound = std::min(bound, client->next.load(std::memory_order_acquire));
    }
    // Were the rows collected before the bound, a client could add row 20 and move on to 90 in
    // between, and another client's row at 60 would leave ahead of it.
    for (const auto& client : m_clients) {
        LockGuard lock(client->mutex);
        m_held.insert(m_held.end(), client->rows.begin(), client->rows.end());
        client->rows.clear();
    }
    std::stable_sort(m_held.begin(), m_held.end(),
                     [](const CallRow& a, const CallRow& b) { return a.startNs < b.startNs; });
    // Rows at the bound leave too, as a later one can only tie with them: with bound 50, rows 20
    // and 50 go and 60 stays in m_held.
    const auto end = std::upper_bound(
        m_held.begin(), m_held.end(), bound,
        [](std::uint64_t value, const CallRow& row) { return value < row.startNs; });
    std::vector<CallRow> out(m_held.begin(), end);
    m_held.erase(m_held.begin(), end);
    return out;
}

std::size_t OrderedRows::Waiting() {
    // m_held has no lock, so this belongs on the thread that calls Take.
    std::size_t waiting = m_held.size();
    for (const auto& client : m_clients) {
        LockGuard lock(client->mutex);
        waiting += client->rows.size();
    }
    return waiting;
}

void ClientLoad::HandOverSecond(std::uint64_t next) {
    if (m_secondOpen && m_series != nullptr) {
        m_series->Add(m_client, m_second, m_secondCounts, m_secondLatencies, next);
    }
    m_secondOpen = false;
    m_secondCounts = SeriesCollector::Counts();
    m_secondLatencies.clear();
}

void ClientLoad::Add(const CallRow& row) {
    const std::uint64_t second = row.startNs / kSecondNs;
    if (m_secondOpen && second != m_second) {
        // Passing the new second also releases skipped ones: a client going from 2 to 5 no longer
        // holds back 2, 3 or 4.
        HandOverSecond(second);
    }
    if (!m_secondOpen) {
        m_secondOpen = true;
        m_second = second;
    }
    ++m_secondCounts.calls;
    // Kept as a plain list, so the collector's lock is taken once per second with calls and not
    // once per call.
    m_secondLatencies.push_back(row.latencyNs);

    m_callbacks += row.callbacks;
    m_records += row.records;
    m_lastSentNs = std::max(m_lastSentNs, row.sentNs);
    m_lastEndNs = std::max(m_lastEndNs, row.endNs);
    m_latency.Record(row.latencyNs);
    if (row.firstCallbackNs.has_value()) {
        m_firstCallback.Record(*row.firstCallbackNs);
    }
    switch (row.result) {
        case CallResult::Completed:
            m_succeeded.Record(row.latencyNs);
            ++m_secondCounts.completed;
            Bump(m_completed);
            break;
        case CallResult::Failed:
            ++m_failuresByCode[row.code];
            ++m_failuresBySystem[row.failedSystem];
            ++m_secondCounts.failed;
            Bump(m_failed);
            break;
        case CallResult::TimedOut:
            ++m_failuresByCode[kCallTimedOutCode];
            ++m_failuresBySystem[row.failedSystem];
            ++m_secondCounts.timedOut;
            Bump(m_timedOut);
            break;
    }
    // Last: a reader that sees the call counted sees its result counted too.
    Bump(m_calls);
}

void ClientLoad::Finish() {
    HandOverSecond(kNoMore);
    // Needed besides the hand-over: a client with no open second hands nothing over, and its old
    // position would keep the other clients' seconds open.
    if (m_series != nullptr) {
        m_series->Done(m_client);
    }
}

void LoadSummary::Merge(const ClientLoad& client) {
    calls += client.m_calls.load(std::memory_order_relaxed);
    completed += client.m_completed.load(std::memory_order_relaxed);
    failed += client.m_failed.load(std::memory_order_relaxed);
    timedOut += client.m_timedOut.load(std::memory_order_relaxed);
    aborted += client.m_aborted.load(std::memory_order_relaxed);
    notSent += client.m_notSent;
    callbacks += client.m_callbacks;
    records += client.m_records;
    // Clients run side by side, so the longest counts: four clients of 10 s each make 10 s, not
    // 40.
    seconds = std::max(seconds, static_cast<double>(client.m_lastEndNs) / 1e9);
    sendSeconds = std::max(sendSeconds, static_cast<double>(client.m_lastSentNs) / 1e9);
    latency.Merge(client.m_latency);
    succeeded.Merge(client.m_succeeded);
    firstCallback.Merge(client.m_firstCallback);
    for (const auto& [code, count] : client.m_failuresByCode) {
        failuresByCode[code] += count;
    }
    for (const auto& [system, count] : client.m_failuresBySystem) {
        failuresBySystem[system] += count;
    }
}

void LoadSummary::MergeRun(const LoadSummary& other) {
    // Both ends are worked out before seconds and measuredStartUnix change: 10 s from 100 and 12 s
    // from 103 end at 115 and span 15 s. Both runs need their start set, as a 0 would count as the
    // earliest.
    const double start = std::min(measuredStartUnix, other.measuredStartUnix);
    const double end =
        std::max(measuredStartUnix + seconds, other.measuredStartUnix + other.seconds);
    // The series by wall-clock second, then again from the earliest.
    std::map<long long, SeriesPoint> byWallClock;
    const auto add = [&byWallClock](const LoadSummary& run) {
        for (const SeriesPoint& point : run.series) {
            // A run begun at 100.7 files its second 0 under 100, one begun at 102.2 under 102,
            // which becomes second 2 of the merged series.
            const long long key =
                std::llround(std::floor(run.measuredStartUnix + static_cast<double>(point.t)));
            SeriesPoint& merged = byWallClock[key];
            merged.calls += point.calls;
            merged.completed += point.completed;
            merged.failed += point.failed;
            merged.timedOut += point.timedOut;
            merged.notSent += point.notSent;
            merged.p50Ns = std::max(merged.p50Ns, point.p50Ns);
            merged.p99Ns = std::max(merged.p99Ns, point.p99Ns);
            merged.maxNs = std::max(merged.maxNs, point.maxNs);
        }
    };
    add(*this);
    add(other);
    series.clear();
    if (!byWallClock.empty()) {
        const long long from = byWallClock.begin()->first;
        series.resize(static_cast<std::size_t>(byWallClock.rbegin()->first - from + 1));
        for (std::size_t i = 0; i < series.size(); ++i) {
            series[i].t = i;
        }
        for (const auto& [key, point] : byWallClock) {
            const auto t = static_cast<std::size_t>(key - from);
            series[t] = point;
            // Points in the map carry no t of their own, so the copy above has reset it to 0.
            series[t].t = t;
        }
    }
    measuredStartUnix = start;
    // Has to come before calls, sendSeconds and rateAsked change below, as RateHeld computes from
    // them.
    const double heldBefore = RateHeld();
    calls += other.calls;
    completed += other.completed;
    failed += other.failed;
    timedOut += other.timedOut;
    aborted += other.aborted;
    notSent += other.notSent;
    callbacks += other.callbacks;
    records += other.records;
    seconds = std::max(0.0, end - start);
    sendSeconds = std::max(sendSeconds, other.sendSeconds);
    if (rateAsked.has_value() || other.rateAsked.has_value()) {
        rateHeld = heldBefore + other.RateHeld();
        rateAsked = rateAsked.value_or(0.0) + other.rateAsked.value_or(0.0);
    }
    latency.Merge(other.latency);
    succeeded.Merge(other.succeeded);
    firstCallback.Merge(other.firstCallback);
    for (const auto& [code, count] : other.failuresByCode) {
        failuresByCode[code] += count;
    }
    for (const auto& [system, count] : other.failuresBySystem) {
        failuresBySystem[system] += count;
    }
}

double LoadSummary::PerSecond(std::uint64_t count) const noexcept {
    return seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
}

double LoadSummary::RateHeld() const noexcept {
    if (rateHeld.has_value()) {
        return *rateHeld;
    }
    if (calls == 0) {
        return 0.0;
    }
    // N calls leave over N - 1 intervals; one more interval makes an exact schedule come out
    // at the rate asked.
    const double interval = rateAsked.has_value() && *rateAsked > 0 ? 1.0 / *rateAsked : 0.0;
    // For 100 calls at 10 per second the last leaves at 9.9 s; 0.1 s more makes 10 s and a rate of
    // 10. Without a rate asked no interval is added, and a span of 0 gives 0.
    const double span = sendSeconds + interval;
    return span > 0 ? static_cast<double>(calls) / span : 0.0;
}

double LoadSummary::ErrorPercent() const noexcept {
    // Calls never sent are in neither figure: 3 failed and 2 timed out of 200 make 2.5.
    return calls == 0 ? 0.0
                      : 100.0 * static_cast<double>(failed + timedOut) / static_cast<double>(calls);
}

}  // namespace Host
}  // namespace Hmi
