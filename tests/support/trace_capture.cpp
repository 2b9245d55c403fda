/*
 * Collects trace records from running code in a list that tests can query. The constructor
 * installs a Recorder as the trace sink, Write appends to it on whichever thread is tracing, and
 * the destructor detaches it and restores two saved settings. Queries take the Recorder's mutex
 * and hand back copies, counts or yes/no answers, so no result refers into the live list. The text
 * and mask queries only build a predicate; countIf, findIf and waitForIf do the locking and
 * scanning.
 */
#include "trace_capture.h"

#include <algorithm>

namespace Hmi {
namespace Testing {

// The sink itself, shared with the trace library so that a message being written while the
// capture ends still has somewhere to go.
class TraceCapture::Recorder final : public Tracing::TraceSink {
  public:
    void Write(const Tracing::TraceRecord& record) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(record);
        }
        // Notified after the lock is released, so a woken waitForIf need not block on it. The push
        // happened under the mutex, so a waiter cannot miss it between its check and its sleep.
        written.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable written;
    std::vector<Tracing::TraceRecord> records;
};

TraceCapture::TraceCapture()
    : m_recorder(std::make_shared<Recorder>()),
      m_threshold(Tracing::CallbackDurationThreshold()),
      m_moduleLimit(Tracing::SubsystemModuleLimit()) {
    // The threshold and module limit were already read in the initializer list, before this reset
    // can change them.
    Tracing::ResetAllTraceSettings();
    Tracing::SetTraceSink(m_recorder);
}

TraceCapture::~TraceCapture() {
    Tracing::SetTraceSink(nullptr);
    Tracing::ResetAllTraceSettings();
    // Restored after the reset, which would otherwise overwrite both values.
    Tracing::SetCallbackDurationThreshold(m_threshold);
    Tracing::SetSubsystemModuleLimit(m_moduleLimit);
}

std::vector<Tracing::TraceRecord> TraceCapture::records() const {
    std::lock_guard<std::mutex> lock(m_recorder->mutex);
    return m_recorder->records;
}

std::vector<std::string> TraceCapture::texts() const {
    std::lock_guard<std::mutex> lock(m_recorder->mutex);
    std::vector<std::string> texts;
    texts.reserve(m_recorder->records.size());
    for (const Tracing::TraceRecord& record : m_recorder->records) {
        texts.push_back(record.text);
    }
    return texts;
}

std::size_t TraceCapture::size() const {
    std::lock_guard<std::mutex> lock(m_recorder->mutex);
    return m_recorder->records.size();
}

bool TraceCapture::empty() const {
    return size() == 0;
}

void TraceCapture::clear() {
    std::lock_guard<std::mutex> lock(m_recorder->mutex);
    m_recorder->records.clear();
}

std::size_t TraceCapture::count(const std::string& text) const {
    return countIf([&](const Tracing::TraceRecord& record) { return record.text == text; });
}

bool TraceCapture::contains(const std::string& text) const {
    return count(text) > 0;
}

bool TraceCapture::containsSubstring(const std::string& part) const {
    // An empty `part` is found at position 0 of any text, so it matches once a single record
    // exists.
    return findIf([&](const Tracing::TraceRecord& record) {
               return record.text.find(part) != std::string::npos;
           })
        .has_value();
}

std::size_t TraceCapture::countAt(const std::string& module, std::uint32_t mask) const {
    return countIf([&](const Tracing::TraceRecord& record) {
        // Masks are compared whole: a record with mask 261 (TraceFlagMask(8), 256 plus 5) is not
        // counted for 256.
        return record.module == module && record.mask == mask;
    });
}

std::size_t TraceCapture::countAt(const std::string& module, std::uint32_t mask,
                                  const std::string& text) const {
    return countIf([&](const Tracing::TraceRecord& record) {
        return record.module == module && record.mask == mask && record.text == text;
    });
}

std::size_t TraceCapture::countFlagged(const std::string& flag, const std::string& text) const {
    return countIf([&](const Tracing::TraceRecord& record) {
        return record.text == text && std::find(record.flagNames.begin(), record.flagNames.end(),
                                                flag) != record.flagNames.end();
    });
}

std::size_t TraceCapture::countFormat(const std::string& format) const {
    return countIf([&](const Tracing::TraceRecord& record) { return record.format == format; });
}

// The predicate runs with the mutex held, and that mutex is not recursive, so it must not call
// back into this capture.
std::size_t TraceCapture::countIf(const Predicate& predicate) const {
    std::lock_guard<std::mutex> lock(m_recorder->mutex);
    return static_cast<std::size_t>(
        std::count_if(m_recorder->records.begin(), m_recorder->records.end(), predicate));
}

std::optional<Tracing::TraceRecord> TraceCapture::find(const std::string& text) const {
    return findIf([&](const Tracing::TraceRecord& record) { return record.text == text; });
}

std::optional<Tracing::TraceRecord> TraceCapture::findIf(const Predicate& predicate) const {
    std::lock_guard<std::mutex> lock(m_recorder->mutex);
    const auto found =
        std::find_if(m_recorder->records.begin(), m_recorder->records.end(), predicate);
    if (found == m_recorder->records.end()) {
        return std::nullopt;
    }
    // Copied under the lock, so the result outlives a later clear() or growth of the vector.
    return *found;
}

bool TraceCapture::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
    return waitForIf([&](const Tracing::TraceRecord& record) { return record.text == text; },
                     timeout);
}

bool TraceCapture::waitForIf(const Predicate& predicate, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_recorder->mutex);
    // The predicate is tested before sleeping, so an earlier record counts and a zero time-out is
    // a plain check. To wait for a repeat of a text, call clear() before triggering it.
    return m_recorder->written.wait_for(lock, timeout, [&] {
        return std::any_of(m_recorder->records.begin(), m_recorder->records.end(), predicate);
    });
}

}  // namespace Testing
}  // namespace Hmi
