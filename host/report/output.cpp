/*
 * Renders the first call's callbacks, either as text tables for a reader or as one JSON document
 * for scripts, and prints the settings of a checked file. Both callback forms walk the same
 * records in the same order and name codes through the same helper, so they agree on what a code
 * is called. The settings printout knows few keys itself: the key table decides what is shown, and
 * the helpers here filter its rows and join their texts.
 */
#include "host/report/output.h"

#include <algorithm>
#include <cinttypes>
#include <utility>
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

// Eight digits, padded with zeros: 5 gives 0x00000005. With the prefix and the terminator that is
// 11 bytes, so the buffer has room to spare.
std::string Hex(unsigned int code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// The host's own timeout code is answered first and does not reach the library's lookup. The
// library's text is copied into the returned string before the statement ends, so it does not
// matter whether getDescription returns a temporary.
std::string ErrorName(unsigned int code) {
    if (code == kCallTimedOutCode) {
        return kCallTimedOutName;
    }
    return ErrorText::getDescription(code).c_str();
}

// Taking the array by reference fixes its length at six; an array of another length does not
// compile.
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

std::string CodeName(unsigned int code) {
    return ErrorName(code);
}

std::string CodeText(unsigned int code) {
    const std::string name = ErrorName(code);
    const std::string hex = Hex(code);
    // A code without a name comes back as its hexadecimal form, and then it is printed once, not
    // twice. The test compares text, so it works only while Hex spells a code exactly as the
    // lookup does, with the same prefix, digit case and padding.
    return name == hex ? hex : name + " (" + hex + ")";
}

void PrintCallbackTables(std::FILE* out, const ReadOutcome& outcome) {
    std::size_t number = 0;
    for (const CallbackRecord& callback : outcome.firstCallbacks) {
        ++number;
        // The conversion keeps the bits of the code, which is what the hexadecimal form and the
        // name lookup need even for a value that is negative as a signed number.
        const unsigned int code = static_cast<unsigned int>(callback.hmiErrorCode);
        std::fprintf(out, "Callback %zu: system %" PRIu32 ", %s, moreFollows %" PRIu32 ", ", number,
                     callback.systemId, CodeText(code).c_str(), callback.moreFollows);
        // A callback without a collection differs from one with an empty collection: the first
        // prints "no hierarchies", the second "0 hierarchies". Neither gets a table.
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
    // The result line below is printed even so, because a call that failed outright may have
    // nothing but its code to show.
    if (outcome.firstCallbacks.empty()) {
        std::fputs("No callback.\n", out);
    }
    std::fprintf(out, "GetHierarchies returned %s\n", CodeText(outcome.firstResult).c_str());
}

// The ordered JSON type keeps keys as they are inserted, so the order of the assignments here is
// the order in the output.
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
            // Null stands for no collection and an empty array for a collection without records,
            // the same distinction the text form makes.
            entry["records"] = nullptr;
        }
        callbacks.push_back(std::move(entry));
    }
    document["callbacks"] = std::move(callbacks);
    // Names from the settings file may hold any bytes; invalid UTF-8 is replaced, not fatal.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// The keys of `table` that check-config shows, each with its text; those with nothing to say
// left out. A system shows the keys of its side only.
std::vector<std::pair<const SettingKey*, std::string>> Shown(const SettingKeys& keys,
                                                             SettingTable table,
                                                             const ShownSettings& settings) {
    // The pairs point into keys.keys, so the result is usable only while that container lives and
    // is not changed.
    std::vector<std::pair<const SettingKey*, std::string>> shown;
    for (const SettingKey& key : keys.keys) {
        // A key without a show function is never listed.
        if (key.table != table || key.show == nullptr) {
            continue;
        }
        // Settings without a system skip this test. For a system with remote settings, keys of the
        // remote side and those for either side pass; for one without them, the remote keys are
        // dropped instead.
        if (settings.system != nullptr && key.side != SystemSide::Either &&
            (key.side == SystemSide::Remote) != settings.system->remote.has_value()) {
            continue;
        }
        std::string text = key.show(settings);
        if (!text.empty()) {
            shown.emplace_back(&key, std::move(text));
        }
    }
    return shown;
}

// "a, b, c": the parts of one line.
std::string Joined(const std::vector<std::pair<const SettingKey*, std::string>>& parts) {
    std::string line;
    for (const auto& part : parts) {
        line += (line.empty() ? "" : ", ") + part.second;
    }
    return line;
}

}  // namespace

void PrintCheckedSettings(std::FILE* out, const PlantSettings& plant, const SettingKeys& keys) {
    std::fprintf(out, "%s: valid\n\n", plant.source.c_str());
    // Just the member that matches the table is set in each ShownSettings of this function; Shown
    // reads a set system pointer as the sign to filter by side.
    ShownSettings runtime;
    runtime.runtime = &plant.runtime;
    std::fprintf(out, "Runtime: %s\n", Joined(Shown(keys, SettingTable::Runtime, runtime)).c_str());

    std::vector<std::string> instances;
    for (const auto& entry : plant.proxies) {
        instances.push_back(entry.first);
    }
    // A file that names no proxy still gets one block, for the default instance, so the reader
    // sees which settings will apply there.
    if (instances.empty()) {
        instances.push_back(kDefaultInstanceName);
    }
    for (const std::string& instance : instances) {
        const auto found = plant.proxies.find(instance);
        // Only the default name added above can be missing from the map. The null section then
        // tells EffectiveSettings that the file has nothing for this instance.
        const ProxySection* section = found == plant.proxies.end() ? nullptr : &found->second;
        const EffectiveProxySettings effective = EffectiveSettings(instance, section);
        std::fprintf(out, "\nProxy \"%s\"%s, as Initialize will see it:\n",
                     EscapeControls(instance).c_str(),
                     section == nullptr ? " (no settings in the file)" : "");
        ShownSettings proxy;
        // The pointer refers to a local of this loop pass, so the texts have to be made before the
        // pass ends.
        proxy.proxy = &effective;
        for (const auto& [key, text] : Shown(keys, SettingTable::Proxy, proxy)) {
            // Key names of up to 16 characters keep the texts in one column; a longer name pushes
            // its own text to the right.
            std::fprintf(out, "  %-16s %s\n", key->name, EscapeControls(text).c_str());
        }
    }

    std::fprintf(out, "\nSystems: %zu\n", plant.systems.size());
    for (const SystemSettings& system : plant.systems) {
        ShownSettings shown;
        shown.system = &system;
        std::fprintf(out, "  system %" PRIu32 ": %s\n", system.id,
                     Joined(Shown(keys, SettingTable::System, shown)).c_str());
    }
}

}  // namespace Host
}  // namespace Hmi
