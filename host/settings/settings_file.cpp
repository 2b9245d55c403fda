/*
 * Turns TOML text into a PlantSettings, or into one message that says where the first problem
 * lies. ParseSettings runs a SettingsReader over the parsed document, and ReadSettingsFile only
 * fetches the text for it. The reader knows the shape of the tables, while the names, kinds,
 * ranges and storing of single keys come from the rows of SettingKeys. Each table goes the same
 * way: find the row of a key, check and store its value, note the key as read, then let
 * FinishTable judge the table as a whole. Every step returns false on failure, and the callers
 * pass that straight up.
 */
#include "host/settings/settings_file.h"

#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "host/settings/bounded_file.h"

namespace Hmi {
namespace Host {

namespace {

// Signed 64-bit like TOML's integers, so range checks compare in one type before anything is
// narrowed.
constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

// The texts carry their article because they end a sentence, as in "must be a string, not an
// integer".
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
    // The key table and the error text are held by reference and must outlive the reader.
    SettingsReader(std::string sourceName, const SettingKeys& keys, std::string& error)
        : m_source(std::move(sourceName)), m_keys(keys), m_error(error) {}

    // Everything is read into a local result and moved to `plant` only at the end, so a failure
    // halfway leaves the caller's plant as it was. An empty document succeeds and yields the
    // defaults, with no proxies and no systems.
    bool Read(std::string_view text, PlantSettings& plant) {
        toml::table root;
        try {
            // The parser itself throws on a key defined twice, so the loops below meet each key of
            // a table once.
            root = toml::parse(text, m_source);
        } catch (const toml::parse_error& failure) {
            return Fail(failure.source(), std::string(failure.description()));
        }
        PlantSettings result;
        result.source = m_source;
        // A toml::table iterates in the order of its keys, not of the file. With problems in both
        // [runtime] and [[system]], the one in [runtime] is reported, even if it stands further
        // down.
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
    // Always returns false, so a caller can report and give up in one return statement. The
    // message reads like "plant.toml:12:5: what".
    bool Fail(const SettingPlace& where, const std::string& what) {
        std::ostringstream text;
        text << m_source << ':' << where.line << ':' << where.column << ": " << what;
        m_error = text.str();
        return false;
    }

    bool Fail(const toml::source_region& where, const std::string& what) {
        return Fail(Place(where), what);
    }

    // Points at the value, since that is what has to change.
    bool WrongType(const toml::node& node, const std::string& what, const char* expected) {
        return Fail(node.source(),
                    what + " must be " + expected + ", not " + TypeName(node.type()));
    }

    // On a null return the message is already set, so the caller only has to return false. The
    // place is that of the key, not of the value.
    const toml::table* Table(const toml::key& key, const toml::node& node,
                             const std::string& what) {
        const toml::table* table = node.as_table();
        if (table == nullptr) {
            Fail(key.source(), what + " must be a table, not " + TypeName(node.type()));
        }
        return table;
    }

    // `low` is inclusive and differs by row, while the upper end is always 4294967295. `out` is
    // written only on success.
    bool UInt32(const toml::node& node, const std::string& what, std::int64_t low,
                std::uint32_t& out) {
        const toml::value<std::int64_t>* value = node.as_integer();
        if (value == nullptr) {
            return WrongType(node, what, "an integer");
        }
        const std::int64_t number = value->get();
        // Has to come before the cast: -1 would otherwise turn into 4294967295 and pass as a valid
        // number.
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
        // Without this test 2147483648 would not fit the cast below and would be stored as a
        // different number.
        if (number < std::numeric_limits<std::int32_t>::min() ||
            number > std::numeric_limits<std::int32_t>::max()) {
            return Fail(node.source(), what + " must be a 32-bit signed integer");
        }
        out = static_cast<std::int32_t>(number);
        return true;
    }

    // Takes any string, the empty one included; a narrower rule belongs in the row's store or in a
    // table check.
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
        // Checked before the loop, which then can dereference get(i) for all six indexes.
        if (array->size() != 6) {
            return Fail(node.source(),
                        what + " must have six components, not " + std::to_string(array->size()));
        }
        for (std::size_t i = 0; i < 6; ++i) {
            // Components are counted from 1 in messages, so a bad out[5] is reported as "component
            // 6". A failure there leaves the first five already written, which does no harm
            // because ReadKey then drops the whole input.
            if (!UInt32(*array->get(i), what + " component " + std::to_string(i + 1), 0, out[i])) {
                return false;
            }
        }
        return true;
    }

    bool UnknownKey(const toml::key& key, const std::string& where) {
        return Fail(key.source(), "unknown key \"" + std::string(key.str()) + "\" in " + where);
    }

    // Keeps only the start of a region, as messages name a single line and column.
    static SettingPlace Place(const toml::source_region& where) {
        return SettingPlace{where.begin.line, where.begin.column};
    }

    // Checks `node` against the row's kind and range, then lets the row store it.
    bool ReadKey(const SettingKey& row, const toml::node& node, SettingTarget& target) {
        // Fresh for every key; only the member that matches the row's kind is filled, and the
        // row's store must read that one.
        SettingInput input;
        bool ok = false;
        switch (row.kind) {
            case SettingKind::UInt32: {
                std::uint32_t number = 0;
                ok = UInt32(node, row.name, row.low, number);
                input.integer = number;
                break;
            }
            case SettingKind::Int32: {
                std::int32_t number = 0;
                ok = Int32(node, row.name, number);
                input.integer = number;
                break;
            }
            case SettingKind::Boolean: {
                const toml::value<bool>* flag = node.as_boolean();
                // The comma expression stores the flag and then yields true, so a setting of
                // `false` still counts as read correctly.
                ok = flag != nullptr ? (input.flag = flag->get(), true)
                                     : WrongType(node, row.name, "a boolean");
                break;
            }
            case SettingKind::String:
                // Strings go straight into the input, as no number has to be widened on the way.
                ok = String(node, row.name, input.text);
                break;
            case SettingKind::Identifier:
                ok = Identifier(node, row.name, input.identifier);
                break;
            case SettingKind::Tables:
                // Read by the table that holds them.
                return false;
        }
        if (!ok) {
            return false;
        }
        // The store runs only on a value of the right kind and range. It answers with an empty
        // text when it took the value, or else with the complaint, which is reported at the
        // value's place.
        const std::string problem = row.store(row, input, target);
        return problem.empty() || Fail(node.source(), problem);
    }

    // What every table gets once its keys were read: its required keys, then the checks that
    // span the table.
    bool FinishTable(SettingTable which, const toml::table& table, const std::vector<KeyRead>& read,
                     SettingTarget& target) {
        // A row without a default text is a required key; one with a default may be left out.
        for (const SettingKey& row : m_keys.keys) {
            if (row.table != which || row.defaultText != nullptr) {
                continue;
            }
            bool present = false;
            for (const KeyRead& key : read) {
                // Rows are compared by address, so Find has to return pointers to the rows in
                // m_keys.keys and not to copies of them.
                present = present || key.key == &row;
            }
            if (!present) {
                return Fail(table.source(),
                            std::string(SettingTableName(which)) + " has no " + row.name);
            }
        }
        // Runs after the required keys were found, so a check can count on them. Every check sees
        // every table and must look at `which` to pick its own; the first problem wins. A check
        // gets the table's own place for problems that belong to no single key.
        for (const CheckSettingTable check : m_keys.checks) {
            const std::optional<SettingProblem> problem =
                check(which, read, Place(table.source()), target);
            if (problem.has_value()) {
                return Fail(problem->place, problem->what);
            }
        }
        return true;
    }

    bool ReadRuntime(const toml::key& key, const toml::node& node, RuntimeSettings& runtime) {
        const toml::table* table = Table(key, node, "[runtime]");
        if (table == nullptr) {
            return false;
        }
        SettingTarget target;
        // The rows write through this pointer, straight into the caller's struct. A failure can
        // leave that half filled, which is fine as long as Read discards its result.
        target.runtime = &runtime;
        std::vector<KeyRead> read;
        for (auto&& [name, value] : *table) {
            const SettingKey* row = m_keys.Find(SettingTable::Runtime, std::string(name.str()));
            if (row == nullptr) {
                return UnknownKey(name, "[runtime]");
            }
            if (!ReadKey(*row, value, target)) {
                return false;
            }
            // Noted only after the value was stored, so the table checks see no key that failed.
            read.push_back(KeyRead{row, Place(name.source())});
        }
        return FinishTable(SettingTable::Runtime, *table, read, target);
    }

    // "A, B or C": the keys a proxy's section takes.
    std::string ProxyKeyNames() const {
        // Collected first because the separator depends on which name is the last.
        std::vector<const char*> names;
        for (const SettingKey& row : m_keys.keys) {
            if (row.table == SettingTable::Proxy) {
                names.push_back(row.name);
            }
        }
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // With three names the separators are nothing, ", " and " or ", giving "A, B or C";
            // with two they give "A or B".
            text += i == 0 ? "" : i + 1 == names.size() ? " or " : ", ";
            text += names[i];
        }
        return text;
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
            SettingTarget target;
            // operator[] creates the entry at once, so a section without keys still shows up as an
            // instance, provided no proxy row is required. References into a std::map stay valid
            // as further instances are added.
            target.proxy = &proxies[std::string(instance.str())];
            std::vector<KeyRead> read;
            for (auto&& [name, value] : *keys) {
                const std::string setting(name.str());
                const SettingKey* row = m_keys.Find(SettingTable::Proxy, setting);
                if (row == nullptr) {
                    // Unlike UnknownKey, this message also lists the keys that a section takes.
                    std::string what = "unknown key \"" + setting + "\" in ";
                    what += where;
                    what += " (expected " + ProxyKeyNames() + ")";
                    return Fail(name.source(), what);
                }
                if (!ReadKey(*row, value, target)) {
                    return false;
                }
                read.push_back(KeyRead{row, Place(name.source())});
            }
            if (!FinishTable(SettingTable::Proxy, *keys, read, target)) {
                return false;
            }
        }
        return true;
    }

    bool ReadSystems(const toml::key& key, const toml::node& node,
                     std::vector<SystemSettings>& systems) {
        const toml::array* array = node.as_array();
        // Also guarantees that as_table() is not null for any element in the loop below.
        if (array == nullptr || !array->is_array_of_tables()) {
            return Fail(key.source(), "system must be written as [[system]] tables");
        }
        std::set<std::uint32_t> ids;
        for (const toml::node& element : *array) {
            SystemSettings system;
            if (!ReadSystem(*element.as_table(), system)) {
                return false;
            }
            // The id is known only once the whole table was read, since its keys come in any
            // order. If two tables say id 2, the second one is reported.
            if (!ids.insert(system.id).second) {
                return Fail(element.source(),
                            "system " + std::to_string(system.id) + " is described twice");
            }
            systems.push_back(std::move(system));
        }
        return true;
    }

    bool ReadSystem(const toml::table& table, SystemSettings& system) {
        // Set before the keys are read, so that a service id in the file replaces it and a table
        // without one keeps it.
        system.serviceId = DefaultServiceId();
        SettingTarget target;
        target.system = &system;
        std::vector<KeyRead> read;
        for (auto&& [name, value] : table) {
            const SettingKey* row = m_keys.Find(SettingTable::System, std::string(name.str()));
            if (row == nullptr) {
                return UnknownKey(name, "[[system]]");
            }
            // Nested tables bypass ReadKey and the row's store, and go directly into
            // `hierarchies`. Any System row of kind Tables ends up here whatever its name, so a
            // second such row would need its own branch.
            const bool ok = row->kind == SettingKind::Tables
                                ? ReadHierarchies(name, value, system.hierarchies)
                                : ReadKey(*row, value, target);
            if (!ok) {
                return false;
            }
            // Nested tables are noted too, so FinishTable can require them like a plain key.
            read.push_back(KeyRead{row, Place(name.source())});
        }
        return FinishTable(SettingTable::System, table, read, target);
    }

    bool ReadHierarchies(const toml::key& key, const toml::node& node,
                         std::vector<HierarchyRecord>& records) {
        const toml::array* array = node.as_array();
        if (array == nullptr || !array->is_array_of_tables()) {
            return Fail(key.source(), "hierarchy must be written as [[system.hierarchy]] tables");
        }
        for (const toml::node& element : *array) {
            const toml::table& table = *element.as_table();
            // A new record for each element, so a key left out keeps the default and not the
            // previous record's value.
            HierarchyRecord record;
            SettingTarget target;
            target.hierarchy = &record;
            std::vector<KeyRead> read;
            for (auto&& [name, value] : table) {
                const SettingKey* row =
                    m_keys.Find(SettingTable::Hierarchy, std::string(name.str()));
                if (row == nullptr) {
                    return UnknownKey(name, "[[system.hierarchy]]");
                }
                if (!ReadKey(*row, value, target)) {
                    return false;
                }
                read.push_back(KeyRead{row, Place(name.source())});
            }
            if (!FinishTable(SettingTable::Hierarchy, table, read, target)) {
                return false;
            }
            // Appended only when complete, in the order of the file.
            records.push_back(std::move(record));
        }
        return true;
    }

    std::string m_source;
    const SettingKeys& m_keys;
    // Within the reader only Fail writes this, and a successful read leaves it as it was.
    std::string& m_error;
};

}  // namespace

// The reader lives for this call only, so its references to `keys` and `error` cannot dangle.
// `sourceName` also becomes the plant's `source`.
bool ParseSettings(std::string_view text, const std::string& sourceName, const SettingKeys& keys,
                   PlantSettings& plant, std::string& error) {
    SettingsReader reader(sourceName, keys, error);
    return reader.Read(text, plant);
}

bool ReadSettingsFile(const std::string& path, const SettingKeys& keys, PlantSettings& plant,
                      std::string& error) {
    std::string text;
    // Reading and parsing share `error`, so the caller finds the reason in one place whichever
    // fails. Parsing starts only with the text in hand.
    if (!ReadBoundedFile(path, kSettingsFileMaxBytes, "the settings file", text, error)) {
        return false;
    }
    return ParseSettings(text, path, keys, plant, error);
}

}  // namespace Host
}  // namespace Hmi
