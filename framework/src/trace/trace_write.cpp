// Writing one message: filter by the module's level word, render on the stack, hand to the
// output. Nothing is allocated for a message of ordinary length.
#include <array>
#include <new>
#include <string>
#include <string_view>

#include "hmi/platform.h"
#include "hmi/trace_control.h"
#include "hmi/trace_library.h"
#include "trace_output.h"
#include "trace_render.h"
#include "trace_state.h"

namespace {

constexpr std::size_t kFlagCount =
    Tracing::Detail::kLastFlagNumber - Tracing::Detail::kFirstFlagNumber + 1;

// Views on the names of the flags in a message's mask, only as many as it has: the names
// themselves stay where the module keeps them.
class FlagNames {
  public:
    FlagNames() noexcept {}  // NOLINT(modernize-use-equals-default): leaves the views unbuilt
    void Add(const std::string& name) noexcept {
        new (&m_views.names[m_count++]) std::string_view(name);
    }
    const std::string_view* Views() const noexcept { return m_views.names; }
    std::size_t Count() const noexcept { return m_count; }

  private:
    union Storage {
        Storage() noexcept {}  // NOLINT(modernize-use-equals-default): nothing built yet
        std::string_view names[kFlagCount];
    };
    Storage m_views;
    std::size_t m_count = 0;
};

}  // namespace

int trace_engine_write(Tracing::TraceHandle handle, int /*reserved1*/, int /*reserved2*/,
                       std::uint32_t mask, const char* format, std::uint64_t /*reserved3*/,
                       std::uint8_t count, const TraceParam* params) {
    if (handle == nullptr) {
        return 1;
    }
    try {
        std::string_view subsystem;
        std::string_view module;
        FlagNames flags;
        Tracing::Detail::TraceState& state = Tracing::Detail::TraceState::Instance();
        const std::uintptr_t number = Tracing::Detail::HandleNumber(handle);
        if (mask <= 7 && number < Tracing::Detail::TraceState::kUnlockedHandles) {
            // A level message needs no flag names: the module alone, without the lock.
            const Tracing::Detail::ModuleState* moduleState =
                state.unlockedModules[number].load(std::memory_order_acquire);
            if (moduleState == nullptr) {
                return 1;
            }
            if (!Tracing::MaskEnabled(moduleState->level.load(std::memory_order_relaxed), mask)) {
                return 0;
            }
            subsystem = moduleState->subsystem;
            module = moduleState->name;
        } else {
            Hmi::SharedLockGuard lock(state.lock);
            const Tracing::Detail::EngineEntry* entry = state.FindEngineLocked(handle);
            if (entry == nullptr) {
                return 1;
            }
            const Tracing::Detail::ModuleState& moduleState = *entry->module;
            // Callers test first; testing again here keeps unfiltered callers quiet too.
            if (!Tracing::MaskEnabled(moduleState.level.load(std::memory_order_relaxed), mask)) {
                return 0;
            }
            // A module's names never change and the module is never freed.
            subsystem = moduleState.subsystem;
            module = moduleState.name;
            if (mask > 7) {
                for (std::size_t i = 0; i < moduleState.flags.size() && i < kFlagCount; ++i) {
                    if (((mask >> (Tracing::Detail::kFirstFlagNumber + i)) & 1u) != 0) {
                        flags.Add(moduleState.flags[i]);
                    }
                }
            }
        }
        Tracing::Detail::RenderedParameters parameters;
        Tracing::Detail::RenderParameters(params, count, parameters);
        Tracing::Detail::MessageText text;
        Tracing::Detail::Substitute(format, parameters.Texts(), parameters.count, text);
        const Tracing::TraceMessageView message{subsystem,
                                                module,
                                                mask,
                                                format != nullptr ? format : "",
                                                parameters.Texts(),
                                                parameters.count,
                                                text.View(),
                                                Hmi::Platform::CurrentThreadId(),
                                                std::chrono::system_clock::now(),
                                                flags.Views(),
                                                flags.Count()};
        Tracing::Detail::Emit(message);
        return 0;
    } catch (...) {
        // Tracing must never fail the caller's operation; out of memory or a failing sink only
        // loses this message.
        return 3;
    }
}
