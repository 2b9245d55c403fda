// One serve for many stations, and a peer of our own that asks it for more than it should: the
// server's threads and state follow its own bounds, not the peer's numbers; each limit refuses
// clearly; aborts, half-closes, slow readers and vanished clients are handled as the wire says.
#include <gtest/gtest.h>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/sync_stream.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/serve/remote_server.h"
#include "host/settings/settings.h"
#include "remote_fixture.h"
#include "remote_peers.h"

namespace Hmi {
namespace RemoteTest {
namespace {

using namespace std::chrono_literals;
using hmi::remote::ClientFrame;
using hmi::remote::ServerFrame;

constexpr std::int32_t kServiceNotAvailable = static_cast<std::int32_t>(0x81006164u);
constexpr std::int32_t kAborted = static_cast<std::int32_t>(0x8000000Eu);
constexpr std::int32_t kUnreachable = static_cast<std::int32_t>(0x81006166u);

// System 1 with `count` records in parts of `partSize`, and `extra` settings.
std::string Plant(std::size_t count, std::size_t partSize, const std::string& extra = "") {
    std::string text =
        "[[system]]\nid = 1\npart_size = " + std::to_string(partSize) + "\n" + extra + "\n";
    for (std::size_t i = 1; i <= count; ++i) {
        text += "[[system.hierarchy]]\nid = [1, 0, 0, 0, 0, " + std::to_string(i) +
                "]\nname = \"H" + std::to_string(i) + "\"\n";
    }
    return text;
}

// Reads frames until the last answer part of `context` (or the stream's end); the answer parts
// of that call in order.
std::vector<hmi::remote::AnswerPart> ReadCall(RawClient::Stream& stream, std::uint32_t context,
                                              std::vector<ServerFrame>* others = nullptr) {
    std::vector<hmi::remote::AnswerPart> parts;
    ServerFrame frame;
    while (stream.frames->Read(&frame)) {
        if (frame.has_answer() && frame.answer().context_id() == context) {
            parts.push_back(frame.answer());
            if (frame.answer().more_follows() == 0) {
                break;
            }
        } else if (others != nullptr) {
            others->push_back(frame);
        }
    }
    return parts;
}

// The frames of a stream until it ends, and how it ended.
grpc::Status ReadToEnd(RawClient::Stream& stream, std::vector<ServerFrame>& frames) {
    ServerFrame frame;
    while (stream.frames->Read(&frame)) {
        frames.push_back(frame);
    }
    return stream.frames->Finish();
}

// Reads the next frame on a thread of its own, as the link's reader waits: a client's transport
// answers pings only while something of the client waits on it.
class PendingRead {
  public:
    explicit PendingRead(RawClient::Stream& stream)
        : m_thread([this, &stream] { m_ok = stream.frames->Read(&m_frame); }) {}
    // The frame, once it came.
    const ServerFrame& Get(bool& ok) {
        m_thread.join();
        ok = m_ok;
        return m_frame;
    }

  private:
    ServerFrame m_frame;
    bool m_ok = false;
    std::thread m_thread;
};

class ServeScale : public RemoteProcess {
  protected:
    // Starts serve on `plant`; its process id in m_pid.
    std::unique_ptr<Serve> Start(const std::string& plant, std::vector<std::string> options = {}) {
        std::unique_ptr<Serve> serve = StartServe(plant, options);
        const std::string file =
            (m_folder / ("serve" + std::to_string(m_serves) + ".toml")).string();
        m_pid = ChildWithArgument(file);
        EXPECT_GT(m_pid, 0) << "serve's process not found";
        return serve;
    }

    // Every serve of the test has ended by now (each stops when it goes): none may have found
    // a fault of the sanitizers.
    void TearDown() override {
        for (const fs::directory_entry& entry : fs::directory_iterator(m_folder)) {
            if (entry.path().extension() == ".err") {
                const std::string errors = ReadFile(entry.path());
                EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
                EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
            }
        }
    }

    int m_pid = -1;
};

TEST_F(ServeScale, TwoHundredStationsAreAnsweredOnThreadsThatDoNotGrowWithThem) {
    constexpr std::size_t kStations = 200;
    constexpr std::uint32_t kReads = 5;
    const std::unique_ptr<Serve> serve = Start(Plant(3, 2), {"--quiet"});
    ASSERT_FALSE(serve->Address().empty());

    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<std::unique_ptr<RawClient::Stream>> streams;
    for (std::size_t i = 0; i < kStations; ++i) {
        clients.push_back(std::make_unique<RawClient>(serve->Address()));
        streams.push_back(clients.back()->Open());
    }
    // Every station reads in a loop, all of them at once, their streams open throughout.
    std::atomic<std::size_t> answered{0};
    std::atomic<std::size_t> wrong{0};
    std::atomic<std::size_t> firstDone{0};
    std::atomic<bool> measured{false};
    std::size_t oneStation = 0;
    std::size_t allStations = 0;
    {
        // The threads with one station, before the others connect.
        ASSERT_TRUE(streams[0]->frames->Write(ReadFrame(1, 1, 1)));
        ASSERT_EQ(ReadCall(*streams[0], 1).size(), 2u);
        oneStation = ProcessThreads(m_pid);
    }
    std::vector<std::thread> drivers;
    constexpr std::size_t kDrivers = 20;
    for (std::size_t d = 0; d < kDrivers; ++d) {
        drivers.emplace_back([&, d] {
            for (std::uint32_t read = 2; read <= kReads + 1; ++read) {
                for (std::size_t i = d; i < kStations; i += kDrivers) {
                    RawClient::Stream& stream = *streams[i];
                    const std::uint32_t proxy = static_cast<std::uint32_t>(i + 1);
                    if (!stream.frames->Write(ReadFrame(proxy, read, 1))) {
                        ++wrong;
                        continue;
                    }
                    const std::vector<hmi::remote::AnswerPart> parts = ReadCall(stream, read);
                    if (parts.size() == 2 && parts[0].result() == 0 && parts[1].result() == 0) {
                        ++answered;
                    } else {
                        ++wrong;
                    }
                }
                if (read == 2) {
                    ++firstDone;
                    // Every station has read once and still holds its connection.
                    while (!measured.load()) {
                        std::this_thread::sleep_for(5ms);
                    }
                }
            }
        });
        (void)d;
    }
    while (firstDone.load() < kDrivers) {
        std::this_thread::sleep_for(5ms);
    }
    allStations = ProcessThreads(m_pid);
    measured = true;
    for (std::thread& driver : drivers) {
        driver.join();
    }
    EXPECT_EQ(answered.load(), kStations * kReads);
    EXPECT_EQ(wrong.load(), 0u);
    // The README's bound: the threads of 200 stations are those of one, plus at most 24 that
    // gRPC's own pollers and executors may add under load.
    EXPECT_GT(oneStation, 0u);
    EXPECT_LE(allStations, oneStation + 24) << "one station: " << oneStation;
    std::printf("serve's threads: %zu with one station, %zu with %zu\n", oneStation, allStations,
                kStations);
    for (const std::unique_ptr<RawClient::Stream>& stream : streams) {
        stream->frames->WritesDone();
        std::vector<ServerFrame> rest;
        EXPECT_TRUE(ReadToEnd(*stream, rest).ok());
    }
}

TEST_F(ServeScale, ThousandsOfProxyIdsOnOneStreamCostNoThreads) {
    const std::unique_ptr<Serve> serve = Start(Plant(1, 1), {"--quiet", "--max-proxies", "64"});
    ASSERT_FALSE(serve->Address().empty());
    RawClient client(serve->Address());
    const std::unique_ptr<RawClient::Stream> stream = client.Open();
    ASSERT_TRUE(stream->frames->Write(ReadFrame(1, 1, 1)));
    ASSERT_EQ(ReadCall(*stream, 1).size(), 1u);
    const std::size_t before = ProcessThreads(m_pid);
    std::size_t answered = 0;
    for (std::uint32_t proxy = 2; proxy <= 2000; ++proxy) {
        ASSERT_TRUE(stream->frames->Write(ReadFrame(proxy, proxy, 1)));
        const std::vector<hmi::remote::AnswerPart> parts = ReadCall(*stream, proxy);
        answered += parts.size() == 1 && parts[0].result() == 0 ? 1 : 0;
    }
    // Idle proxy ids make room for new ones; none has threads of its own.
    EXPECT_EQ(answered, 1999u);
    EXPECT_LE(ProcessThreads(m_pid), before + 4) << "before: " << before;
    stream->frames->WritesDone();
    std::vector<ServerFrame> rest;
    EXPECT_TRUE(ReadToEnd(*stream, rest).ok());
}

// Limits on what may be open: the first ones are served, the one past the limit is refused
// with a message naming the setting, and room comes back when one ends.
TEST_F(ServeScale, AConnectionOrStreamPastItsLimitIsRefusedNamingTheSetting) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool separateConnections;
        const char* says;
    };
    const Case cases[] = {
        {"connections", {"--max-connections", "2"}, true, "--max-connections"},
        {"streams", {"--max-streams", "2"}, false, "--max-streams"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Serve> serve = Start(Plant(1, 1), c.options);
        ASSERT_FALSE(serve->Address().empty());
        std::vector<std::unique_ptr<RawClient>> clients;
        std::vector<std::unique_ptr<RawClient::Stream>> open;
        clients.push_back(std::make_unique<RawClient>(serve->Address()));
        for (int i = 0; i < 2; ++i) {
            if (c.separateConnections && i > 0) {
                clients.push_back(std::make_unique<RawClient>(serve->Address()));
            }
            open.push_back(clients.back()->Open());
            ASSERT_TRUE(open.back()->frames->Write(ReadFrame(1, 1, 1)));
            ASSERT_EQ(ReadCall(*open.back(), 1).size(), 1u);
        }
        if (c.separateConnections) {
            clients.push_back(std::make_unique<RawClient>(serve->Address()));
        }
        const std::unique_ptr<RawClient::Stream> refused = clients.back()->Open();
        refused->frames->Write(ReadFrame(1, 1, 1));
        std::vector<ServerFrame> frames;
        const grpc::Status status = ReadToEnd(*refused, frames);
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
        EXPECT_NE(status.error_message().find(c.says), std::string::npos) << status.error_message();
        EXPECT_TRUE(serve->WaitForError("is refused", 10s)) << serve->Errors();

        // One ends; the next is taken.
        open.front()->frames->WritesDone();
        EXPECT_TRUE(ReadToEnd(*open.front(), frames).ok());
        if (c.separateConnections) {
            EXPECT_TRUE(serve->WaitForError("connection closed", 10s)) << serve->Errors();
        }
        // The server lets go of the ended one a moment after the client saw its end.
        std::vector<hmi::remote::AnswerPart> parts;
        for (const auto until = std::chrono::steady_clock::now() + 10s;
             parts.empty() && std::chrono::steady_clock::now() < until;) {
            const std::unique_ptr<RawClient::Stream> again = clients.back()->Open();
            again->frames->Write(ReadFrame(1, 2, 1));
            parts = ReadCall(*again, 2);
            if (parts.empty()) {
                again->frames->Finish();
                std::this_thread::sleep_for(20ms);
            } else {
                again->frames->WritesDone();
                again->frames->Finish();
            }
        }
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].result(), 0);
    }
}

// Calls past the limit of open calls or of proxy ids fail at once with 0x81006164; the others
// are answered, and once they ended a new one is taken.
TEST_F(ServeScale, ACallPastTheLimitOfCallsOrProxyIdsFailsAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool newProxyEach;
        const char* says;
    };
    const Case cases[] = {
        {"open calls", {"--max-calls", "3"}, false, "--max-calls"},
        {"proxy ids", {"--max-proxies", "3"}, true, "--max-proxies"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Serve> serve = Start(Plant(1, 1, "delay_ms = 1500"), c.options);
        ASSERT_FALSE(serve->Address().empty());
        RawClient client(serve->Address());
        const std::unique_ptr<RawClient::Stream> stream = client.Open();
        const auto proxyOf = [&](std::uint32_t call) { return c.newProxyEach ? call : 1u; };
        for (std::uint32_t call = 1; call <= 4; ++call) {
            ASSERT_TRUE(stream->frames->Write(ReadFrame(proxyOf(call), call, 1)));
        }
        std::map<std::uint32_t, std::int32_t> results;
        std::vector<std::uint32_t> order;
        ServerFrame frame;
        while (results.size() < 4 && stream->frames->Read(&frame)) {
            if (frame.has_answer() && frame.answer().more_follows() == 0) {
                results[frame.answer().context_id()] = frame.answer().result();
                order.push_back(frame.answer().context_id());
            }
        }
        ASSERT_EQ(results.size(), 4u);
        EXPECT_EQ(order.front(), 4u) << "the refusal comes before the delayed answers";
        EXPECT_EQ(results[4], kServiceNotAvailable);
        for (std::uint32_t call = 1; call <= 3; ++call) {
            EXPECT_EQ(results[call], 0) << call;
        }
        EXPECT_TRUE(serve->WaitForError(c.says, 10s)) << serve->Errors();
        ASSERT_TRUE(stream->frames->Write(ReadFrame(proxyOf(5), 5, 1)));
        const std::vector<hmi::remote::AnswerPart> parts = ReadCall(*stream, 5);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].result(), 0);
        stream->frames->WritesDone();
        std::vector<ServerFrame> rest;
        EXPECT_TRUE(ReadToEnd(*stream, rest).ok());
    }
}

TEST_F(ServeScale, TheStreamsOfAConnectionShareOneRuntime) {
    // The first read disconnects the system after its first part: the connection's runtime
    // has it disconnected, whichever stream asks next.
    const std::unique_ptr<Serve> serve = Start(Plant(2, 1, "disconnect_after_parts = 1"));
    ASSERT_FALSE(serve->Address().empty());
    RawClient client(serve->Address());
    const std::unique_ptr<RawClient::Stream> first = client.Open();
    const std::unique_ptr<RawClient::Stream> second = client.Open();
    // The second stream is open on the server before the first reads: a call for a system the
    // plant lacks is answered at once.
    ASSERT_TRUE(second->frames->Write(ReadFrame(2, 1, 9)));
    ASSERT_EQ(ReadCall(*second, 1).size(), 1u);
    ASSERT_TRUE(first->frames->Write(ReadFrame(1, 1, 1)));
    std::vector<ServerFrame> others;
    ServerFrame frame;
    ASSERT_TRUE(first->frames->Read(&frame));
    EXPECT_EQ(frame.answer().more_follows(), 1u);
    ASSERT_TRUE(first->frames->Read(&frame));
    ASSERT_TRUE(frame.has_event());
    EXPECT_EQ(frame.event().event_id(), 4u);  // the system disconnected
    EXPECT_EQ(frame.event().value(), 1u);
    // The other stream hears it too and finds the system gone.
    ASSERT_TRUE(second->frames->Read(&frame));
    ASSERT_TRUE(frame.has_event()) << frame.DebugString();
    ASSERT_TRUE(second->frames->Write(ReadFrame(2, 2, 1)));
    const std::vector<hmi::remote::AnswerPart> parts = ReadCall(*second, 2);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].result(), kUnreachable);
    for (RawClient::Stream* stream : {first.get(), second.get()}) {
        stream->frames->WritesDone();
        std::vector<ServerFrame> rest;
        EXPECT_TRUE(ReadToEnd(*stream, rest).ok());
    }
    EXPECT_EQ(serve->Stop(false), 0);
    const std::string log = serve->Errors();
    const std::size_t opened = log.find("connection opened");
    ASSERT_NE(opened, std::string::npos) << log;
    EXPECT_EQ(log.find("connection opened", opened + 1), std::string::npos) << log;
}

// Serve takes the frames of one message in order from any client, tells every client the
// largest such message it takes, and answers in messages of several frames only a client that
// said it takes them.
TEST_F(ServeScale, SeveralFramesGoInOneMessageOnlyToAClientThatSaysItTakesThem) {
    constexpr std::uint32_t kReads = 200;
    // Every read is answered 50 ms after it came: the answers are made at once and wait behind
    // one another's writes.
    const std::unique_ptr<Serve> serve = Start(Plant(2, 2, "delay_ms = 50"));
    ASSERT_FALSE(serve->Address().empty());
    for (const std::size_t told : {std::size_t{65536}, std::size_t{0}}) {
        SCOPED_TRACE("the client takes " + std::to_string(told) + " bytes");
        RawClient client(serve->Address());
        const std::unique_ptr<RawClient::Stream> stream = client.Open(60s, told);
        ClientFrame message = ReadFrame(1, 1, 1);
        for (std::uint32_t context = 2; context <= kReads; ++context) {
            *message.add_following() = ReadFrame(1, context, 1);
        }
        ASSERT_TRUE(stream->frames->Write(message));
        std::map<std::uint32_t, std::size_t> ended;  // context: last parts
        std::size_t batched = 0;
        ServerFrame frame;
        while (ended.size() < kReads && stream->frames->Read(&frame)) {
            batched += frame.following_size() != 0 ? 1 : 0;
            std::vector<ServerFrame> frames(frame.following().begin(), frame.following().end());
            frame.clear_following();
            frames.insert(frames.begin(), frame);
            for (const ServerFrame& one : frames) {
                ASSERT_TRUE(one.has_answer()) << one.DebugString();
                EXPECT_EQ(one.answer().result(), 0);
                EXPECT_EQ(one.following_size(), 0);
                if (one.answer().more_follows() == 0) {
                    ++ended[one.answer().context_id()];
                }
            }
        }
        ASSERT_EQ(ended.size(), kReads);
        EXPECT_EQ(ended.begin()->first, 1u);
        EXPECT_EQ(ended.rbegin()->first, kReads);
        for (const auto& entry : ended) {
            EXPECT_EQ(entry.second, 1u) << "context " << entry.first;
        }
        const auto& metadata = stream->context.GetServerInitialMetadata();
        const auto bound = metadata.find("hmi-batch-bytes");
        ASSERT_NE(bound, metadata.end());
        EXPECT_EQ(std::string(bound->second.data(), bound->second.size()),
                  std::to_string(Host::ServeSettings().maxMessageBytes));
        if (told != 0) {
            EXPECT_GT(batched, 0u);
        } else {
            EXPECT_EQ(batched, 0u);
        }
        stream->frames->WritesDone();
        std::vector<ServerFrame> rest;
        EXPECT_TRUE(ReadToEnd(*stream, rest).ok());
        EXPECT_TRUE(rest.empty());
    }
    EXPECT_EQ(serve->Stop(false), 0) << serve->Errors();
}

TEST_F(ServeScale, AnAbortRunsOnlyAsAnAbort) {
    struct Case {
        const char* name;
        std::uint32_t method;
        bool readRunning;
        std::vector<std::int32_t> firstResults;  // of context 1, before context 2's answer
    };
    const Case cases[] = {
        // An abort carrying the read's method is dropped: no read runs, nothing answers.
        {"abort frame with method 257", 257, false, {}},
        // An abort of a running read ends it with 0x8000000E and gets no answer of its own.
        {"abort of a running read", 240, true, {kAborted}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Serve> serve = Start(Plant(4, 2, "delay_ms = 300"));
        ASSERT_FALSE(serve->Address().empty());
        RawClient client(serve->Address());
        const std::unique_ptr<RawClient::Stream> stream = client.Open();
        if (c.readRunning) {
            ASSERT_TRUE(stream->frames->Write(ReadFrame(1, 1, 1)));
        }
        ASSERT_TRUE(stream->frames->Write(ReadFrame(1, 1, 1, true, c.method)));
        ASSERT_TRUE(stream->frames->Write(ReadFrame(1, 2, 1)));
        std::vector<ServerFrame> before;
        const std::vector<hmi::remote::AnswerPart> second = ReadCall(*stream, 2, &before);
        EXPECT_EQ(second.size(), 2u);
        std::vector<std::int32_t> results;
        for (const ServerFrame& frame : before) {
            ASSERT_TRUE(frame.has_answer());
            EXPECT_EQ(frame.answer().context_id(), 1u);
            results.push_back(frame.answer().result());
        }
        EXPECT_EQ(results, c.firstResults);
        stream->frames->WritesDone();
        std::vector<ServerFrame> rest;
        EXPECT_TRUE(ReadToEnd(*stream, rest).ok());
        EXPECT_TRUE(rest.empty());
        if (c.method != 240) {
            EXPECT_TRUE(serve->WaitForError("carries method 257", 10s)) << serve->Errors();
        }
    }
}

TEST_F(ServeScale, AHalfCloseStillDeliversTheAnswersOfTheOpenCalls) {
    const std::unique_ptr<Serve> serve = Start(Plant(6, 2, "delay_ms = 100"), {"--quiet"});
    ASSERT_FALSE(serve->Address().empty());
    RawClient client(serve->Address());
    const std::unique_ptr<RawClient::Stream> stream = client.Open();
    for (std::uint32_t call = 1; call <= 3; ++call) {
        ASSERT_TRUE(stream->frames->Write(ReadFrame(call, call, 1)));
    }
    // No more calls: those open are still answered, then the stream ends with OK.
    ASSERT_TRUE(stream->frames->WritesDone());
    std::vector<ServerFrame> frames;
    const grpc::Status status = ReadToEnd(*stream, frames);
    EXPECT_TRUE(status.ok()) << status.error_message();
    std::map<std::uint32_t, std::vector<std::uint32_t>> parts;  // more_follows by context
    for (const ServerFrame& frame : frames) {
        ASSERT_TRUE(frame.has_answer());
        EXPECT_EQ(frame.answer().result(), 0);
        parts[frame.answer().context_id()].push_back(frame.answer().more_follows());
    }
    const std::vector<std::uint32_t> three = {1, 1, 0};
    EXPECT_EQ(parts[1], three);
    EXPECT_EQ(parts[2], three);
    EXPECT_EQ(parts[3], three);
}

TEST_F(ServeScale, AClientThatDoesNotReadLosesItsStreamAndDelaysNoOther) {
    const std::unique_ptr<Serve> serve =
        // One call's answer (40 parts, some 240 kB) well within the bound, so that a reader
        // slowed down by a busy machine is not taken for one that does not read; the idle
        // client's 200 calls far beyond it.
        Start(Plant(2000, 50),
              {"--max-message-bytes", "65536", "--max-queued-bytes", "2097152", "--quiet"});
    ASSERT_FALSE(serve->Address().empty());
    RawClient idle(serve->Address());
    const std::unique_ptr<RawClient::Stream> unread = idle.Open();
    for (std::uint32_t call = 1; call <= 200; ++call) {
        if (!unread->frames->Write(ReadFrame(1, call, 1))) {
            break;
        }
    }
    RawClient reader(serve->Address());
    const std::unique_ptr<RawClient::Stream> stream = reader.Open();
    for (std::uint32_t call = 1; call <= 5; ++call) {
        ASSERT_TRUE(stream->frames->Write(ReadFrame(7, call, 1)));
        const std::vector<hmi::remote::AnswerPart> parts = ReadCall(*stream, call);
        ASSERT_EQ(parts.size(), 40u);
        EXPECT_EQ(parts.back().result(), 0);
    }
    EXPECT_TRUE(serve->WaitForError("does not read its answers", 20s)) << serve->Errors();
    EXPECT_NE(serve->Errors().find("--max-queued-bytes"), std::string::npos);
    // Its server side is gone: what it reads now ends, not with OK.
    std::vector<ServerFrame> frames;
    EXPECT_FALSE(ReadToEnd(*unread, frames).ok());
    stream->frames->WritesDone();
    EXPECT_TRUE(ReadToEnd(*stream, frames).ok());
}

std::size_t PeakBytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return static_cast<std::size_t>(std::stoull(line.substr(6))) * 1024;
        }
    }
    return 0;
}

TEST_F(ServeScale, AnOversizedFrameCostsNoMoreThanTheMemoryBound) {
    // gRPC reads a message before it checks its size; the memory bound stops it first. Without
    // it this frame cost serve its whole size.
    constexpr std::size_t kFrame = 256u << 20;
    constexpr std::size_t kBound = 16u << 20;
    const std::unique_ptr<Serve> serve =
        Start(Plant(1, 1), {"--quiet", "--memory-bytes", std::to_string(kBound)});
    ASSERT_FALSE(serve->Address().empty());
    RawClient client(serve->Address());
    const std::unique_ptr<RawClient::Stream> stream = client.Open();
    ASSERT_TRUE(stream->frames->Write(ReadFrame(1, 1, 1)));
    ASSERT_EQ(ReadCall(*stream, 1).size(), 1u);
    const std::size_t before = PeakBytes(m_pid);
    ClientFrame frame = ReadFrame(1, 2, 1);
    frame.mutable_call()->mutable_parameters()->resize(kFrame, 'x');
    stream->frames->Write(frame);
    std::vector<ServerFrame> frames;
    const grpc::Status status = ReadToEnd(*stream, frames);
    // Refused: the message ends its stream, or the memory it would need its connection.
    EXPECT_TRUE(status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED ||
                status.error_code() == grpc::StatusCode::UNAVAILABLE)
        << status.error_code() << " " << status.error_message();
    // Unbounded it costs the whole frame and more; bounded, the bound and what else the process
    // touched meanwhile (a sanitizer's shadow memory included): half the frame is a wide margin.
    EXPECT_LT(PeakBytes(m_pid), before + kFrame / 2) << "before: " << before;
    // It served on.
    RawClient other(serve->Address());
    const std::unique_ptr<RawClient::Stream> next = other.Open();
    ASSERT_TRUE(next->frames->Write(ReadFrame(1, 3, 1)));
    EXPECT_EQ(ReadCall(*next, 3).size(), 1u);
    next->frames->WritesDone();
    EXPECT_TRUE(ReadToEnd(*next, frames).ok());
}

TEST_F(ServeScale, AVanishedClientsRuntimeIsFreedWithinTheKeepaliveBound) {
    const std::unique_ptr<Serve> serve = Start(Plant(1, 1), {"--keepalive-ms", "300"});
    ASSERT_FALSE(serve->Address().empty());
    Relay relay(serve->Address());
    RawClient client(relay.Address());
    const std::unique_ptr<RawClient::Stream> stream = client.Open();
    ASSERT_TRUE(stream->frames->Write(ReadFrame(1, 1, 1)));
    ASSERT_EQ(ReadCall(*stream, 1).size(), 1u);
    ASSERT_TRUE(serve->WaitForError("connection opened", 10s));
    {
        // A client that answers the pings keeps its connection, idle for many keepalives.
        PendingRead next(*stream);
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(serve->Errors().find("connection closed"), std::string::npos) << serve->Errors();
        ASSERT_TRUE(stream->frames->Write(ReadFrame(1, 2, 1)));
        bool ok = false;
        EXPECT_EQ(next.Get(ok).answer().context_id(), 2u);
        ASSERT_TRUE(ok);
    }
    // The network dies; serve's pings go unanswered. Twice the keepalive, with a wide margin.
    relay.Cut();
    const auto frozen = std::chrono::steady_clock::now();
    EXPECT_TRUE(serve->WaitForError("connection closed", 15s)) << serve->Errors();
    EXPECT_LT(std::chrono::steady_clock::now() - frozen, 15s);
    stream->context.TryCancel();
}

TEST_F(ServeScale, PingsEverySecondKeepAnIdleConnectionWithoutComplaint) {
    // serve's pings at its default, and a client pinging every second as the link does.
    const std::unique_ptr<Serve> serve = Start(Plant(1, 1));
    ASSERT_FALSE(serve->Address().empty());
    RawClient client(serve->Address(), 1000);
    const std::unique_ptr<RawClient::Stream> stream = client.Open();
    ASSERT_TRUE(stream->frames->Write(ReadFrame(1, 1, 1)));
    ASSERT_EQ(ReadCall(*stream, 1).size(), 1u);
    PendingRead next(*stream);
    // Idle, pinged both ways: more than the two strikes a server takes by default before it
    // says the client pings too much, and enough pings of its own to notice a dead client.
    std::this_thread::sleep_for(4500ms);
    ASSERT_TRUE(stream->frames->Write(ReadFrame(1, 2, 1)));
    bool ok = false;
    const ServerFrame& frame = next.Get(ok);
    ASSERT_TRUE(ok) << stream->frames->Finish().error_message() << "\n" << serve->Errors();
    EXPECT_EQ(frame.answer().context_id(), 2u);
    EXPECT_EQ(frame.answer().result(), 0);
    EXPECT_EQ(serve->Errors().find("connection closed"), std::string::npos) << serve->Errors();
    stream->frames->WritesDone();
    std::vector<ServerFrame> rest;
    EXPECT_TRUE(ReadToEnd(*stream, rest).ok());
}

// The standard health service and reflection, through calls made by method name alone.
std::string Bytes(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    std::string text;
    if (buffer.Dump(&slices).ok()) {
        for (const grpc::Slice& slice : slices) {
            text.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
        }
    }
    return text;
}

grpc::ByteBuffer Buffer(const std::string& bytes) {
    grpc::Slice slice(bytes);
    return grpc::ByteBuffer(&slice, 1);
}

// A health request naming `service`, and the answers' encodings.
std::string HealthRequest(const std::string& service) {
    return service.empty() ? std::string()
                           : std::string(1, '\x0a') + static_cast<char>(service.size()) + service;
}
const std::string kServingAnswer("\x08\x01", 2);
const std::string kNotServingAnswer("\x08\x02", 2);
const std::string kServiceUnknownAnswer("\x08\x03", 2);

grpc::Status HealthCheck(RawClient& client, const std::string& service, std::string& answer) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 20s);
    grpc::ByteBuffer buffer;
    const grpc::Status status = grpc::internal::BlockingUnaryCall(
        client.Channel().get(),
        grpc::internal::RpcMethod("/grpc.health.v1.Health/Check",
                                  grpc::internal::RpcMethod::NORMAL_RPC),
        &context, Buffer(HealthRequest(service)), &buffer);
    answer = Bytes(buffer);
    return status;
}

std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> HealthWatch(RawClient& client,
                                                                  grpc::ClientContext& context,
                                                                  const std::string& service) {
    context.set_deadline(std::chrono::system_clock::now() + 60s);
    return std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>>(
        grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
            client.Channel().get(),
            grpc::internal::RpcMethod("/grpc.health.v1.Health/Watch",
                                      grpc::internal::RpcMethod::SERVER_STREAMING),
            &context, Buffer(HealthRequest(service))));
}

TEST_F(ServeScale, ServeOffersTheHealthServiceAndReflection) {
    const std::unique_ptr<Serve> serve = Start(Plant(1, 1), {"--quiet"});
    ASSERT_FALSE(serve->Address().empty());
    RawClient client(serve->Address());
    {
        std::string answer;
        const grpc::Status status = HealthCheck(client, "", answer);
        ASSERT_TRUE(status.ok()) << status.error_message();
        EXPECT_EQ(answer, kServingAnswer);
    }
    {
        // Listing the services: a request with list_services (field 7) set.
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 20s);
        std::unique_ptr<grpc::ClientReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer>> stream(
            grpc::internal::ClientReaderWriterFactory<grpc::ByteBuffer, grpc::ByteBuffer>::Create(
                client.Channel().get(),
                grpc::internal::RpcMethod(
                    "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                    grpc::internal::RpcMethod::BIDI_STREAMING),
                &context));
        ASSERT_TRUE(stream->Write(Buffer(std::string("\x3a\x00", 2))));
        grpc::ByteBuffer answer;
        ASSERT_TRUE(stream->Read(&answer));
        const std::string listed = Bytes(answer);
        EXPECT_NE(listed.find("hmi.remote.RemotePlant"), std::string::npos) << listed;
        EXPECT_NE(listed.find("grpc.health.v1.Health"), std::string::npos) << listed;
        stream->WritesDone();
        EXPECT_TRUE(stream->Finish().ok());
    }
    // A watcher sees SERVING, then NOT_SERVING once serve is asked to stop.
    grpc::ClientContext context;
    const auto watch = HealthWatch(client, context, "");
    grpc::ByteBuffer answer;
    ASSERT_TRUE(watch->Read(&answer));
    EXPECT_EQ(Bytes(answer), kServingAnswer);
    ::kill(m_pid, SIGTERM);
    ASSERT_TRUE(watch->Read(&answer));
    EXPECT_EQ(Bytes(answer), kNotServingAnswer);
    EXPECT_EQ(serve->Stop(false), 0);
}

TEST_F(ServeScale, TheHealthOfANameServeDoesNotKnowIsNotFoundAndWatchedAsUnknown) {
    const std::unique_ptr<Serve> serve = Start(Plant(1, 1), {"--quiet"});
    ASSERT_FALSE(serve->Address().empty());
    RawClient client(serve->Address());
    // Only "" is known, serve as a whole; its services have no status of their own.
    for (const char* name : {"no.such.Service", "hmi.remote.RemotePlant", " "}) {
        std::string answer;
        EXPECT_EQ(HealthCheck(client, name, answer).error_code(), grpc::StatusCode::NOT_FOUND)
            << name;
    }
    std::string answer;
    ASSERT_TRUE(HealthCheck(client, "", answer).ok());
    EXPECT_EQ(answer, kServingAnswer);
    // A watch of an unknown name stays open: the name might be known later. It ends as serve
    // stops.
    grpc::ClientContext context;
    const auto watch = HealthWatch(client, context, "no.such.Service");
    grpc::ByteBuffer buffer;
    ASSERT_TRUE(watch->Read(&buffer));
    EXPECT_EQ(Bytes(buffer), kServiceUnknownAnswer);
    ::kill(m_pid, SIGTERM);
    EXPECT_FALSE(watch->Read(&buffer)) << Bytes(buffer);
    EXPECT_EQ(serve->Stop(false), 0);
}

TEST_F(ServeScale, ServeMakesNoPoolOfGrpcCallbackThreadsForItsHealthService) {
    const std::unique_ptr<Serve> serve = Start(Plant(1, 1), {"--quiet"});
    ASSERT_FALSE(serve->Address().empty());
    RawClient client(serve->Address());
    std::string answer;
    ASSERT_TRUE(HealthCheck(client, "", answer).ok());
    grpc::ClientContext context;
    const auto watch = HealthWatch(client, context, "");
    grpc::ByteBuffer buffer;
    ASSERT_TRUE(watch->Read(&buffer));
    // gRPC's default health service would run on its callback API, whose pool (threads named
    // so in this gRPC) polls every socket of the process beside serve's own queue thread.
    std::size_t threads = 0;
    std::size_t pool = 0;
    for (const fs::directory_entry& task :
         fs::directory_iterator("/proc/" + std::to_string(m_pid) + "/task")) {
        const std::string name = ReadFile(task.path() / "comm");
        ++threads;
        pool += name.rfind("nexting_thread", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(threads, 1u);
    EXPECT_EQ(pool, 0u);
    context.TryCancel();
}

// serve in this process: its stop, timed, with a watcher of its health open.
TEST(ServeStop, AnOpenHealthWatchEndsAtTheStopAndDoesNotHoldItUp) {
    Host::ServeSettings settings;
    settings.logConnections = false;
    std::string error;
    std::unique_ptr<Host::RemoteServer> server =
        Host::RemoteServer::Start(Host::DemoPlant(), settings, error);
    ASSERT_NE(server, nullptr) << error;
    RawClient client(server->Address());
    grpc::ClientContext context;
    const auto watch = HealthWatch(client, context, "");
    grpc::ByteBuffer buffer;
    ASSERT_TRUE(watch->Read(&buffer));
    EXPECT_EQ(Bytes(buffer), kServingAnswer);
    // A grace far longer than the margin below: a watch that waited for it would show.
    constexpr auto kGrace = 120s;
    const auto before = std::chrono::steady_clock::now();
    std::thread stopper(
        [&] { server->Stop(std::chrono::duration_cast<std::chrono::milliseconds>(kGrace)); });
    ASSERT_TRUE(watch->Read(&buffer));
    EXPECT_EQ(Bytes(buffer), kNotServingAnswer);
    EXPECT_FALSE(watch->Read(&buffer));
    EXPECT_TRUE(watch->Finish().ok());
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kGrace / 4);
    server.reset();
}

TEST_F(ServeScale, SigtermEndsServeEvenWhenItsUpstreamNeverReads) {
    DeafPeer upstream;
    const std::unique_ptr<Serve> serve = Start(RemoteClient(1, upstream.Address()), {"--quiet"});
    ASSERT_FALSE(serve->Address().empty());
    RawClient client(serve->Address());
    const std::unique_ptr<RawClient::Stream> stream = client.Open(30s);
    // Calls with large parameters fill the upstream's window: its link's writes block, and so
    // does this writer once serve reads no more.
    std::thread writer([&] {
        ClientFrame frame = ReadFrame(1, 1, 1);
        frame.mutable_call()->mutable_parameters()->append(std::string(256 << 10, 'x'));
        for (std::uint32_t call = 1; call <= 40; ++call) {
            frame.mutable_call()->set_context_id(call);
            if (!stream->frames->Write(frame)) {
                break;
            }
        }
    });
    std::this_thread::sleep_for(1s);
    ::kill(m_pid, SIGTERM);
    // Its stop has a deadline of its own, a few seconds: here with a wide margin.
    EXPECT_EQ(serve->Wait(15s), 0) << serve->Errors();
    stream->context.TryCancel();
    writer.join();
}

}  // namespace
}  // namespace RemoteTest
}  // namespace Hmi
