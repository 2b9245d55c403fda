#include "host/remote/remote_link.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <thread>
#include <utility>

#include "hmi/event.h"
#include "hmi/result_codes.h"
#include "host/plant/plant.h"
#include "host/remote/pem_file.h"
#include "host/remote/wire.h"
#include "host/text/repeated_lines.h"

namespace Hmi {
namespace Host {

namespace {

// The channel reconnects by itself after a lost connection; its waits between attempts stay
// short, so that a serve that comes back is found by the next call.
constexpr int kInitialBackoffMs = 100;
constexpr int kMaxBackoffMs = 1000;
// How many streams a call that none of them carried is tried on.
constexpr int kSendAttempts = 3;
constexpr std::chrono::milliseconds kSendRetryPause{50};
// How long an event of a stream waits for the answers before it to be delivered.
constexpr std::chrono::milliseconds kDeliveryWait{10000};

std::shared_ptr<grpc::ChannelCredentials> Credentials(const RemoteSettings& settings,
                                                      std::string& error) {
    if (settings.tlsCa.empty()) {
        return grpc::InsecureChannelCredentials();
    }
    grpc::SslCredentialsOptions options;
    if (!ReadPemFile(settings.tlsCa, "tls_ca", options.pem_root_certs, error)) {
        return nullptr;
    }
    if (!settings.tlsCert.empty() &&
        (!ReadPemFile(settings.tlsCert, "tls_cert", options.pem_cert_chain, error) ||
         !ReadPemFile(settings.tlsKey, "tls_key", options.pem_private_key, error))) {
        return nullptr;
    }
    return grpc::SslCredentials(options);
}

std::string StatusText(const grpc::Status& status) {
    return "status " + std::to_string(static_cast<int>(status.error_code())) +
           (status.error_message().empty() ? std::string() : ", " + status.error_message());
}

}  // namespace

std::shared_ptr<RemoteLink> RemoteLink::Create(const RemoteSettings& settings,
                                               std::set<std::uint32_t> systems,
                                               std::weak_ptr<RpcLayer> rpc,
                                               EventRaiser raiseEvent) {
    return std::shared_ptr<RemoteLink>(
        new RemoteLink(settings, std::move(systems), std::move(rpc), std::move(raiseEvent)));
}

RemoteLink::RemoteLink(const RemoteSettings& settings, std::set<std::uint32_t> systems,
                       std::weak_ptr<RpcLayer> rpc, EventRaiser raiseEvent)
    : m_endpoint(settings.endpoint),
      m_settings(settings),
      m_systems(std::move(systems)),
      m_rpc(std::move(rpc)),
      m_raiseEvent(std::move(raiseEvent)) {}

RemoteLink::~RemoteLink() {
    Stop();
}

void RemoteLink::Complain(const std::string& text) {
    // A dead endpoint would say the same for every call of a long run.
    RepeatedLines::Say(m_endpoint + ": " + text);
}

unsigned int RemoteLink::Send(const RpcAddress& address, std::uint32_t operationType,
                              std::uint32_t method, const BlobVar& parameters,
                              const BlobVar& metaInfo, const RemoteSettings& system) {
    hmi::remote::ClientFrame frame;
    const bool abort = method == Plant::kAbortMethod;
    Wire::FillCall(address, operationType, method, parameters, metaInfo,
                   abort ? *frame.mutable_abort() : *frame.mutable_call());
    std::shared_ptr<Stream> open;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped) {
            return HMI_E_WRONG_STATE;
        }
        if (m_stream != nullptr && m_stream->open) {
            open = m_stream;
        }
    }
    if (abort) {
        // An abort needs no connection of its own: without one nothing runs there to stop.
        if (open != nullptr) {
            Write(*open, frame);
        }
        return HMI_S_OK;
    }
    if (open != nullptr && Track(*open, address, operationType, method, system)) {
        // Connected: written at once, on the caller's thread, which never delivers an answer.
        Write(*open, frame);
        return HMI_S_OK;
    }
    // Connecting may take up to the connect timeout: the sender does it, not the caller.
    const auto queued = std::chrono::steady_clock::now();
    const bool posted =
        m_sender.Post(std::chrono::milliseconds(0),
                      [this, frame = std::move(frame), address, operationType, system, queued] {
                          SendNow(frame, address, operationType, system, queued);
                      });
    return posted ? HMI_S_OK : HMI_E_WRONG_STATE;
}

void RemoteLink::SendNow(const hmi::remote::ClientFrame& frame, const RpcAddress& address,
                         std::uint32_t operationType, const RemoteSettings& system,
                         std::chrono::steady_clock::time_point queued) {
    const std::uint32_t method = frame.call().method();
    const std::uint32_t replyMethod = method | HMI_REPLY_BIT;
    // The calls that waited while an attempt to connect failed share its failure: many clients
    // meet a dead endpoint at once, not one connect timeout after another.
    if (queued <= m_lastFailedConnect) {
        Fail(address, operationType, replyMethod, HMI_E_SYSTEM_NOT_AVAILABLE);
        return;
    }
    const std::chrono::milliseconds connectTimeout(system.connectTimeoutMs);
    const auto deadline = std::chrono::steady_clock::now() + connectTimeout;
    // A stream that ends before the call is on it never carried the call: it is sent on a new
    // one, as long as the connect timeout lasts.
    for (int attempt = 1;; ++attempt) {
        const std::shared_ptr<Stream> stream = OpenStream(deadline, connectTimeout);
        if (stream == nullptr) {
            m_lastFailedConnect = std::chrono::steady_clock::now();
            Fail(address, operationType, replyMethod, HMI_E_SYSTEM_NOT_AVAILABLE);
            return;
        }
        if (Track(*stream, address, operationType, method, system)) {
            Write(*stream, frame);
            return;
        }
        grpc::Status ended;
        bool stopped = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ended = stream->ended;
            stopped = m_stopped;
        }
        const bool again =
            !stopped && attempt < kSendAttempts && std::chrono::steady_clock::now() < deadline;
        Complain("the connection ended before the call could be sent (" + StatusText(ended) +
                 (again ? "); sending it on a new one" : ")"));
        if (!again) {
            Fail(address, operationType, replyMethod, HMI_E_SYSTEM_NOT_AVAILABLE);
            return;
        }
        std::this_thread::sleep_for(kSendRetryPause);  // the sender's own thread
    }
}

bool RemoteLink::Track(Stream& stream, const RpcAddress& address, std::uint32_t operationType,
                       std::uint32_t method, const RemoteSettings& system) {
    const CallKey key(address.ProxyId.value(), address.ContextId, address.TargetSystemId);
    std::uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!stream.open || m_stopped) {
            return false;
        }
        OpenCall& open = m_calls[key];
        open.address = address;
        open.operationType = operationType;
        open.method = method;
        open.generation = stream.generation;
        open.serial = serial = ++m_serial;
        open.lastHeard = std::chrono::steady_clock::now();
        open.callTimeout = std::chrono::milliseconds(system.callTimeoutMs);
        open.maxMessageBytes = system.maxMessageBytes;
        stream.systems.insert(address.TargetSystemId);
    }
    m_timer.Post(std::chrono::milliseconds(system.callTimeoutMs),
                 [this, key, serial] { CheckTimeout(key, serial); });
    return true;
}

void RemoteLink::Write(Stream& stream, const hmi::remote::ClientFrame& frame) {
    // One write at a time on a stream. One that fails ends the stream; its reader then ends the
    // calls open on it.
    std::lock_guard<std::mutex> lock(m_writeMutex);
    stream.frames->Write(frame);
}

std::shared_ptr<RemoteLink::Stream> RemoteLink::OpenStream(
    std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds connectTimeout) {
    std::vector<std::shared_ptr<Stream>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto done = std::stable_partition(
            m_streams.begin(), m_streams.end(),
            [](const std::shared_ptr<Stream>& stream) { return !stream->readerDone; });
        finished.assign(done, m_streams.end());
        m_streams.erase(done, m_streams.end());
        if (m_stopped) {
            return nullptr;
        }
        if (m_stream != nullptr && m_stream->open) {
            return m_stream;
        }
    }
    for (const std::shared_ptr<Stream>& stream : finished) {
        stream->reader.join();
    }
    if (m_channel == nullptr) {
        std::string error;
        const std::shared_ptr<grpc::ChannelCredentials> credentials =
            Credentials(m_settings, error);
        if (credentials == nullptr) {
            Complain(error);
            return nullptr;
        }
        grpc::ChannelArguments arguments;
        // Parts over the bound fail their own call; only a message far beyond it ends the
        // stream, before it is read into memory.
        const long long hardLimit =
            std::min<long long>(2LL * m_settings.maxMessageBytes + 65536, INT_MAX);
        arguments.SetMaxReceiveMessageSize(static_cast<int>(hardLimit));
        arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kInitialBackoffMs);
        arguments.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, kInitialBackoffMs);
        arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kMaxBackoffMs);
        // A connection of this link's own, not one shared with other channels of the process.
        arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        m_channel = grpc::CreateCustomChannel(m_endpoint, credentials, arguments);
        m_stub = hmi::remote::RemotePlant::NewStub(m_channel);
    }
    if (!m_channel->WaitForConnected(std::chrono::system_clock::now() +
                                     (deadline - std::chrono::steady_clock::now()))) {
        Complain("cannot connect within " + std::to_string(connectTimeout.count()) + " ms");
        return nullptr;
    }
    auto stream = std::make_shared<Stream>();
    stream->frames = m_stub->Connect(&stream->context);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stream->generation = ++m_generation;
        m_stream = stream;
        m_streams.push_back(stream);
    }
    stream->reader = std::thread([this, stream] { ReadFrames(stream); });
    return stream;
}

void RemoteLink::ReadFrames(const std::shared_ptr<Stream>& stream) {
    hmi::remote::ServerFrame frame;
    while (stream->frames->Read(&frame)) {
        switch (frame.kind_case()) {
            case hmi::remote::ServerFrame::kAnswer:
                OnAnswer(stream, frame.answer());
                break;
            case hmi::remote::ServerFrame::kEvent:
                OnEvent(stream, frame.event());
                break;
            case hmi::remote::ServerFrame::KIND_NOT_SET:
                Complain("a frame of no known kind; dropped");
                break;
        }
    }
    const grpc::Status status = stream->frames->Finish();
    OnStreamEnded(stream, status);
}

void RemoteLink::OnAnswer(const std::shared_ptr<Stream>& stream,
                          const hmi::remote::AnswerPart& answer) {
    Uuid proxy;
    if (!Wire::ToUuid(answer.proxy_id(), proxy)) {
        Complain("an answer with a malformed proxy id; dropped");
        return;
    }
    const CallKey key(proxy, answer.context_id(), answer.system_id());
    const std::size_t size = answer.data().size() + answer.header().size();
    OpenCall call;
    bool known = false;
    bool tooLarge = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_calls.find(key);
        if (found != m_calls.end() && found->second.generation == stream->generation) {
            known = true;
            call = found->second;
            tooLarge = size > call.maxMessageBytes;
            found->second.lastHeard = std::chrono::steady_clock::now();
            if (tooLarge || answer.more_follows() == 0) {
                m_calls.erase(found);
            }
        }
    }
    if (!known) {
        Complain("an answer for context " + std::to_string(answer.context_id()) + " of system " +
                 std::to_string(answer.system_id()) + " that no call waits for; dropped");
        return;
    }
    if (tooLarge) {
        Complain("an answer part of " + std::to_string(size) + " bytes for context " +
                 std::to_string(answer.context_id()) + " is over the bound of " +
                 std::to_string(call.maxMessageBytes) + " bytes; the call fails");
        RpcAnswer failure;
        failure.method = answer.method();
        failure.result = static_cast<std::int32_t>(HMI_E_PARAMETER);
        Post(stream, call.address, call.operationType, std::move(failure));
        if (answer.more_follows() != 0) {
            m_sender.Post(std::chrono::milliseconds(0), [this, call] { WriteAbort(call); });
        }
        return;
    }
    RpcAnswer out;
    out.method = answer.method();
    if (answer.has_data()) {
        out.data = BlobVar(answer.data().data(), answer.data().size());
    }
    if (answer.has_header()) {
        out.header = BlobVar(answer.header().data(), answer.header().size());
    }
    out.result = answer.result();
    out.moreFollows = answer.more_follows();
    Post(stream, call.address, call.operationType, std::move(out));
}

void RemoteLink::Post(const std::shared_ptr<Stream>& stream, const RpcAddress& address,
                      std::uint32_t operationType, RpcAnswer answer) {
    const std::shared_ptr<RpcLayer> rpc = m_rpc.lock();
    if (rpc == nullptr) {
        return;
    }
    const std::shared_ptr<Undelivered> undelivered = stream->undelivered;
    undelivered->Add();
    // A dropped answer (its pool stopping) never runs `delivered`: the wait for it is bounded.
    if (!rpc->PostAnswer(address, operationType, std::move(answer),
                         [undelivered] { undelivered->Done(); })) {
        undelivered->Done();
    }
}

void RemoteLink::RaiseAfterDelivery(const std::shared_ptr<Stream>& stream, std::uint32_t eventId,
                                    std::uint32_t value) {
    if (!m_raiseEvent) {
        return;
    }
    if (!stream->undelivered->WaitNone(kDeliveryWait)) {
        Complain("answers before event " + std::to_string(eventId) +
                 " were not delivered in time; raised all the same");
    }
    m_raiseEvent(eventId, value);
}

void RemoteLink::OnEvent(const std::shared_ptr<Stream>& stream, const hmi::remote::Event& event) {
    // The peer speaks for its own systems only.
    if (m_systems.count(event.value()) == 0) {
        Complain("an event " + std::to_string(event.event_id()) + " for system " +
                 std::to_string(event.value()) + ", which is not served there; dropped");
        return;
    }
    if (event.event_id() == HMI_EVENT_REMOTE_SYS_DISCONNECT) {
        // The module ends the calls of that system itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            const bool ended = it->second.generation == stream->generation &&
                               it->second.address.TargetSystemId == event.value();
            it = ended ? m_calls.erase(it) : std::next(it);
        }
    }
    RaiseAfterDelivery(stream, event.event_id(), event.value());
}

void RemoteLink::OnStreamEnded(const std::shared_ptr<Stream>& stream, const grpc::Status& status) {
    std::size_t open = 0;
    std::set<std::uint32_t> systems;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stream->open = false;
        stream->ended = status;
        if (m_stream == stream) {
            m_stream.reset();
        }
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            const bool onIt = it->second.generation == stream->generation;
            open += onIt ? 1 : 0;
            it = onIt ? m_calls.erase(it) : std::next(it);
        }
        systems = stream->systems;
        stopped = m_stopped;
    }
    if (!stopped && open != 0) {
        Complain("the connection was lost with " + std::to_string(open) + " call(s) open (" +
                 StatusText(status) + ")");
        for (const std::uint32_t system : systems) {
            RaiseAfterDelivery(stream, HMI_EVENT_REMOTE_SYS_DISCONNECT, system);
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    stream->readerDone = true;
}

void RemoteLink::CheckTimeout(const CallKey& key, std::uint64_t serial) {
    OpenCall call;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_calls.find(key);
        if (found == m_calls.end() || found->second.serial != serial) {
            return;
        }
        const auto due = found->second.lastHeard + found->second.callTimeout;
        const auto now = std::chrono::steady_clock::now();
        if (now < due) {
            m_timer.Post(std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                             std::chrono::milliseconds(1),
                         [this, key, serial] { CheckTimeout(key, serial); });
            return;
        }
        call = found->second;
        m_calls.erase(found);
    }
    Complain("no answer for context " + std::to_string(call.address.ContextId) + " of system " +
             std::to_string(call.address.TargetSystemId) + " within " +
             std::to_string(call.callTimeout.count()) + " ms; the call fails");
    Fail(call.address, call.operationType, call.method | HMI_REPLY_BIT, HMI_E_SYSTEM_NOT_AVAILABLE);
    m_sender.Post(std::chrono::milliseconds(0), [this, call] { WriteAbort(call); });
}

void RemoteLink::WriteAbort(const OpenCall& call) {
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stream == nullptr || m_stream->generation != call.generation) {
            return;
        }
        stream = m_stream;
    }
    hmi::remote::ClientFrame frame;
    Wire::FillCall(call.address, call.operationType, Plant::kAbortMethod, BlobVar(), BlobVar(),
                   *frame.mutable_abort());
    Write(*stream, frame);
}

void RemoteLink::Fail(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                      unsigned int result) {
    RpcAnswer answer;
    answer.method = method;
    answer.result = static_cast<std::int32_t>(result);
    if (const std::shared_ptr<RpcLayer> rpc = m_rpc.lock()) {
        rpc->PostAnswer(address, operationType, std::move(answer), nullptr);
    }
}

void RemoteLink::Stop() {
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_calls.clear();
        streams = m_streams;
    }
    // Unblocks a sender inside a write and every reader.
    for (const std::shared_ptr<Stream>& stream : streams) {
        stream->context.TryCancel();
    }
    m_sender.Stop();
    m_timer.Stop();
    {
        // The sender may have opened one more before it stopped.
        std::lock_guard<std::mutex> lock(m_mutex);
        streams = std::move(m_streams);
        m_streams.clear();
        m_stream.reset();
    }
    for (const std::shared_ptr<Stream>& stream : streams) {
        stream->context.TryCancel();
        if (stream->reader.joinable()) {
            stream->reader.join();
        }
    }
}

}  // namespace Host
}  // namespace Hmi
