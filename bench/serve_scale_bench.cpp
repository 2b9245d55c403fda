// What a serve process holds for its clients: threads and resident memory with one station and
// with many (each its own connection and stream, each having read once), with thousands of proxy
// ids on one stream, and the peak memory and time an oversized frame costs before it is refused.
// Figures of another process, read from /proc: not a timing loop, so not a Google Benchmark; it
// takes --smoke (fewer stations, a smaller frame) and --ratios=PATH as the others do, and
// --host=PATH to measure another build's hmi-host; --frame-mib=N sizes the frame and --serve=ARG
// (repeated) passes ARG to the serve that takes it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hmi/blob_serialization_helper.h"
#include "hmi/dyn_var.h"
#include "hmi/rpc.h"
#include "hmi/serializable.h"
#include "hmi/velo_identifier_var.h"
#include "host/remote/wire.h"
#include "host/settings/settings.h"
#include "remote_plant.grpc.pb.h"

namespace {

namespace fs = std::filesystem;
using Frames = grpc::ClientReaderWriter<hmi::remote::ClientFrame, hmi::remote::ServerFrame>;

// Returns the number that follows a field's name in /proc/PID/status. The colon in the prefix
// keeps a field from matching a longer name, and stoull skips the blanks and stops at the unit, so
// "VmRSS:   20480 kB" gives 20480. The result is 0 when the process or the field is not there.
std::size_t Status(int pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return static_cast<std::size_t>(std::stoull(line.substr(prefix.size())));
        }
    }
    return 0;
}
std::size_t Threads(int pid) {
    return Status(pid, "Threads");
}
// The kernel reports kB, so 20480 becomes 20.0.
double ResidentMb(int pid) {
    return static_cast<double>(Status(pid, "VmRSS")) / 1024.0;
}
// The high-water mark of resident memory. It does not fall when memory is given back, so a short
// spike can still be read after it has passed.
double PeakMb(int pid) {
    return static_cast<double>(Status(pid, "VmHWM")) / 1024.0;
}

// A serve child on a free loopback port.
class ServeChild {
  public:
    // Starts the program with its standard output on a pipe and takes the first line it prints as
    // its address. That read blocks until the line comes, so it also serves as the wait for the
    // serve to be up. On failure the address stays empty, which callers can test.
    ServeChild(const std::string& host, const fs::path& plant,
               const std::vector<std::string>& options) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<std::string> args = {host, "serve", "--quiet", "--config", plant.string()};
            args.insert(args.end(), options.begin(), options.end());
            // The pointers refer into the strings of args, which therefore must not change or go
            // away before execv. The list has to end with a null pointer.
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(host.c_str(), argv.data());
            // Reached only when execv failed. _Exit leaves without running exit handlers or
            // flushing the stdio buffers that the fork copied from the parent.
            std::_Exit(127);
        }
        ::close(out[1]);
        char c = 0;
        // Ends at the newline, or at end of file when the child exits without printing one. End of
        // file can only arrive because the parent closed its own write end just before.
        while (::read(out[0], &c, 1) == 1 && c != '\n') {
            m_address += c;
        }
        ::close(out[0]);
    }
    ~ServeChild() {
        // The guard matters: with the initial -1, kill would signal every process this user may
        // signal. waitpid then reaps the child, so no zombie stays behind while the next serve is
        // measured.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int Pid() const { return m_pid; }
    const std::string& Address() const { return m_address; }

  private:
    int m_pid = -1;
    std::string m_address;
};

// A connection of its own with one stream.
struct Station {
    explicit Station(const std::string& address) {
        grpc::ChannelArguments arguments;
        // Channels to the same address with the same arguments otherwise share one connection from
        // a global pool, and 200 stations would then be measured as a single connection.
        arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        // No limit on the sending side, so the oversized frame leaves this process and it is the
        // serve that has to refuse it.
        arguments.SetMaxSendMessageSize(-1);
        channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), arguments);
        stub = hmi::remote::RemotePlant::NewStub(channel);
        // Bounds every blocking read and write on the stream, so a serve that stops answering ends
        // the run with a failure instead of hanging it. The five minutes start when the station is
        // built.
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::minutes(5));
        frames = stub->Connect(&context);
    }
    // A read of system 1; true when its last part came with result 0.
    bool Read(std::uint32_t proxy, std::uint32_t callContext) {
        if (!frames->Write(ReadFrame(proxy, callContext))) {
            return false;
        }
        hmi::remote::ServerFrame frame;
        while (frames->Read(&frame)) {
            // Skips parts that are followed by more and answers to other calls. Context ids must
            // therefore differ between the calls of one stream.
            if (frame.has_answer() && frame.answer().context_id() == callContext &&
                frame.answer().more_follows() == 0) {
                return frame.answer().result() == 0;
            }
        }
        // The stream ended before the last part came.
        return false;
    }
    static hmi::remote::ClientFrame ReadFrame(std::uint32_t proxy, std::uint32_t callContext) {
        Hmi::RpcAddress address;
        Hmi::Uuid id;
        id.bytes[0] = 0x5A;
        // Spreads the proxy number over four bytes, lowest first, so each number gives a distinct
        // id: 2000 is 0x7D0 and becomes D0 07 00 00.
        for (int i = 0; i < 4; ++i) {
            id.bytes[12 + i] = static_cast<std::uint8_t>(proxy >> (8 * i));
        }
        address.ProxyId = Hmi::UuidVar(id);
        address.ServiceId = Hmi::UuidVar(Hmi::Host::DefaultServiceId());
        address.ContextId = callContext;
        address.TargetSystemId = 1;
        Hmi::DynVar keys;
        keys.append(Hmi::VeloIdentifierVar(1, 0, 0, 0, 0, 0));
        // The helper objects are given pointers to keys and keyList, so both must stay alive until
        // GetCBlob has written the blob.
        Hmi::SimpleSerializable<Hmi::Variable, Hmi::s_NameCVariant> keyList(&keys, true);
        Hmi::BlobSerializationHelper writer;
        writer.AddParameter(&keyList);
        Hmi::BlobVar parameters;
        writer.GetCBlob(parameters);
        hmi::remote::ClientFrame frame;
        Hmi::Host::Wire::FillCall(address, Hmi::RPC_OP_READ, 257, parameters, Hmi::BlobVar(),
                                  *frame.mutable_call());
        return frame;
    }
    // Closes the sending side, reads until the serve ends the stream, then calls Finish. Messages
    // still unread have to be drained first, as Finish may otherwise not return.
    void End() {
        frames->WritesDone();
        hmi::remote::ServerFrame frame;
        while (frames->Read(&frame)) {
        }
        frames->Finish();
    }

    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<hmi::remote::RemotePlant::Stub> stub;
    // The stream works on this context until it is finished. It is declared before frames, so it
    // is destroyed after it.
    grpc::ClientContext context;
    std::unique_ptr<Frames> frames;
};

struct Row {
    std::string what;
    std::string figure;
};

// Gives the serve time to finish starting or ending threads after the last answer, so the samples
// from /proc show a resting state.
void Settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

// Runs three measurements, each against a serve child of its own so that memory or threads left by
// one do not show in the next, and collects a row of text from each. A read that fails only sets a
// flag, so the table is still printed before the program exits with 1.
int main(int argc, char** argv) {
    bool smoke = false;
    std::string ratios;
    std::size_t frameMib = 0;
    std::vector<std::string> serveOptions;  // for the frame's serve
    // By default the hmi-host that lies in the same folder as this program.
    std::string host = (fs::path(argv[0]).parent_path() / HMI_HOST_PROGRAM_NAME).string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            smoke = true;
        } else if (arg.rfind("--ratios=", 0) == 0) {
            ratios = arg.substr(9);
        } else if (arg.rfind("--host=", 0) == 0) {
            host = arg.substr(7);
        } else if (arg.rfind("--frame-mib=", 0) == 0) {
            frameMib = std::stoul(arg.substr(12));
        } else if (arg.rfind("--serve=", 0) == 0) {
            serveOptions.push_back(arg.substr(8));
        }  // the rest are Google Benchmark flags meant for the other programs
    }
    const std::size_t stations = smoke ? 20 : 200;
    const std::uint32_t proxies = smoke ? 200 : 2000;
    // A size given on the command line wins over the smoke setting. 0 stands for "not given".
    const std::size_t frameMb = frameMib != 0 ? frameMib : smoke ? 16 : 1024;

    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char folderTemplate[] = "/tmp/serve-scale-bench-XXXXXX";
    if (::mkdtemp(folderTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = folderTemplate;
    const fs::path plant = folder / "plant.toml";
    {
        // The scope closes the file, and so flushes it, before a serve is started that reads it.
        std::ofstream file(plant);
        file << "[[system]]\nid = 1\npart_size = 2\n";
        for (int i = 1; i <= 3; ++i) {
            file << "[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, " << i << "]\nname = \"H" << i
                 << "\"\n";
        }
    }
    std::vector<Row> rows;
    bool failed = false;
    char text[256];

    {
        ServeChild serve(host, plant, {});
        if (serve.Address().empty()) {
            std::fprintf(stderr, "serve did not start: %s\n", host.c_str());
            return 1;
        }
        std::vector<std::unique_ptr<Station>> all;
        all.push_back(std::make_unique<Station>(serve.Address()));
        failed |= !all.back()->Read(1, 1);
        Settle();
        // The baseline already includes one connection that has read once, so the later difference
        // covers only the added stations.
        const std::size_t threadsOne = Threads(serve.Pid());
        const double memoryOne = ResidentMb(serve.Pid());
        for (std::size_t i = 1; i < stations; ++i) {
            all.push_back(std::make_unique<Station>(serve.Address()));
            // Each station uses a proxy id of its own, from 2 upwards. The context id can be 1 for
            // all of them because each has its own stream.
            failed |= !all.back()->Read(static_cast<std::uint32_t>(i + 1), 1);
        }
        Settle();
        const std::size_t threadsAll = Threads(serve.Pid());
        const double memoryAll = ResidentMb(serve.Pid());
        // 200 stations are 199 more than the baseline. Growth of 19.9 MB would thus be shown as
        // 19.9 * 1024 / 199, about 102 kB per connection.
        const double per = static_cast<double>(stations - 1);
        std::snprintf(text, sizeof text, "%zu / %zu (%.2f per connection)", threadsOne, threadsAll,
                      static_cast<double>(threadsAll - threadsOne) / per);
        rows.push_back({"threads, 1 / " + std::to_string(stations) + " stations", text});
        std::snprintf(text, sizeof text, "%.1f / %.1f MB (%.0f kB per connection)", memoryOne,
                      memoryAll, (memoryAll - memoryOne) * 1024.0 / per);
        rows.push_back({"resident, 1 / " + std::to_string(stations) + " stations", text});
        // The streams are ended while the serve still runs. It is killed only when it goes out of
        // scope, after the stations.
        for (const std::unique_ptr<Station>& station : all) {
            station->End();
        }
    }
    {
        ServeChild serve(host, plant, {});
        Station station(serve.Address());
        failed |= !station.Read(1, 1);
        Settle();
        const std::size_t threadsBefore = Threads(serve.Pid());
        const double memoryBefore = ResidentMb(serve.Pid());
        std::size_t answered = 0;
        for (std::uint32_t proxy = 2; proxy <= proxies; ++proxy) {
            // The proxy number doubles as the context id, which keeps the ids on this stream
            // distinct. Each read is finished before the next is sent. Unanswered reads show in
            // the row's count, 1999 of 1999 in a full run when all succeed, and do not set the
            // failure flag.
            answered += station.Read(proxy, proxy) ? 1 : 0;
        }
        Settle();
        std::snprintf(text, sizeof text, "+%ld threads, +%.1f MB (%zu of %u answered)",
                      static_cast<long>(Threads(serve.Pid())) - static_cast<long>(threadsBefore),
                      ResidentMb(serve.Pid()) - memoryBefore, answered, proxies - 1);
        rows.push_back({std::to_string(proxies) + " proxy ids on one stream", text});
        station.End();
    }
    {
        ServeChild serve(host, plant, serveOptions);
        Station station(serve.Address());
        // A normal read first, so that the memory for the connection and a first call is already
        // part of the peak before the large frame.
        failed |= !station.Read(1, 1);
        Settle();
        const double peakBefore = PeakMb(serve.Pid());
        hmi::remote::ClientFrame frame = Station::ReadFrame(1, 2);
        // Keeps the valid parameters and pads them to the wanted size: 16 MiB is 16 << 20, or
        // 16777216 bytes. The rest of the call comes on top, so the frame is slightly larger. It
        // is built before the clock starts.
        frame.mutable_call()->mutable_parameters()->resize(frameMb << 20, 'x');
        const auto start = std::chrono::steady_clock::now();
        // The result is not looked at, since Finish below tells how the stream ended. The loop
        // returns once the serve ends the stream, or at the station's deadline if it keeps it
        // open.
        station.frames->Write(frame);
        hmi::remote::ServerFrame answer;
        while (station.frames->Read(&answer)) {
        }
        const grpc::Status status = station.frames->Finish();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::snprintf(text, sizeof text, "peak +%.0f MB, %.2f s, ends with status %d",
                      PeakMb(serve.Pid()) - peakBefore, seconds,
                      static_cast<int>(status.error_code()));
        rows.push_back({"a " + std::to_string(frameMb) + " MiB frame (bound 4 MiB)", text});
    }
    fs::remove_all(folder);

    std::string table = "serve_scale_bench (" + host + ")\n";
    for (const Row& row : rows) {
        table += "  " + row.what +
                 std::string(row.what.size() < 40 ? 40 - row.what.size() : 1, ' ') + row.figure +
                 "\n";
    }
    std::fputs(table.c_str(), stdout);
    if (!ratios.empty()) {
        // Appends, so tables already in the file are kept.
        std::ofstream(ratios, std::ios::app) << table << "\n";
    }
    if (failed) {
        std::fprintf(stderr, "serve_scale_bench: a read was not answered\n");
        return 1;
    }
    return 0;
}
