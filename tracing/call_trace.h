// CallTrace: the trace of a call into or out of the module, gated by a pair of flags (Full and
// Short): written when either is on, with full verbosity when the Full flag is on.
//
//   CallTrace trace(engine, settings.GetFlag(PTF_CallFull), settings.GetFlag(PTF_CallShort));
//   if (trace.Enabled()) {
//       trace.Title("Call to ", "Hmi::TamHierarchyProxy::GetHierarchies").Argument("reply", reply);
//       trace.Write();
//   }
#pragma once

#include <cstdint>
#include <optional>

#include "hmi/char_string.h"
#include "hmi/trace_library.h"
#include "hmi/trace_parameter_stream.h"
#include "hmi/unknown.h"

namespace Hmi {

class CallTrace {
  public:
    CallTrace(const Tracing::TraceEngine& engine, std::uint8_t fullFlag,
              std::uint8_t shortFlag) noexcept;

    bool Enabled() const noexcept { return m_enabled; }
    TraceVerbosity Verbosity() const noexcept { return m_verbosity; }

    // The first item: `prefix` ("Call to ", "Callback to ") and the qualified operation name.
    CallTrace& Title(const char* prefix, const char* operation);
    CallTrace& Argument(const char* name, const char* text);
    CallTrace& Argument(const char* name, const CharString& text);
    CallTrace& Argument(const char* name, std::uint32_t value);
    // An interface pointer prints itself when it is ITraceable, else as its address.
    CallTrace& Argument(const char* name, IHmiUnknown* object);

    // Writes the text as a message without parameters under the pair's mask.
    void Write();

  private:
    const Tracing::TraceEngine& m_engine;
    std::uint32_t m_mask;
    bool m_enabled;
    TraceVerbosity m_verbosity;
    // Built only when the trace will be written: a disabled trace allocates nothing.
    std::optional<TraceParameterStream> m_stream;
};

// Writes an interface pointer into a trace stream (see CallTrace::Argument).
void TraceInterfacePointer(TraceParameterStream& stream, IHmiUnknown* object);

}  // namespace Hmi
