// The queue under serve's streams, on a server of the test's own: the server's end returns before
// the queue's thread has come to every stream's cancel, and those streams still finish on it.
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/serve/server_call.h"
#include "remote_peers.h"

namespace Hmi {
namespace RemoteTest {
namespace {

using namespace std::chrono_literals;

// Reads until its read fails and finishes once the stream was cancelled, as serve's streams do;
// counts itself when the stream is done. All of it runs on the queue's thread.
class Finisher final : public Host::ServerCall::Owner {
  public:
    Finisher(Host::ServerCall& call, std::atomic<int>& done) : m_call(call), m_done(done) {
        call.Bind(this);
        call.StartRead(&m_in);
    }

    void OnReadDone(bool ok) override {
        if (ok) {
            m_call.StartRead(&m_in);
            return;
        }
        m_readEnded = true;
        MaybeFinish();
    }
    void OnWriteDone(bool /*ok*/) override {}
    void OnCancel() override {
        m_cancelled = true;
        MaybeFinish();
    }
    void OnDone() override {
        ++m_done;
        delete this;
    }

  private:
    ~Finisher() = default;
    void MaybeFinish() {
        if (m_readEnded && m_cancelled) {
            m_call.Finish(grpc::Status(grpc::StatusCode::CANCELLED, "cancelled"));
        }
    }

    Host::ServerCall& m_call;
    std::atomic<int>& m_done;
    hmi::remote::ClientFrame m_in;
    bool m_readEnded = false;
    bool m_cancelled = false;
};

TEST(ServeQueue, AStreamCancelledByTheServersEndStillFinishesOnItsQueueAfterTheEndReturned) {
    hmi::remote::RemotePlant::AsyncService service;
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);

    std::mutex mutex;
    std::condition_variable changed;
    int accepted = 0;
    bool release = false;
    std::atomic<int> done{0};
    // The second stream's accept holds the queue's thread until the test lets it go.
    Host::CallQueue queue(builder, service, [&](Host::ServerCall& call) {
        new Finisher(call, done);
        std::unique_lock<std::mutex> lock(mutex);
        ++accepted;
        changed.notify_all();
        if (accepted == 2) {
            changed.wait(lock, [&] { return release; });
        }
    });
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    ASSERT_NE(port, 0);
    queue.Start();

    RawClient client("127.0.0.1:" + std::to_string(port));
    const auto WaitAccepted = [&](int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return accepted >= count; });
    };
    const std::unique_ptr<RawClient::Stream> first = client.Open(30s);
    ASSERT_TRUE(WaitAccepted(1));
    const std::unique_ptr<RawClient::Stream> second = client.Open(30s);
    ASSERT_TRUE(WaitAccepted(2));

    // Every stream is cancelled; the first one's cancel waits on the queue behind the held thread.
    server->Shutdown(std::chrono::system_clock::now());
    server->Wait();
    std::thread stopper([&] { queue.Stop(); });
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    stopper.join();
    EXPECT_EQ(done.load(), 2);

    hmi::remote::ServerFrame frame;
    EXPECT_FALSE(first->frames->Read(&frame));
    EXPECT_FALSE(second->frames->Read(&frame));
    EXPECT_FALSE(first->frames->Finish().ok());
    EXPECT_FALSE(second->frames->Finish().ok());
}

}  // namespace
}  // namespace RemoteTest
}  // namespace Hmi
