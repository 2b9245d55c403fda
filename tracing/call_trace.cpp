/*
 * Builds the text of a call trace item by item and writes it as one finished message. The
 * constructor decides from two flags whether to trace and how verbosely, and creates the stream
 * only then. Title, Argument and Write dereference that stream unchecked, so they may be called
 * only when Enabled() is true.
 */
#include "tracing/call_trace.h"

#include <string>

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/traceable.h"
#include "tracing/trace_gate.h"

namespace Hmi {

CallTrace::CallTrace(const Tracing::TraceEngine& engine, std::uint8_t fullFlag,
                     std::uint8_t shortFlag) noexcept
    : m_engine(engine),
      m_mask(TraceFlagPairMask(fullFlag, shortFlag)),
      m_enabled(false),
      m_verbosity(TV_SHORT) {
    // Read once, so both tests below see the same word. With flags 6 (full) and 7 (short) the mask
    // is 197; a word of 131 gives 129, so tracing is on, but against the full mask 69 it gives 1,
    // so verbosity stays short.
    const std::uint32_t word = engine.Level();
    m_enabled = (word & m_mask) > 15u;
    if (m_enabled) {
        if ((word & TraceFlagMask(fullFlag)) > 15u) {
            m_verbosity = TV_FULL;
        }
        m_stream.emplace(m_verbosity);
    }
}

CallTrace& CallTrace::Title(const char* prefix, const char* operation) {
    *m_stream << BeginItem << prefix << operation << EndItem;
    return *this;
}

CallTrace& CallTrace::Argument(const char* name, const char* text) {
    *m_stream << BeginItem << name << NameValueSeparator << text << EndItem;
    return *this;
}

CallTrace& CallTrace::Argument(const char* name, const CharString& text) {
    *m_stream << BeginItem << name << NameValueSeparator << text << EndItem;
    return *this;
}

CallTrace& CallTrace::Argument(const char* name, std::uint32_t value) {
    *m_stream << BeginItem << name << NameValueSeparator << value << EndItem;
    return *this;
}

CallTrace& CallTrace::Argument(const char* name, IHmiUnknown* object) {
    *m_stream << BeginItem << name << NameValueSeparator;
    TraceInterfacePointer(*m_stream, object);
    *m_stream << EndItem;
    return *this;
}

void CallTrace::Write() {
    std::string text;
    m_stream->getMessage(text);
    trace_engine_write(m_engine.m_handle, 0, 0, m_mask, text.c_str(), 0, 0, nullptr);
}

void TraceInterfacePointer(TraceParameterStream& stream, IHmiUnknown* object) {
    IHmiUnknown* raw = nullptr;
    // A successful query yields a reference, which the Release below gives back. A null object
    // skips the query and is printed as a pointer.
    if (object != nullptr && HmiSucceeded(object->QueryInterface(IID_ITraceable, &raw)) &&
        raw != nullptr) {
        auto* traceable = static_cast<ITraceable*>(raw);
        traceable->Trace(stream);
        traceable->Release();
        return;
    }
    stream << static_cast<const void*>(object);
}

}  // namespace Hmi
