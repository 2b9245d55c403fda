/*
 * Keeps one process-wide record of lines behind a mutex: a map counts the repeats and a vector
 * holds the order of first appearance. Say prints a new line at once and afterwards only raises
 * its count; Flush reports in that order and empties both containers together.
 */
#include "host/text/repeated_lines.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace Hmi {
namespace Host {
namespace RepeatedLines {

namespace {

struct Said {
    std::mutex mutex;
    std::map<std::string, std::uint64_t> repeats;  // by line
    std::vector<std::string> order;                // as first said
};

Said& Lines() {
    static Said* const said = new Said();  // never destroyed: threads may still say a line
    return *said;
}

}  // namespace

void Say(const std::string& line) {
    Said& said = Lines();
    std::lock_guard<std::mutex> lock(said.mutex);
    const auto found = said.repeats.find(line);
    if (found != said.repeats.end()) {
        ++found->second;
        return;
    }
    // Counts repeats, not sayings: a line said three times ends at 2, and one said once stays at
    // 0, which Flush skips.
    said.repeats.emplace(line, 0);
    said.order.push_back(line);
    std::fprintf(stderr, "hmi-host: %s\n", line.c_str());
}

void Flush() {
    Said& said = Lines();
    std::lock_guard<std::mutex> lock(said.mutex);
    for (const std::string& line : said.order) {
        const std::uint64_t repeats = said.repeats[line];
        if (repeats != 0) {
            std::fprintf(stderr, "hmi-host: %s (repeated %s time%s)\n", line.c_str(),
                         GroupedCount(repeats).c_str(), repeats == 1 ? "" : "s");
        }
    }
    said.repeats.clear();
    said.order.clear();
}

std::string GroupedCount(std::uint64_t count) {
    std::string digits = std::to_string(count);
    // Goes from right to left so that an inserted space does not shift the places still to come:
    // 1234567 gets one at 4, then at 1, giving "1 234 567".
    for (std::size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, " ");
    }
    return digits;
}

}  // namespace RepeatedLines
}  // namespace Host
}  // namespace Hmi
