#include "trace_output.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "trace_line.h"

namespace Tracing {

TraceSink::~TraceSink() = default;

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
        const std::string line = FormatTraceLine(record);
        // One lock around the whole line: lines of different threads never mix.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::FILE* out = m_file != nullptr ? m_file : stderr;
        std::fwrite(line.data(), 1, line.size(), out);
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

void Emit(const TraceRecord& record) {
    // The sink is kept alive by this copy even when it is replaced meanwhile.
    const std::shared_ptr<TraceSink> sink = TraceOutput::Instance().Current();
    sink->Write(record);
}

}  // namespace Detail

void SetTraceSink(std::shared_ptr<TraceSink> sink) {
    Detail::TraceOutput::Instance().Set(std::move(sink));
}

bool SetTraceFile(const std::string& path) {
    return Detail::TraceOutput::Instance().SetFile(path);
}

}  // namespace Tracing
