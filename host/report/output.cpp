#include "host/report/output.h"

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hmi/error_text.h"
#include "host/settings/effective_settings.h"
#include "host/text/text_table.h"
#include "host/text/text_width.h"

namespace Hmi {
namespace Host {

namespace {

using Json = nlohmann::ordered_json;

std::string Hex(unsigned int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

std::string ErrorName(unsigned int code) {
    return ErrorText::getDescription(code).c_str();
}

Json IdentifierJson(const std::uint32_t (&components)[6]) {
    Json array = Json::array();
    for (std::uint32_t component : components) {
        array.push_back(component);
    }
    return array;
}

}  // namespace

std::string IdentifierText(const std::uint32_t (&components)[6]) {
    std::string text;
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(components[i]);
    }
    return text;
}

std::string CodeText(unsigned int code) {
    const std::string name = ErrorName(code);
    const std::string hex = Hex(code);
    return name == hex ? hex : name + " (" + hex + ")";
}

void PrintCallbackTables(std::FILE* out, const ReadOutcome& outcome) {
    std::size_t number = 0;
    for (const CallbackRecord& callback : outcome.firstCallbacks) {
        ++number;
        const unsigned int code = static_cast<unsigned int>(callback.hmiErrorCode);
        std::fprintf(out, "Callback %zu: system %" PRIu32 ", %s, moreFollows %" PRIu32 ", ", number,
                     callback.systemId, CodeText(code).c_str(), callback.moreFollows);
        if (!callback.hasCollection) {
            std::fputs("no hierarchies\n", out);
            continue;
        }
        std::fprintf(out, "%zu %s\n", callback.records.size(),
                     callback.records.size() == 1 ? "hierarchy" : "hierarchies");
        if (callback.records.empty()) {
            continue;
        }
        TextTable table;
        table.AddRow({"ID", "Name", "View", "Error code"});
        for (const HierarchyRecord& record : callback.records) {
            table.AddRow({IdentifierText(record.id), record.name, IdentifierText(record.view),
                          CodeText(record.error)});
        }
        table.Print(out);
    }
    if (outcome.firstCallbacks.empty()) {
        std::fputs("No callback.\n", out);
    }
    std::fprintf(out, "GetHierarchies returned %s\n", CodeText(outcome.firstResult).c_str());
}

std::string CallbacksJson(const ReadOutcome& outcome) {
    Json document;
    document["result"] = outcome.firstResult;
    Json callbacks = Json::array();
    for (const CallbackRecord& callback : outcome.firstCallbacks) {
        const unsigned int code = static_cast<unsigned int>(callback.hmiErrorCode);
        Json entry;
        entry["hmiErrorCode"] = code;
        entry["error"] = ErrorName(code);
        entry["systemId"] = callback.systemId;
        entry["moreFollows"] = callback.moreFollows;
        if (callback.hasCollection) {
            Json records = Json::array();
            for (const HierarchyRecord& record : callback.records) {
                Json item;
                item["id"] = IdentifierJson(record.id);
                item["name"] = record.name;
                item["view"] = IdentifierJson(record.view);
                item["errorCode"] = record.error;
                records.push_back(std::move(item));
            }
            entry["records"] = std::move(records);
        } else {
            entry["records"] = nullptr;
        }
        callbacks.push_back(std::move(entry));
    }
    document["callbacks"] = std::move(callbacks);
    // Names from the settings file may hold any bytes; invalid UTF-8 is replaced, not fatal.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Where a remote system is and how it is reached; the TLS files by name only.
void PrintRemoteSystem(std::FILE* out, const SystemSettings& system) {
    const RemoteSettings& remote = *system.remote;
    const std::string keepalive = remote.keepaliveMs == 0
                                      ? std::string("no keepalive")
                                      : "keepalive every " + std::to_string(remote.keepaliveMs) +
                                            " ms (timeout " +
                                            std::to_string(remote.keepaliveTimeoutMs) + " ms)";
    std::fprintf(out,
                 "  system %" PRIu32 ": service %s, remote at %s, connect timeout %" PRIu32
                 " ms, call timeout %" PRIu32 " ms, messages up to %" PRIu32
                 " bytes, %s, "
                 "reconnect backoff up to %" PRIu32 " ms, %s\n",
                 system.id, system.serviceId.toString().c_str(), remote.endpoint.c_str(),
                 remote.connectTimeoutMs, remote.callTimeoutMs, remote.maxMessageBytes,
                 keepalive.c_str(), remote.reconnectBackoffMaxMs,
                 remote.tlsCa.empty()     ? "no TLS"
                 : remote.tlsCert.empty() ? "TLS"
                                          : "mutual TLS");
}

}  // namespace

void PrintCheckedSettings(std::FILE* out, const PlantSettings& plant) {
    std::fprintf(out, "%s: valid\n\n", plant.source.c_str());
    std::fprintf(out, "Runtime: own system %" PRIu32 ", %s\n", plant.runtime.ownSystem,
                 plant.runtime.running ? "running" : "not running");

    std::vector<std::string> instances;
    for (const auto& entry : plant.proxies) {
        instances.push_back(entry.first);
    }
    if (instances.empty()) {
        instances.push_back(kDefaultInstanceName);
    }
    for (const std::string& instance : instances) {
        const auto found = plant.proxies.find(instance);
        const ProxySection* section = found == plant.proxies.end() ? nullptr : &found->second;
        const EffectiveProxySettings effective = EffectiveSettings(instance, section);
        std::fprintf(out, "\nProxy \"%s\"%s, as Initialize will see it:\n",
                     EscapeControls(instance).c_str(),
                     section == nullptr ? " (no settings in the file)" : "");
        std::fprintf(out, "  ProxyServiceId   %s%s\n", EscapeControls(effective.serviceId).c_str(),
                     effective.serviceIdIsDefault ? " (default: TamRuntimeService)" : "");
        std::fprintf(out, "  ProxyInstanceId  %s\n",
                     effective.proxyId.empty() ? "a new unique id for every proxy"
                                               : EscapeControls(effective.proxyId).c_str());
        if (effective.unknownModel.empty()) {
            std::fprintf(out, "  ThreadingModel   %s\n", ThreadingModelText(effective.model));
        } else {
            std::fprintf(out,
                         "  ThreadingModel   %s (\"%s\" is unknown: the proxy warns and uses "
                         "STA)\n",
                         ThreadingModelText(effective.model),
                         EscapeControls(effective.unknownModel).c_str());
        }
        std::fprintf(out, "  MinThreads       %d\n", static_cast<int>(effective.minThreads));
        std::fprintf(out, "  MaxThreads       %d\n", static_cast<int>(effective.maxThreads));
    }

    std::fprintf(out, "\nSystems: %zu\n", plant.systems.size());
    for (const SystemSettings& system : plant.systems) {
        if (system.remote.has_value()) {
            PrintRemoteSystem(out, system);
            continue;
        }
        std::fprintf(out,
                     "  system %" PRIu32 ": service %s, %zu hierarchies, part size %" PRIu32
                     ", delay %" PRIu32 " ms, fault %s",
                     system.id, system.serviceId.toString().c_str(), system.hierarchies.size(),
                     system.partSize, system.delayMs, FaultName(system.fault));
        if (system.disconnectAfterParts.has_value()) {
            std::fprintf(out, ", disconnects after %" PRIu32 " parts",
                         *system.disconnectAfterParts);
        }
        if (system.stallAfterReads.has_value()) {
            std::fprintf(out, ", stalls %" PRIu32 " ms after %" PRIu32 " reads", system.stallMs,
                         *system.stallAfterReads);
        }
        std::fputc('\n', out);
    }
}

}  // namespace Host
}  // namespace Hmi
