#include "trace_output.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "hmi/annotated_mutex.h"
#include "trace_line.h"

namespace Tracing {

TraceSink::~TraceSink() = default;

void TraceSink::WriteMessage(const TraceMessageView& message) {
    Write(MakeTraceRecord(message));
}

TraceRecord MakeTraceRecord(const TraceMessageView& message) {
    TraceRecord record;
    record.subsystem = std::string(message.subsystem);
    record.module = std::string(message.module);
    record.mask = message.mask;
    record.format = std::string(message.format);
    record.parameters.reserve(message.parameterCount);
    for (std::size_t i = 0; i < message.parameterCount; ++i) {
        record.parameters.emplace_back(message.parameters[i]);
    }
    record.text = std::string(message.text);
    record.threadId = message.threadId;
    record.time = message.time;
    record.flagNames.reserve(message.flagNameCount);
    for (std::size_t i = 0; i < message.flagNameCount; ++i) {
        record.flagNames.emplace_back(message.flagNames[i]);
    }
    return record;
}

namespace Detail {

namespace {

// Standard error or an appended file, one whole line per write.
class DefaultSink final : public TraceSink {
  public:
    DefaultSink() {
        if (const char* path = std::getenv("HMI_TRACE_FILE")) {
            if (path[0] != '\0' && !UseFile(path)) {
                std::fprintf(stderr, "HMI_TRACE_FILE ignored: cannot open \"%s\"\n", path);
            }
        }
    }
    ~DefaultSink() override { CloseFile(); }

    DefaultSink(const DefaultSink&) = delete;
    DefaultSink& operator=(const DefaultSink&) = delete;

    void Write(const TraceRecord& record) override {
        const std::vector<std::string_view> parameters(record.parameters.begin(),
                                                       record.parameters.end());
        const std::vector<std::string_view> flagNames(record.flagNames.begin(),
                                                      record.flagNames.end());
        TraceMessageView message;
        message.subsystem = record.subsystem;
        message.module = record.module;
        message.mask = record.mask;
        message.format = record.format;
        message.parameters = parameters.data();
        message.parameterCount = parameters.size();
        message.text = record.text;
        message.threadId = record.threadId;
        message.time = record.time;
        message.flagNames = flagNames.data();
        message.flagNameCount = flagNames.size();
        WriteMessage(message);
    }

    void WriteMessage(const TraceMessageView& message) override {
        LineText line;
        FormatTraceLine(message, line);
        const std::string_view text = line.View();
        // One lock around the whole line, written at once: lines of different threads never mix.
        Hmi::LockGuard lock(m_mutex);
        std::FILE* out = m_file != nullptr ? m_file : stderr;
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
    }

    // Empty path: standard error.
    bool UseFile(const std::string& path) {
        std::FILE* file = nullptr;
        if (!path.empty()) {
            file = std::fopen(path.c_str(), "a");
            if (file == nullptr) {
                return false;
            }
        }
        Hmi::LockGuard lock(m_mutex);
        CloseFile();
        m_file = file;
        return true;
    }

  private:
    void CloseFile() HMI_REQUIRES(m_mutex) {
        if (m_file != nullptr) {
            std::fclose(m_file);
            m_file = nullptr;
        }
    }

    Hmi::Mutex m_mutex;  // one line or one change of file at a time
    std::FILE* m_file HMI_GUARDED_BY(m_mutex) = nullptr;  // null: standard error
};

// The sink that messages go to. A message reaches it without a lock and without touching its
// reference count: writers count themselves in one of two counters, and a replacement waits
// until every writer that may still hold the old sink has left before it lets the sink go.
class TraceOutput {
  public:
    static TraceOutput& Instance() {
        // Never deleted, like the trace state: messages may be written during static destruction.
        static TraceOutput* const output = new TraceOutput();
        return *output;
    }

    void Write(const TraceMessageView& message) {
        const Writer writer(*this);
        m_sink.load()->WriteMessage(message);
    }

    void Set(std::shared_ptr<TraceSink> sink) {
        Hmi::LockGuard lock(m_mutex);
        std::shared_ptr<TraceSink> old = std::move(m_current);
        m_current = sink != nullptr ? std::move(sink) : m_default;
        m_sink.store(m_current.get());
        if (t_writing != 0) {
            // A sink that replaces the sink while it writes: this thread's own write still
            // holds the old one, so it is let go by the next replacement.
            m_retired.push_back(std::move(old));
            return;
        }
        // A writer counted in the counter in use before the flip may hold the old sink; one that
        // counts itself after it sees the new one. Twice, for the writers of both counters.
        for (int round = 0; round < 2; ++round) {
            const std::uint32_t previous = m_epoch.fetch_add(1) & 1u;
            while (m_writers[previous].load() != 0) {
                std::this_thread::yield();
            }
        }
        m_retired.clear();
    }

    bool SetFile(const std::string& path) {
        if (!m_default->UseFile(path)) {
            return false;
        }
        Set(nullptr);
        return true;
    }

  private:
    class Writer {
      public:
        explicit Writer(TraceOutput& output) noexcept
            : m_counter(output.m_writers[output.m_epoch.load() & 1u]) {
            m_counter.fetch_add(1);
            ++t_writing;
        }
        ~Writer() {
            --t_writing;
            m_counter.fetch_sub(1);
        }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

      private:
        std::atomic<std::size_t>& m_counter;
    };

    TraceOutput()
        : m_default(std::make_shared<DefaultSink>()),
          m_current(m_default),
          m_sink(m_current.get()) {}

    // Writes of this thread under way (a sink may write a message itself).
    static thread_local int t_writing;

    Hmi::Mutex m_mutex;  // one replacement at a time
    const std::shared_ptr<DefaultSink> m_default;
    // The owner of the sink in use; writers reach it through m_sink alone.
    std::shared_ptr<TraceSink> m_current HMI_GUARDED_BY(m_mutex);
    // Sinks replaced while their own write was under way, let go by the next replacement.
    std::vector<std::shared_ptr<TraceSink>> m_retired HMI_GUARDED_BY(m_mutex);
    std::atomic<TraceSink*> m_sink;
    std::atomic<std::uint32_t> m_epoch{0};
    std::atomic<std::size_t> m_writers[2] = {};
};

thread_local int TraceOutput::t_writing = 0;

}  // namespace

void Emit(const TraceMessageView& message) {
    TraceOutput::Instance().Write(message);
}

}  // namespace Detail

void SetTraceSink(std::shared_ptr<TraceSink> sink) {
    Detail::TraceOutput::Instance().Set(std::move(sink));
}

bool SetTraceFile(const std::string& path) {
    return Detail::TraceOutput::Instance().SetFile(path);
}

}  // namespace Tracing
