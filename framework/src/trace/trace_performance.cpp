/*
 * Times the life of an object and writes the result as trace messages when it is destroyed. The
 * constructor reads the engine's level and starts the clock if one of the two flags is on. The
 * destructor reads the level again and passes each message that is due to WriteTiming, which fills
 * parameter slots, writes and clears them.
 */
#include "hmi/trace_performance.h"

#include "hmi/trace_control.h"

namespace Hmi {

namespace {

// The third slot holds finalText or, without one, the threshold; the format must use %3 to match.
// Slots copy their values, so pointers to locals are enough here.
void WriteTiming(const Tracing::TraceEngine& engine, unsigned char flag, const char* format,
                 const char* name, std::uint64_t micros, const char* finalText,
                 const std::uint64_t* threshold) {
    TraceParam params[3];
    std::uint8_t count = 0;
    trace_param_init(&params[count++], TPK_TEXT, name);
    trace_param_init(&params[count++], TPK_UINT64, &micros);
    if (finalText != nullptr) {
        trace_param_init(&params[count++], TPK_TEXT, finalText);
    } else if (threshold != nullptr) {
        trace_param_init(&params[count++], TPK_UINT64, threshold);
    }
    trace_engine_write(engine.m_handle, 0, 0, Tracing::FlagMask(flag), format, 0, count, params);
    // Releases the text copies made by trace_param_init, so it has to follow the write that reads
    // them.
    trace_param_clear(params, count);
}

}  // namespace

TracePerformance::TracePerformance(Tracing::TraceEngine& engine, unsigned char firstFlag,
                                   unsigned char secondFlag, const char* name, TraceKind kind,
                                   const char* finalText)
    : m_engine(engine),
      m_firstFlag(firstFlag),
      m_secondFlag(secondFlag),
      m_name(name),
      m_kind(kind),
      m_finalText(finalText),
      m_measuring(false) {
    // A flag switched on after this point gives no message if both were off here, because there is
    // no start time. The name and final text are kept as pointers and must outlive the object.
    const std::uint32_t word = engine.Level();
    m_measuring = Tracing::FlagEnabled(word, firstFlag) || Tracing::FlagEnabled(word, secondFlag);
    if (m_measuring) {
        m_start = std::chrono::steady_clock::now();
    }
}

TracePerformance::~TracePerformance() {
    if (!m_measuring) {
        return;
    }
    try {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - m_start);
        const std::uint64_t micros =
            elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
        // Read afresh, so a flag switched off during the measurement silences its message.
        const std::uint32_t word = m_engine.Level();
        if (Tracing::FlagEnabled(word, m_firstFlag)) {
            WriteTiming(m_engine, m_firstFlag,
                        m_finalText != nullptr ? "%1 took %2 us %3" : "%1 took %2 us", m_name,
                        micros, m_finalText, nullptr);
        }
        if (m_kind == TK_CLIENT_CALL && Tracing::FlagEnabled(word, m_secondFlag)) {
            const auto threshold =
                static_cast<std::uint64_t>(Tracing::CallbackDurationThreshold().count());
            // Strictly longer: with a threshold of 500, 500 us writes nothing and 501 us writes
            // the message. Both messages can appear for one call.
            if (micros > threshold) {
                WriteTiming(m_engine, m_secondFlag,
                            "%1 took %2 us, longer than the callback threshold of %3 us", m_name,
                            micros, nullptr, &threshold);
            }
        }
    } catch (...) {
        // Nothing may leave a destructor; the timing message is lost.
    }
}

}  // namespace Hmi
