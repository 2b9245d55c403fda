// The keys of a settings file, one row each: where it stands, what kind of value it takes and
// within which range, its default and unit, what it does, how it is stored and how check-config
// shows it. The reader, check-config's output and the README's list of settings all come from
// these rows. The settings room has the rows of the runtime, the proxies and the local systems;
// a later room adds its own (the remote systems theirs) with the checks that span a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/settings/effective_settings.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

// The table of the file a key belongs in.
enum class SettingTable {
    Runtime,    // [runtime]
    Proxy,      // [settings.<instance>]
    System,     // [[system]]
    Hierarchy,  // [[system.hierarchy]]
};

// "[runtime]", "[settings.<instance>]", "[[system]]", "[[system.hierarchy]]"
const char* SettingTableName(SettingTable table) noexcept;

enum class SettingKind {
    UInt32,  // from the row's `low` to 4294967295
    Int32,   // any 32-bit signed integer
    Boolean,
    String,      // the row's `range` says what text it takes, if it is not free
    Identifier,  // an array of six UInt32 components
    Tables,      // an array of tables of the next table down ([[system.hierarchy]])
};

// A [[system]] key describes a system of this process, one reached over the network, or either.
enum class SystemSide { Either, Local, Remote };

// A value that has the row's kind and range, as the reader hands it to the row.
struct SettingInput {
    std::int64_t integer = 0;  // UInt32, Int32
    bool flag = false;         // Boolean
    std::string text;          // String
    std::uint32_t identifier[6] = {};
};

// What the value of a key lands in; the pointers of the key's table are set.
struct SettingTarget {
    RuntimeSettings* runtime = nullptr;
    ProxySection* proxy = nullptr;
    SystemSettings* system = nullptr;
    HierarchyRecord* hierarchy = nullptr;
};

// What check-config shows a key of: the runtime, one proxy as it will see its section, or one
// system.
struct ShownSettings {
    const RuntimeSettings* runtime = nullptr;
    const EffectiveProxySettings* proxy = nullptr;
    const SystemSettings* system = nullptr;
};

struct SettingKey;

// Checks what the kind and range cannot (a UUID, a name from a list) and stores the value.
// Returns the problem, reported at the value's place; empty when there is none.
using StoreSetting = std::string (*)(const SettingKey& key, const SettingInput& value,
                                     SettingTarget& target);
// check-config's text of the key: its part of the runtime's or a system's line (empty: none), or
// a proxy's line after the key's name.
using ShowSetting = std::string (*)(const ShownSettings& settings);

struct SettingKey {
    SettingTable table;
    const char* name;
    SettingKind kind;
    std::int64_t low;         // UInt32: the least value taken
    const char* range;        // what a String takes, as the README says it; "" for any text
    const char* defaultText;  // as the README shows it; nullptr when the key is required
    const char* unit;         // "ms", "bytes", ...; "" for none
    const char* help;
    SystemSide side;  // [[system]] keys only
    StoreSetting store;
    ShowSetting show;  // null: check-config does not show it on its own
};

// Where in the file: line and column from 1.
struct SettingPlace {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// A key that a table held, and where its name stands.
struct KeyRead {
    const SettingKey* key;
    SettingPlace place;
};

struct SettingProblem {
    SettingPlace place;
    std::string what;
};

// A check over a whole table once each of its keys was read and stored: `keys` in the order of
// the file, `table` where its header stands.
using CheckSettingTable = std::optional<SettingProblem> (*)(SettingTable which,
                                                            const std::vector<KeyRead>& keys,
                                                            const SettingPlace& table,
                                                            SettingTarget& target);

struct SettingKeys {
    std::vector<SettingKey> keys;
    std::vector<CheckSettingTable> checks;

    // The row of `name` in `table`; null when there is none.
    const SettingKey* Find(SettingTable table, const std::string& name) const;
    // `more`'s rows and checks after these.
    SettingKeys& Add(const SettingKeys& more);
};

// The rows of the runtime, the proxies, the local systems and their hierarchies.
const SettingKeys& CoreSettingKeys();

// The README's list of the settings: one Markdown table, a row per key.
std::string SettingsList(const SettingKeys& keys);

}  // namespace Host
}  // namespace Hmi
