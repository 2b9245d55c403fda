#include "host/settings/settings_file.h"

#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

#include <toml++/toml.h>

#include "host/remote/remote_systems.h"
#include "host/settings/bounded_file.h"

namespace Hmi {
namespace Host {

namespace {

constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

const char* TypeName(toml::node_type type) {
    switch (type) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a floating-point number";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// Walks the parsed document; the first problem ends the walk with its message.
class SettingsReader {
  public:
    SettingsReader(std::string sourceName, std::string& error)
        : m_source(std::move(sourceName)), m_error(error) {}

    bool Read(std::string_view text, PlantSettings& plant) {
        toml::table root;
        try {
            root = toml::parse(text, m_source);
        } catch (const toml::parse_error& failure) {
            return Fail(failure.source(), std::string(failure.description()));
        }
        PlantSettings result;
        result.source = m_source;
        for (auto&& [key, node] : root) {
            const std::string name(key.str());
            bool ok = false;
            if (name == "runtime") {
                ok = ReadRuntime(key, node, result.runtime);
            } else if (name == "settings") {
                ok = ReadProxies(key, node, result.proxies);
            } else if (name == "system") {
                ok = ReadSystems(key, node, result.systems);
            } else {
                ok = Fail(key.source(), "unknown key \"" + name +
                                            "\" (expected [runtime], [settings.<instance>] or "
                                            "[[system]])");
            }
            if (!ok) {
                return false;
            }
        }
        plant = std::move(result);
        return true;
    }

  private:
    bool Fail(const toml::source_region& where, const std::string& what) {
        std::ostringstream text;
        text << m_source << ':' << where.begin.line << ':' << where.begin.column << ": " << what;
        m_error = text.str();
        return false;
    }

    bool WrongType(const toml::node& node, const std::string& what, const char* expected) {
        return Fail(node.source(),
                    what + " must be " + expected + ", not " + TypeName(node.type()));
    }

    const toml::table* Table(const toml::key& key, const toml::node& node,
                             const std::string& what) {
        const toml::table* table = node.as_table();
        if (table == nullptr) {
            Fail(key.source(), what + " must be a table, not " + TypeName(node.type()));
        }
        return table;
    }

    bool UInt32(const toml::node& node, const std::string& what, std::int64_t low,
                std::uint32_t& out) {
        const toml::value<std::int64_t>* value = node.as_integer();
        if (value == nullptr) {
            return WrongType(node, what, "an integer");
        }
        const std::int64_t number = value->get();
        if (number < low || number > kUInt32Max) {
            return Fail(node.source(), what + " must be between " + std::to_string(low) + " and " +
                                           std::to_string(kUInt32Max));
        }
        out = static_cast<std::uint32_t>(number);
        return true;
    }

    bool Int32(const toml::node& node, const std::string& what, std::int32_t& out) {
        const toml::value<std::int64_t>* value = node.as_integer();
        if (value == nullptr) {
            return WrongType(node, what, "an integer");
        }
        const std::int64_t number = value->get();
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            return Fail(node.source(), what + " must be a 32-bit signed integer");
        }
        out = static_cast<std::int32_t>(number);
        return true;
    }

    bool String(const toml::node& node, const std::string& what, std::string& out) {
        const toml::value<std::string>* value = node.as_string();
        if (value == nullptr) {
            return WrongType(node, what, "a string");
        }
        out = value->get();
        return true;
    }

    bool Identifier(const toml::node& node, const std::string& what, std::uint32_t (&out)[6]) {
        const toml::array* array = node.as_array();
        if (array == nullptr) {
            return WrongType(node, what, "an array of six integers");
        }
        if (array->size() != 6) {
            return Fail(node.source(),
                        what + " must have six components, not " + std::to_string(array->size()));
        }
        for (std::size_t i = 0; i < 6; ++i) {
            if (!UInt32(*array->get(i), what + " component " + std::to_string(i + 1), 0, out[i])) {
                return false;
            }
        }
        return true;
    }

    bool UnknownKey(const toml::key& key, const std::string& where) {
        return Fail(key.source(), "unknown key \"" + std::string(key.str()) + "\" in " + where);
    }

    bool ReadRuntime(const toml::key& key, const toml::node& node, RuntimeSettings& runtime) {
        const toml::table* table = Table(key, node, "[runtime]");
        if (table == nullptr) {
            return false;
        }
        for (auto&& [name, value] : *table) {
            bool ok = false;
            if (name.str() == "own_system") {
                ok = UInt32(value, "own_system", 1, runtime.ownSystem);
            } else if (name.str() == "running") {
                const toml::value<bool>* flag = value.as_boolean();
                ok = flag != nullptr ? (runtime.running = flag->get(), true)
                                     : WrongType(value, "running", "a boolean");
            } else {
                ok = UnknownKey(name, "[runtime]");
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    bool ReadProxies(const toml::key& key, const toml::node& node,
                     std::map<std::string, ProxySection>& proxies) {
        const toml::table* table = Table(key, node, "[settings]");
        if (table == nullptr) {
            return false;
        }
        for (auto&& [instance, section] : *table) {
            const std::string where = "[settings." + std::string(instance.str()) + "]";
            const toml::table* keys = Table(instance, section, where);
            if (keys == nullptr) {
                return false;
            }
            ProxySection& out = proxies[std::string(instance.str())];
            for (auto&& [name, value] : *keys) {
                const std::string setting(name.str());
                if (setting == "ProxyServiceId" || setting == "ProxyInstanceId" ||
                    setting == "ThreadingModel") {
                    std::string text;
                    if (!String(value, setting, text)) {
                        return false;
                    }
                    out[setting] = text;
                } else if (setting == "MinThreads" || setting == "MaxThreads") {
                    std::int32_t number = 0;
                    if (!Int32(value, setting, number)) {
                        return false;
                    }
                    out[setting] = number;
                } else {
                    std::string what = "unknown key \"" + setting + "\" in ";
                    what += where;
                    what +=
                        " (expected ProxyServiceId, ProxyInstanceId, ThreadingModel, "
                        "MinThreads or MaxThreads)";
                    return Fail(name.source(), what);
                }
            }
        }
        return true;
    }

    bool ReadSystems(const toml::key& key, const toml::node& node,
                     std::vector<SystemSettings>& systems) {
        const toml::array* array = node.as_array();
        if (array == nullptr || !array->is_array_of_tables()) {
            return Fail(key.source(), "system must be written as [[system]] tables");
        }
        std::set<std::uint32_t> ids;
        for (const toml::node& element : *array) {
            SystemSettings system;
            if (!ReadSystem(*element.as_table(), system)) {
                return false;
            }
            if (!ids.insert(system.id).second) {
                return Fail(element.source(),
                            "system " + std::to_string(system.id) + " is described twice");
            }
            systems.push_back(std::move(system));
        }
        return true;
    }

    // "HOST:PORT" with a port from 1 to 65535; an IPv6 host in brackets.
    static bool ValidEndpoint(const std::string& text) {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
            text.size() - colon - 1 > 5) {
            return false;
        }
        std::uint32_t port = 0;
        for (std::size_t i = colon + 1; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            port = port * 10 + static_cast<std::uint32_t>(text[i] - '0');
        }
        const std::string host = text.substr(0, colon);
        const bool bracketed = host.front() == '[';
        if (bracketed != (host.back() == ']') ||
            (!bracketed && host.find(':') != std::string::npos)) {
            return false;
        }
        return port >= 1 && port <= 65535 && host.find_first_of(" \t/") == std::string::npos;
    }

    bool ReadRemoteKey(const std::string& setting, const toml::node& value,
                       RemoteSettings& remote) {
        if (setting == "endpoint") {
            if (!String(value, "endpoint", remote.endpoint)) {
                return false;
            }
            if (!RemoteSystemsAvailable()) {
                return Fail(value.source(),
                            "endpoint: remote systems are not available in this build (it has no "
                            "gRPC)");
            }
            if (!ValidEndpoint(remote.endpoint)) {
                return Fail(value.source(), "endpoint \"" + remote.endpoint +
                                                "\" is not HOST:PORT with a port from 1 to 65535");
            }
            return true;
        }
        if (setting == "connect_timeout_ms") {
            return UInt32(value, setting, 1, remote.connectTimeoutMs);
        }
        if (setting == "call_timeout_ms") {
            return UInt32(value, setting, 1, remote.callTimeoutMs);
        }
        if (setting == "max_message_bytes") {
            return UInt32(value, setting, 1024, remote.maxMessageBytes);
        }
        if (setting == "keepalive_ms") {
            if (!UInt32(value, setting, 0, remote.keepaliveMs)) {
                return false;
            }
            if (remote.keepaliveMs != 0 && remote.keepaliveMs < RemoteSettings::kMinKeepaliveMs) {
                return Fail(value.source(), "keepalive_ms must be 0 (no keepalive) or at least " +
                                                std::to_string(RemoteSettings::kMinKeepaliveMs));
            }
            return true;
        }
        if (setting == "keepalive_timeout_ms") {
            return UInt32(value, setting, RemoteSettings::kMinKeepaliveMs,
                          remote.keepaliveTimeoutMs);
        }
        if (setting == "reconnect_backoff_max_ms") {
            return UInt32(value, setting, 100, remote.reconnectBackoffMaxMs);
        }
        if (setting == "tls_ca") {
            return String(value, setting, remote.tlsCa);
        }
        if (setting == "tls_cert") {
            return String(value, setting, remote.tlsCert);
        }
        return String(value, setting, remote.tlsKey);
    }

    static bool IsRemoteKey(const std::string& setting) {
        return setting == "endpoint" || setting == "connect_timeout_ms" ||
               setting == "call_timeout_ms" || setting == "max_message_bytes" ||
               setting == "keepalive_ms" || setting == "keepalive_timeout_ms" ||
               setting == "reconnect_backoff_max_ms" || setting == "tls_ca" ||
               setting == "tls_cert" || setting == "tls_key";
    }

    // A remote system is an endpoint and how to reach it; what a local system answers belongs to
    // the serving side.
    bool CheckRemote(const toml::table& table, const RemoteSettings& remote) {
        const toml::key* remoteKey = nullptr;
        const toml::key* endpointKey = nullptr;
        const toml::key* localKey = nullptr;
        for (auto&& [name, value] : table) {
            const std::string setting(name.str());
            if (setting == "endpoint") {
                endpointKey = &name;
            } else if (IsRemoteKey(setting)) {
                remoteKey = remoteKey != nullptr ? remoteKey : &name;
            } else if (setting != "id" && setting != "service_id") {
                localKey = localKey != nullptr ? localKey : &name;
            }
        }
        if (endpointKey == nullptr) {
            return remoteKey == nullptr ||
                   Fail(remoteKey->source(),
                        std::string(remoteKey->str()) + " needs an endpoint in its [[system]]");
        }
        if (localKey != nullptr) {
            return Fail(localKey->source(),
                        "a system with an endpoint answers elsewhere: \"" +
                            std::string(localKey->str()) +
                            "\" belongs in the serving side's settings, not beside endpoint");
        }
        if (remote.tlsCa.empty() && (!remote.tlsCert.empty() || !remote.tlsKey.empty())) {
            return Fail(endpointKey->source(), "tls_cert and tls_key need tls_ca");
        }
        if (remote.tlsCert.empty() != remote.tlsKey.empty()) {
            return Fail(endpointKey->source(), "tls_cert and tls_key go together");
        }
        return true;
    }

    bool ReadSystem(const toml::table& table, SystemSettings& system) {
        system.serviceId = DefaultServiceId();
        bool haveId = false;
        RemoteSettings remote;
        for (auto&& [name, value] : table) {
            const std::string setting(name.str());
            bool ok = false;
            if (IsRemoteKey(setting)) {
                ok = ReadRemoteKey(setting, value, remote);
            } else if (setting == "id") {
                ok = UInt32(value, "id", 1, system.id);
                haveId = true;
            } else if (setting == "service_id") {
                std::string text;
                ok = String(value, "service_id", text);
                if (ok && !Uuid::parse(text.c_str(), system.serviceId)) {
                    ok = Fail(value.source(),
                              "service_id \"" + text +
                                  "\" is not a UUID (8-4-4-4-12 hexadecimal digits)");
                }
            } else if (setting == "part_size") {
                ok = UInt32(value, "part_size", 1, system.partSize);
            } else if (setting == "delay_ms") {
                ok = UInt32(value, "delay_ms", 0, system.delayMs);
            } else if (setting == "fault") {
                std::string text;
                ok = String(value, "fault", text);
                if (ok) {
                    const std::optional<Fault> fault = FaultFromName(text);
                    ok = fault.has_value()
                             ? (system.fault = *fault, true)
                             : Fail(value.source(),
                                    "fault \"" + text +
                                        "\" is not one of none, unreachable, distman-down, "
                                        "service-unavailable, redundant-dummy, garbage, silent");
                }
            } else if (setting == "disconnect_after_parts") {
                std::uint32_t parts = 0;
                ok = UInt32(value, "disconnect_after_parts", 0, parts);
                system.disconnectAfterParts = parts;
            } else if (setting == "stall_after_reads") {
                std::uint32_t reads = 0;
                ok = UInt32(value, "stall_after_reads", 1, reads);
                system.stallAfterReads = reads;
            } else if (setting == "stall_ms") {
                ok = UInt32(value, "stall_ms", 0, system.stallMs);
            } else if (setting == "hierarchy") {
                ok = ReadHierarchies(name, value, system.hierarchies);
            } else {
                ok = UnknownKey(name, "[[system]]");
            }
            if (!ok) {
                return false;
            }
        }
        if (!haveId) {
            return Fail(table.source(), "[[system]] has no id");
        }
        if (!CheckRemote(table, remote)) {
            return false;
        }
        if (!remote.endpoint.empty()) {
            system.remote = std::move(remote);
        }
        return true;
    }

    bool ReadHierarchies(const toml::key& key, const toml::node& node,
                         std::vector<HierarchyRecord>& records) {
        const toml::array* array = node.as_array();
        if (array == nullptr || !array->is_array_of_tables()) {
            return Fail(key.source(), "hierarchy must be written as [[system.hierarchy]] tables");
        }
        for (const toml::node& element : *array) {
            const toml::table& table = *element.as_table();
            HierarchyRecord record;
            bool haveId = false;
            bool haveName = false;
            for (auto&& [name, value] : table) {
                const std::string setting(name.str());
                bool ok = false;
                if (setting == "id") {
                    ok = Identifier(value, "id", record.id);
                    haveId = true;
                } else if (setting == "name") {
                    ok = String(value, "name", record.name);
                    haveName = true;
                } else if (setting == "view") {
                    ok = Identifier(value, "view", record.view);
                } else if (setting == "error") {
                    ok = UInt32(value, "error", 0, record.error);
                } else {
                    ok = UnknownKey(name, "[[system.hierarchy]]");
                }
                if (!ok) {
                    return false;
                }
            }
            if (!haveId || !haveName) {
                return Fail(table.source(),
                            std::string("[[system.hierarchy]] has no ") + (haveId ? "name" : "id"));
            }
            records.push_back(std::move(record));
        }
        return true;
    }

    std::string m_source;
    std::string& m_error;
};

}  // namespace

bool ParseSettings(std::string_view text, const std::string& sourceName, PlantSettings& plant,
                   std::string& error) {
    SettingsReader reader(sourceName, error);
    return reader.Read(text, plant);
}

bool ReadSettingsFile(const std::string& path, PlantSettings& plant, std::string& error) {
    std::string text;
    if (!ReadBoundedFile(path, kSettingsFileMaxBytes, "the settings file", text, error)) {
        return false;
    }
    return ParseSettings(text, path, plant, error);
}

}  // namespace Host
}  // namespace Hmi
