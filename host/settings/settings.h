// What the host simulates, as read from a settings file or built in: the runtime's own state,
// the settings of each proxy instance, and the systems of the plant with their hierarchies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hmi/uuid.h"

namespace Hmi {
namespace Host {

// The instance name a proxy gets unless another is chosen.
inline constexpr char kDefaultInstanceName[] = "HierarchyProxy";
// The class id of "TamRuntimeService", under which a system serves its hierarchies by default.
inline constexpr char kRuntimeServiceClassId[] = "08D0E730-93A9-4487-BFAF-59AF4767A73E";

struct RuntimeSettings {
    std::uint32_t ownSystem = 1;  // what IHmiRuntimeInfo answers
    bool running = true;          // CHmiRuntime::IsRunning
};

// One proxy instance's section, as the settings reader hands it out: texts and integers by key.
using SettingValue = std::variant<std::string, std::int32_t>;
using ProxySection = std::map<std::string, SettingValue>;

// What a system does instead of answering normally.
enum class Fault {
    None,
    Unreachable,         // 0x81006166
    DistManDown,         // 0x81006165
    ServiceUnavailable,  // 0x81006164
    RedundantDummy,      // 0x8100602A
    Garbage,             // a data blob that does not decode
    Silent,              // no answer at all
};

// The texts of the settings file, and back.
const char* FaultName(Fault fault) noexcept;
std::optional<Fault> FaultFromName(const std::string& name);

struct HierarchyRecord {
    std::uint32_t id[6] = {};
    std::string name;
    std::uint32_t view[6] = {};
    std::uint32_t error = 0;
};

// A system that answers from another process: every call for it goes to the `serve` at
// `endpoint` over gRPC.
struct RemoteSettings {
    static constexpr std::uint32_t kDefaultConnectTimeoutMs = 2000;
    static constexpr std::uint32_t kDefaultCallTimeoutMs = 30000;
    // Above the largest part the plant writes at its default part size.
    static constexpr std::uint32_t kDefaultMaxMessageBytes = 4u << 20;
    static constexpr std::uint32_t kDefaultKeepaliveMs = 1000;
    static constexpr std::uint32_t kDefaultKeepaliveTimeoutMs = 1000;
    static constexpr std::uint32_t kDefaultReconnectBackoffMaxMs = 1000;
    // The shortest keepalive interval and timeouts taken; a serve permits pings this often.
    static constexpr std::uint32_t kMinKeepaliveMs = 100;

    std::string endpoint;  // "HOST:PORT"
    // How long a call waits for the connection before it fails as unreachable.
    std::uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs;
    // How long an open call waits for its next answer part.
    std::uint32_t callTimeoutMs = kDefaultCallTimeoutMs;
    // The largest answer part taken from the wire.
    std::uint32_t maxMessageBytes = kDefaultMaxMessageBytes;
    // An idle connection is pinged this often (0: never) and taken for dead when a ping is not
    // answered within the timeout; the calls open on it then end at once.
    std::uint32_t keepaliveMs = kDefaultKeepaliveMs;
    std::uint32_t keepaliveTimeoutMs = kDefaultKeepaliveTimeoutMs;
    // A connection that is down is tried again with growing pauses, never longer than this.
    std::uint32_t reconnectBackoffMaxMs = kDefaultReconnectBackoffMaxMs;
    // TLS: the certificate authority that signed the server's certificate; with a certificate
    // and key of the client's own for mutual TLS. Files; empty: none.
    std::string tlsCa;
    std::string tlsCert;
    std::string tlsKey;
};

struct SystemSettings {
    std::uint32_t id = 0;
    // Set: the system lives elsewhere and the settings below do not apply.
    std::optional<RemoteSettings> remote;
    Uuid serviceId;                // the service id its hierarchy service is called under
    std::uint32_t partSize = 100;  // records per answer part, at least 1
    std::uint32_t delayMs = 0;     // before each part
    Fault fault = Fault::None;
    // After this many parts of a read the system disconnects: it stops answering and the
    // runtime raises its disconnect event.
    std::optional<std::uint32_t> disconnectAfterParts;
    // Once this many reads have started, the system holds the parts of every read for
    // `stallMs`, then answers as usual again (a link or a service that stalls for a while).
    std::optional<std::uint32_t> stallAfterReads;
    std::uint32_t stallMs = 0;
    std::vector<HierarchyRecord> hierarchies;
};

struct PlantSettings {
    std::string source;  // the file it came from, or "built-in demo plant"
    RuntimeSettings runtime;
    std::map<std::string, ProxySection> proxies;  // by instance name
    std::vector<SystemSettings> systems;

    const SystemSettings* FindSystem(std::uint32_t id) const;
};

// The service id a system uses when its settings name none.
Uuid DefaultServiceId();

// A few realistic hierarchies on the own system 1, answered in two parts.
PlantSettings DemoPlant();

}  // namespace Host
}  // namespace Hmi
