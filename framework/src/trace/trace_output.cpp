#include "trace_output.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
        std::lock_guard<std::mutex> lock(m_mutex);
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
        std::lock_guard<std::mutex> lock(m_mutex);
        CloseFile();
        m_file = file;
        return true;
    }

  private:
    void CloseFile() {
        if (m_file != nullptr) {
            std::fclose(m_file);
            m_file = nullptr;
        }
    }

    std::mutex m_mutex;
    std::FILE* m_file = nullptr;
};

class TraceOutput {
  public:
    static TraceOutput& Instance() {
        // Never deleted, like the trace state: messages may be written during static destruction.
        static TraceOutput* const output = new TraceOutput();
        return *output;
    }

    std::shared_ptr<TraceSink> Current() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }

    void Set(std::shared_ptr<TraceSink> sink) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_current = sink != nullptr ? std::move(sink) : m_default;
    }

    bool SetFile(const std::string& path) {
        if (!m_default->UseFile(path)) {
            return false;
        }
        Set(nullptr);
        return true;
    }

  private:
    TraceOutput() : m_default(std::make_shared<DefaultSink>()), m_current(m_default) {}

    std::mutex m_mutex;
    const std::shared_ptr<DefaultSink> m_default;
    std::shared_ptr<TraceSink> m_current;
};

}  // namespace

void Emit(const TraceMessageView& message) {
    // The sink is kept alive by this copy even when it is replaced meanwhile.
    const std::shared_ptr<TraceSink> sink = TraceOutput::Instance().Current();
    sink->WriteMessage(message);
}

}  // namespace Detail

void SetTraceSink(std::shared_ptr<TraceSink> sink) {
    Detail::TraceOutput::Instance().Set(std::move(sink));
}

bool SetTraceFile(const std::string& path) {
    return Detail::TraceOutput::Instance().SetFile(path);
}

}  // namespace Tracing
