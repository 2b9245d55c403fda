// Writing one message: filter by the module's level word, render, hand to the output.
#include <mutex>

#include "hmi/platform.h"
#include "hmi/trace_control.h"
#include "hmi/trace_library.h"
#include "trace_output.h"
#include "trace_render.h"
#include "trace_state.h"

int trace_engine_write(Tracing::TraceHandle handle, int /*reserved1*/, int /*reserved2*/,
                       std::uint32_t mask, const char* format, std::uint64_t /*reserved3*/,
                       std::uint8_t count, const TraceParam* params) {
    if (handle == nullptr) {
        return 1;
    }
    try {
        Tracing::TraceRecord record;
        {
            Tracing::Detail::TraceState& state = Tracing::Detail::TraceState::Instance();
            std::shared_lock<std::shared_mutex> lock(state.lock);
            const Tracing::Detail::EngineEntry* entry = state.FindEngineLocked(handle);
            if (entry == nullptr) {
                return 1;
            }
            const Tracing::Detail::ModuleState& module = *entry->module;
            // Callers test first; testing again here keeps unfiltered callers quiet too.
            if (!Tracing::MaskEnabled(module.level.load(std::memory_order_relaxed), mask)) {
                return 0;
            }
            record.subsystem = module.subsystem;
            record.module = module.name;
            if (mask > 7) {
                for (std::size_t i = 0; i < module.flags.size(); ++i) {
                    if (((mask >> (Tracing::Detail::kFirstFlagNumber + i)) & 1u) != 0) {
                        record.flagNames.push_back(module.flags[i]);
                    }
                }
            }
        }
        record.mask = mask;
        record.format = format != nullptr ? format : "";
        record.parameters = Tracing::Detail::RenderParameters(params, count);
        record.text = Tracing::Detail::Substitute(format, record.parameters);
        record.threadId = Hmi::Platform::CurrentThreadId();
        record.time = std::chrono::system_clock::now();
        Tracing::Detail::Emit(record);
        return 0;
    } catch (...) {
        // Tracing must never fail the caller's operation; out of memory or a failing sink only
        // loses this message.
        return 3;
    }
}
