// Thresholds a run must stay within, for CI: "p99>5ms", "errors>0.1%", "rate<900". Each names
// what fails the run: a breached threshold is one whose comparison holds.
#pragma once

#include <string>
#include <vector>

#include "host/load/load_stats.h"

namespace Hmi {
namespace Host {

struct Threshold {
    enum class Compare { Above, AtLeast, Below, AtMost };
    std::string expression;  // as given
    std::string metric;  // min, mean, p50 ... p99.99, max, errors, timeouts, notSent, calls, rate
    Compare compare = Compare::Above;
    double limit = 0;  // in the expression's unit
    std::string unit;  // "ns", "us", "ms", "s" for latencies; "%" for a share; "" for a count
};

struct ThresholdVerdict {
    std::string expression;
    double value = 0;  // what the run measured, in the expression's unit
    bool breached = false;
};

// METRIC OP NUMBER[UNIT]; OP one of > >= < <=. Latencies (of every call) need a unit; errors,
// timeouts and notSent are counts, or shares with "%"; calls is a count, rate calls per second
// over the measured time. False with `error` saying what is wrong.
bool ParseThreshold(const std::string& text, Threshold& threshold, std::string& error);

ThresholdVerdict Evaluate(const Threshold& threshold, const LoadSummary& load);

}  // namespace Host
}  // namespace Hmi
