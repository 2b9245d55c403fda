/*
 * Turns limits such as "p99>5ms" into Threshold values and checks them against the summary of a
 * load run. ParseThreshold splits the text at its comparison sign, reads number and unit, and
 * accepts only pairs of metric and unit that Evaluate can work out. Evaluate brings the measured
 * value into the unit of the limit, so both sides compare directly. It does not validate its
 * threshold again and relies on one that ParseThreshold accepted. Both find latency metrics
 * through the same table.
 */
#include "host/load/load_thresholds.h"

#include <cctype>
#include <cstdlib>

namespace Hmi {
namespace Host {

namespace {

struct LatencyMetric {
    const char* name;
    double percent;  // < 0: min, mean, max
};
// The negative entries are markers, not percentiles: Evaluate tests them for equality with -1, -2
// and -3, so a marker changed here has to change there too. A further percentile needs a row here
// and its name in ParseThreshold's error text.
constexpr LatencyMetric kLatencies[] = {{"min", -1},     {"mean", -2},     {"max", -3},
                                        {"p50", 50},     {"p90", 90},      {"p99", 99},
                                        {"p99.9", 99.9}, {"p99.99", 99.99}};
constexpr const char* kCounts[] = {"errors", "timeouts", "notSent", "calls", "rate"};

const LatencyMetric* FindLatency(const std::string& name) {
    for (const LatencyMetric& metric : kLatencies) {
        if (name == metric.name) {
            return &metric;
        }
    }
    return nullptr;
}

bool IsCount(const std::string& name) {
    for (const char* count : kCounts) {
        if (name == count) {
            return true;
        }
    }
    return false;
}

// The divisor that takes nanoseconds to `unit`: 5,000,000 ns / 1e6 is 5 for "ms". Any other text
// falls through to seconds, which works because ParseThreshold lets only four latency units pass.
double NanosecondsPer(const std::string& unit) {
    if (unit == "ns") {
        return 1;
    }
    if (unit == "us") {
        return 1e3;
    }
    if (unit == "ms") {
        return 1e6;
    }
    return 1e9;
}

}  // namespace

bool ParseThreshold(const std::string& text, Threshold& threshold, std::string& error) {
    std::string compact;
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            compact += c;
        }
    }
    const std::size_t op = compact.find_first_of("<>");
    const auto fail = [&](const std::string& why) {
        error = "\"" + text + "\": " + why;
        return false;
    };
    if (op == std::string::npos || op == 0) {
        return fail("not METRIC>VALUE or METRIC<VALUE (for example p99>5ms, errors>0.1%)");
    }
    // Cleared so that nothing from an earlier parse stays behind. From here on a failure leaves
    // the caller's threshold partly filled, so its content counts only when true is returned.
    threshold = Threshold();
    threshold.expression = text;
    threshold.metric = compact.substr(0, op);
    std::size_t valueAt = op + 1;
    const bool orEqual = valueAt < compact.size() && compact[valueAt] == '=';
    if (orEqual) {
        ++valueAt;
    }
    threshold.compare = compact[op] == '>'
                            ? (orEqual ? Threshold::Compare::AtLeast : Threshold::Compare::Above)
                            : (orEqual ? Threshold::Compare::AtMost : Threshold::Compare::Below);
    const std::string value = compact.substr(valueAt);
    std::size_t numberEnd = 0;
    // Takes digits and dots alone, so a sign or an exponent is not part of the number: "-5" leaves
    // it empty, and "1e3ms" gives 1 with the unit "e3ms", which the unit checks below refuse.
    while (
        numberEnd < value.size() &&
        (std::isdigit(static_cast<unsigned char>(value[numberEnd])) || value[numberEnd] == '.')) {
        ++numberEnd;
    }
    const std::string number = value.substr(0, numberEnd);
    threshold.unit = value.substr(numberEnd);
    if (number.empty() || number.find('.') != number.rfind('.') || number == ".") {
        return fail("the value is not a number");
    }
    threshold.limit = std::strtod(number.c_str(), nullptr);
    const LatencyMetric* latency = FindLatency(threshold.metric);
    if (latency != nullptr) {
        if (threshold.unit != "ns" && threshold.unit != "us" && threshold.unit != "ms" &&
            threshold.unit != "s") {
            return fail("a latency needs its unit: ns, us, ms or s");
        }
        return true;
    }
    if (!IsCount(threshold.metric)) {
        return fail("unknown metric \"" + threshold.metric +
                    "\"; one of min, mean, p50, p90, p99, p99.9, p99.99, max, errors, timeouts, "
                    "notSent, calls, rate");
    }
    const bool share = threshold.metric == "errors" || threshold.metric == "timeouts" ||
                       threshold.metric == "notSent";
    // A percentage needs a total to divide by, which Evaluate has for the three share metrics:
    // "errors>0.1%" passes, "calls>5%" does not.
    if (!threshold.unit.empty() && !(share && threshold.unit == "%")) {
        return fail(share ? "a count, or a share with %" : "a plain number, without a unit");
    }
    return true;
}

ThresholdVerdict Evaluate(const Threshold& threshold, const LoadSummary& load) {
    ThresholdVerdict verdict;
    verdict.expression = threshold.expression;
    double value = 0;
    if (const LatencyMetric* latency = FindLatency(threshold.metric)) {
        double nanoseconds = 0;
        if (latency->percent == -1) {
            nanoseconds = static_cast<double>(load.latency.Min());
        } else if (latency->percent == -2) {
            nanoseconds = load.latency.Mean();
        } else if (latency->percent == -3) {
            nanoseconds = static_cast<double>(load.latency.Max());
        } else {
            nanoseconds = static_cast<double>(load.latency.Percentile(latency->percent));
        }
        value = nanoseconds / NanosecondsPer(threshold.unit);
    } else if (threshold.metric == "calls") {
        value = static_cast<double>(load.calls);
    } else if (threshold.metric == "rate") {
        value = load.PerSecond(load.calls);
    } else {
        std::uint64_t count = load.notSent;
        std::uint64_t of = load.calls + load.notSent;  // the calls that were due
        if (threshold.metric == "errors") {
            count = load.failed + load.timedOut;
            of = load.calls;
        } else if (threshold.metric == "timeouts") {
            count = load.timedOut;
            of = load.calls;
        }
        // With 1000 calls, 1 failed and 1 timed out, "errors" is 2, or 100 * 2 / 1000 = 0.2 with
        // "%". A total of zero gives 0 instead of a division by zero.
        value = threshold.unit == "%"
                    ? (of == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(of))
                    : static_cast<double>(count);
    }
    verdict.value = value;
    switch (threshold.compare) {
        case Threshold::Compare::Above:
            verdict.breached = value > threshold.limit;
            break;
        case Threshold::Compare::AtLeast:
            verdict.breached = value >= threshold.limit;
            break;
        case Threshold::Compare::Below:
            verdict.breached = value < threshold.limit;
            break;
        case Threshold::Compare::AtMost:
            verdict.breached = value <= threshold.limit;
            break;
    }
    return verdict;
}

}  // namespace Host
}  // namespace Hmi
