/*
 * Gathers typed parameters in a fixed array and passes them with the format to the trace engine.
 * Write leaves them in place; Clear or the destructor releases them.
 */
#include "tracing/trace_message.h"

namespace Hmi {

TraceMessage::TraceMessage(const char* format) noexcept : m_format(format) {}

TraceMessage::~TraceMessage() {
    Clear();
}

// `value` must match `kind`: texts pass the character pointer itself, numbers the address of Add's
// own argument, which is gone once Add returns.
TraceMessage& TraceMessage::AddParameter(int kind, const void* value) {
    if (m_count < kTraceMaxParams) {
        trace_param_init(&m_params[m_count], kind, value);
        ++m_count;
    }
    return *this;
}

TraceMessage& TraceMessage::Add(const char* text) {
    return AddParameter(TPK_TEXT, text);
}

TraceMessage& TraceMessage::Add(ConstText text) {
    return AddParameter(TPK_CONST_TEXT, text.text);
}

TraceMessage& TraceMessage::Add(std::int32_t value) {
    return AddParameter(TPK_INT32, &value);
}

TraceMessage& TraceMessage::Add(std::uint32_t value) {
    return AddParameter(TPK_UINT32, &value);
}

TraceMessage& TraceMessage::Add(std::uint64_t value) {
    return AddParameter(TPK_UINT64, &value);
}

void TraceMessage::Write(const Tracing::TraceEngine& engine, std::uint32_t mask) {
    trace_engine_write(engine.m_handle, 0, 0, mask, m_format, m_reserved, m_count, m_params);
}

void TraceMessage::Clear() noexcept {
    for (char*& owned : m_ownedTexts) {
        if (owned != nullptr) {
            trace_free(owned);
            owned = nullptr;
        }
    }
    // Only the first m_count slots were initialised, so only those are cleared. Zeroing the count
    // makes a second Clear harmless and lets refilling start at slot 0.
    if (m_count != 0) {
        trace_param_clear(m_params, m_count);
        m_count = 0;
    }
}

}  // namespace Hmi
