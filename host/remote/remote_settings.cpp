/*
 * Describes the keys of a remote system as table rows and checks how they combine. Each row's
 * parser stores one value in the system's remote settings and returns an error text, or an empty
 * one when the value is accepted; where a row has a second function, it words the setting for
 * display. A parser judges its own value alone, so whatever depends on several keys is left to
 * CheckRemote, which looks at the keys read from one table together. The rows are built at the
 * first request and then shared by reference.
 */
#include "host/remote/remote_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/remote/remote_systems.h"

namespace Hmi {
namespace Host {

namespace {

// The remote part of the system being read, made by its first remote key.
RemoteSettings& Remote(SettingTarget& target) {
    // The optional's presence is itself a fact: RemoteSystems::Create takes a system as remote
    // when it has a value. Every parser comes through here, so the keys may stand in any order,
    // and a later key finds the values stored by the earlier ones.
    std::optional<RemoteSettings>& remote = target.system->remote;
    return remote.has_value() ? *remote : remote.emplace();
}

// What a parser returns when it accepts its value; the other returns carry the text of the
// problem.
std::string Keep() {
    return std::string();
}

std::string Number(std::uint32_t value) {
    return std::to_string(value);
}

// "HOST:PORT" with a port from 1 to 65535; an IPv6 host in brackets.
bool ValidEndpoint(const std::string& text) {
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[::1]:5000" splits into "[::1]" and "5000".
    const std::size_t colon = text.rfind(':');
    // Refuses a missing colon, an empty host, an empty port and a port of more than five
    // characters. The length limit also keeps the sum below at 99999 or less, so it cannot
    // overflow.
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
    // Brackets stand at both ends or at neither, and a host without them may hold no colon.
    // "::1:5000" would split into "::1" and "5000", which leaves unclear where the address ends,
    // so it is refused. The host is not empty here, which front() and back() need.
    if (bracketed != (host.back() == ']') || (!bracketed && host.find(':') != std::string::npos)) {
        return false;
    }
    // The range is tested on the finished number: "0" and "70000" pass the digit loop and fail
    // here.
    return port >= 1 && port <= 65535 && host.find_first_of(" \t/") == std::string::npos;
}

// A remote system is an endpoint and how to reach it; what a local system answers belongs to
// the serving side.
std::optional<SettingProblem> CheckRemote(SettingTable which, const std::vector<KeyRead>& keys,
                                          const SettingPlace& /*table*/, SettingTarget& target) {
    if (which != SettingTable::System) {
        return std::nullopt;
    }
    const KeyRead* remoteKey = nullptr;
    const KeyRead* endpointKey = nullptr;
    const KeyRead* localKey = nullptr;
    // The first key of each side is kept, so that a problem points at the earliest offending
    // place. The endpoint is picked out by name before the sides are compared, because its row is
    // also a remote one and remoteKey has to mean a key that needs an endpoint beside it.
    for (const KeyRead& key : keys) {
        if (std::string(key.key->name) == "endpoint") {
            endpointKey = &key;
        } else if (key.key->side == SystemSide::Remote) {
            remoteKey = remoteKey != nullptr ? remoteKey : &key;
        } else if (key.key->side == SystemSide::Local) {
            localKey = localKey != nullptr ? localKey : &key;
        }
    }
    // Without an endpoint the table is a local system and passes, unless it holds a remote key:
    // tls_ca alone gives "tls_ca needs an endpoint in its [[system]]".
    if (endpointKey == nullptr) {
        if (remoteKey == nullptr) {
            return std::nullopt;
        }
        return SettingProblem{remoteKey->place, std::string(remoteKey->key->name) +
                                                    " needs an endpoint in its [[system]]"};
    }
    if (localKey != nullptr) {
        return SettingProblem{localKey->place,
                              "a system with an endpoint answers elsewhere: \"" +
                                  std::string(localKey->key->name) +
                                  "\" belongs in the serving side's settings, not beside "
                                  "endpoint"};
    }
    // Read without a test: the endpoint's parser creates the remote part before it judges the
    // value, so an endpoint among the keys means that the part exists.
    const RemoteSettings& remote = *target.system->remote;
    // With the next test this leaves three combinations: no TLS file, the CA alone, or all three
    // files. The display of tls_ca relies on that.
    if (remote.tlsCa.empty() && (!remote.tlsCert.empty() || !remote.tlsKey.empty())) {
        return SettingProblem{endpointKey->place, "tls_cert and tls_key need tls_ca"};
    }
    // True when exactly one of the two is empty: a certificate without its key, or a key without
    // its certificate.
    if (remote.tlsCert.empty() != remote.tlsKey.empty()) {
        return SettingProblem{endpointKey->place, "tls_cert and tls_key go together"};
    }
    return std::nullopt;
}

SettingKeys MakeRemoteKeys() {
    using K = SettingKind;
    const SettingTable system = SettingTable::System;
    const SystemSide remote = SystemSide::Remote;
    // The default column is text for the reader and no parser here applies it. A key left out
    // keeps what a fresh RemoteSettings holds, so a default changed there has to be changed in its
    // row too.
    SettingKeys rows;
    rows.keys = {
        {system, "endpoint", K::String, 0, "HOST:PORT, a port from 1 to 65535", "none", "",
         "where the serve that answers for the system listens", remote,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             // Stored before it is checked, so the remote part exists even when the endpoint is
             // then refused.
             Remote(t).endpoint = v.text;
             // Asked before the format, so that a build without gRPC gives that reason for a
             // well-formed endpoint too.
             if (!RemoteSystemsAvailable()) {
                 return std::string(
                     "endpoint: remote systems are not available in this build (it has no "
                     "gRPC)");
             }
             if (!ValidEndpoint(v.text)) {
                 return "endpoint \"" + v.text + "\" is not HOST:PORT with a port from 1 to 65535";
             }
             return Keep();
         },
         [](const ShownSettings& s) { return "remote at " + s.system->remote->endpoint; }},
        {system, "connect_timeout_ms", K::UInt32, 1, "", "2000", "ms",
         "a call that finds no connection in time fails with 0x81006166", remote,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             Remote(t).connectTimeoutMs = static_cast<std::uint32_t>(v.integer);
             return Keep();
         },
         [](const ShownSettings& s) {
             return "connect timeout " + Number(s.system->remote->connectTimeoutMs) + " ms";
         }},
        {system, "call_timeout_ms", K::UInt32, 1, "", "30000", "ms",
         "the longest wait for the next answer part of an open call", remote,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             Remote(t).callTimeoutMs = static_cast<std::uint32_t>(v.integer);
             return Keep();
         },
         [](const ShownSettings& s) {
             return "call timeout " + Number(s.system->remote->callTimeoutMs) + " ms";
         }},
        {system, "max_message_bytes", K::UInt32, 1024, "", "4194304", "bytes",
         "the largest answer part taken", remote,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             Remote(t).maxMessageBytes = static_cast<std::uint32_t>(v.integer);
             return Keep();
         },
         [](const ShownSettings& s) {
             return "messages up to " + Number(s.system->remote->maxMessageBytes) + " bytes";
         }},
        {system, "keepalive_ms", K::UInt32, 0, "", "1000", "ms",
         "an HTTP/2 ping this often, idle or not, so that a dead link is found; 0: none, else at "
         "least 100",
         remote,
         [](const SettingKey& key, const SettingInput& v, SettingTarget& t) {
             Remote(t).keepaliveMs = static_cast<std::uint32_t>(v.integer);
             // The row's lower bound has to be 0 to let "no keepalive" through, so the gap above
             // it is closed here: with the minimum of 100 that the help names, 50 is refused while
             // 0 and 100 pass.
             if (v.integer != 0 && v.integer < RemoteSettings::kMinKeepaliveMs) {
                 return std::string(key.name) + " must be 0 (no keepalive) or at least " +
                        Number(RemoteSettings::kMinKeepaliveMs);
             }
             return Keep();
         },
         [](const ShownSettings& s) {
             // Words the ping's timeout as well, which is why keepalive_timeout_ms has no display
             // function; with pings off the timeout is left out.
             const RemoteSettings& r = *s.system->remote;
             return r.keepaliveMs == 0
                        ? std::string("no keepalive")
                        : "keepalive every " + Number(r.keepaliveMs) + " ms (timeout " +
                              Number(r.keepaliveTimeoutMs) + " ms)";
         }},
        {system, "keepalive_timeout_ms", K::UInt32, RemoteSettings::kMinKeepaliveMs, "", "1000",
         "ms", "a ping unanswered this long: the connection is dead", remote,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             Remote(t).keepaliveTimeoutMs = static_cast<std::uint32_t>(v.integer);
             return Keep();
         },
         nullptr},
        {system, "reconnect_backoff_max_ms", K::UInt32, 100, "", "1000", "ms",
         "the longest pause between two attempts to connect again", remote,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             Remote(t).reconnectBackoffMaxMs = static_cast<std::uint32_t>(v.integer);
             return Keep();
         },
         [](const ShownSettings& s) {
             return "reconnect backoff up to " + Number(s.system->remote->reconnectBackoffMaxMs) +
                    " ms";
         }},
        {system, "tls_ca", K::String, 0, "a PEM file", "none: no TLS", "",
         "TLS: the CA of the server's certificate", remote,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             Remote(t).tlsCa = v.text;
             return Keep();
         },
         [](const ShownSettings& s) {
             // Speaks for all three TLS keys. The certificate alone tells mutual TLS from plain
             // TLS, as CheckRemote lets it through only together with its key.
             const RemoteSettings& r = *s.system->remote;
             return std::string(r.tlsCa.empty()     ? "no TLS"
                                : r.tlsCert.empty() ? "TLS"
                                                    : "mutual TLS");
         }},
        {system, "tls_cert", K::String, 0, "a PEM file", "none", "",
         "mutual TLS: the client's own certificate, with tls_key", remote,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             Remote(t).tlsCert = v.text;
             return Keep();
         },
         nullptr},
        {system, "tls_key", K::String, 0, "a PEM file", "none", "",
         "mutual TLS: the client's private key, with tls_cert", remote,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             Remote(t).tlsKey = v.text;
             return Keep();
         },
         nullptr},
    };
    rows.checks = {CheckRemote};
    return rows;
}

}  // namespace

const SettingKeys& RemoteSettingKeys() {
    // Built once, even when several threads ask first at the same time, and kept until the program
    // ends, so callers may hold the reference.
    static const SettingKeys keys = MakeRemoteKeys();
    return keys;
}

}  // namespace Host
}  // namespace Hmi
