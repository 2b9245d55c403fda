/*
 * Holds the core rows of the settings as one table of data and functions, and turns such rows into
 * a Markdown list. A caller finds a row by table and name, passes the checked value to the row's
 * store function, and later gets the row's text from its show function. Store functions report a
 * problem as text and success as an empty string. The core rows are built once and shared
 * read-only; further rows are appended to another set of keys, and lookup and list then treat them
 * alike.
 */
#include "host/settings/setting_keys.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace Hmi {
namespace Host {

namespace {

// Taking 64 bits lets signed 32-bit values and the whole unsigned 32-bit range through one
// function without loss.
std::string Number(std::int64_t value) {
    return std::to_string(value);
}

// The empty text that a store function returns for "no problem". As a std::string it also gives
// the lambdas with an error branch the same return type on both paths.
std::string Keep() {
    return std::string();
}

// A proxy's keys go into its section by name, as the settings reader hands them out.
std::string StoreInSection(const SettingKey& key, const SettingInput& value,
                           SettingTarget& target) {
    // Expects String and Int32 rows only: any other kind would be stored through its `integer`
    // member. The type stored matters, since EffectiveSettings looks for exactly a string or a
    // 32-bit signed integer and treats another type as a missing key. A key stored twice keeps the
    // later value.
    if (key.kind == SettingKind::String) {
        (*target.proxy)[key.name] = value.text;
    } else {
        (*target.proxy)[key.name] = static_cast<std::int32_t>(value.integer);
    }
    return Keep();
}

// The cast relies on the range check made before the row gets its value; a number outside 0 to
// 4294967295 would wrap silently here.
std::uint32_t U32(const SettingInput& value) {
    return static_cast<std::uint32_t>(value.integer);
}

// Used both as the range in the list and in the error for an unknown name. What is accepted is
// decided by FaultFromName, so a change to the names has to be made in both places.
const char* const kFaultNames =
    "none, unreachable, distman-down, service-unavailable, redundant-dummy, garbage, silent";

// Rows are filled by position, in the order of SettingKey's members: table, name, kind, low,
// range, default, unit, help, side, store, show. Swapping two neighbouring texts would still
// compile. The lambdas capture nothing, which is what lets them become plain function pointers;
// all they work on comes in through their arguments. No whole-table checks are set here.
SettingKeys MakeCoreKeys() {
    using K = SettingKind;
    using T = SettingTable;
    const SystemSide any = SystemSide::Either;
    const SystemSide local = SystemSide::Local;
    SettingKeys rows;
    rows.keys = {
        {T::Runtime, "own_system", K::UInt32, 1, "", "1", "", "the system IHmiRuntimeInfo answers",
         any,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             t.runtime->ownSystem = U32(v);
             return Keep();
         },
         [](const ShownSettings& s) { return "own system " + Number(s.runtime->ownSystem); }},
        {T::Runtime, "running", K::Boolean, 0, "", "true", "",
         "what CHmiRuntime::IsRunning answers", any,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             t.runtime->running = v.flag;
             return Keep();
         },
         [](const ShownSettings& s) {
             return std::string(s.runtime->running ? "running" : "not running");
         }},

        {T::Proxy, "ProxyServiceId", K::String, 0, "a UUID; any other text: the default",
         "TamRuntimeService's class id", "", "the service id the proxy calls the systems under",
         any, StoreInSection,
         [](const ShownSettings& s) {
             // Shows the settled value, not the text of the file: a ProxyServiceId that was no
             // usable UUID appears here as the default, with the note behind it.
             return s.proxy->serviceId +
                    (s.proxy->serviceIdIsDefault ? " (default: TamRuntimeService)" : "");
         }},
        {T::Proxy, "ProxyInstanceId", K::String, 0, "a UUID; any other text: the default",
         "a new unique id for every proxy", "", "the id the proxy registers under", any,
         StoreInSection,
         [](const ShownSettings& s) {
             return s.proxy->proxyId.empty() ? std::string("a new unique id for every proxy")
                                             : s.proxy->proxyId;
         }},
        {T::Proxy, "ThreadingModel", K::String, 0,
         "STA, MTA or MTAPLUS in any case; any other text: STA, with a warning", "STA", "",
         "how the proxy's answers are spread over threads", any, StoreInSection,
         [](const ShownSettings& s) {
             std::string text = ThreadingModelText(s.proxy->model);
             if (!s.proxy->unknownModel.empty()) {
                 // The model is STA whenever `unknownModel` is set, so the note follows the model
                 // in effect and quotes what the file said.
                 text += " (\"" + s.proxy->unknownModel +
                         "\" is unknown: the proxy warns and uses STA)";
             }
             return text;
         }},
        {T::Proxy, "MinThreads", K::Int32, 0, "", "0", "threads",
         "the least RPC threads of the proxy's service (below 0: 0)", any, StoreInSection,
         [](const ShownSettings& s) { return Number(s.proxy->minThreads); }},
        {T::Proxy, "MaxThreads", K::Int32, 0, "", "1 with STA, else MinThreads", "threads",
         "the most RPC threads of the proxy's service (below MinThreads: MinThreads)", any,
         StoreInSection, [](const ShownSettings& s) { return Number(s.proxy->maxThreads); }},

        {T::System, "id", K::UInt32, 1, "", nullptr, "", "the system's number", any,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             t.system->id = U32(v);
             return Keep();
         },
         nullptr},
        {T::System, "service_id", K::String, 0, "a UUID (8-4-4-4-12 hexadecimal digits)",
         kRuntimeServiceClassId, "", "the service id its hierarchy service is called under", any,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             // Stricter than the proxy's ids: text that is no UUID is a problem here and does not
             // fall back to the default. The parsed id goes straight into the system's settings.
             if (!Uuid::parse(v.text.c_str(), t.system->serviceId)) {
                 return "service_id \"" + v.text +
                        "\" is not a UUID (8-4-4-4-12 hexadecimal digits)";
             }
             return Keep();
         },
         [](const ShownSettings& s) {
             return "service " + std::string(s.system->serviceId.toString().c_str());
         }},
        {T::System, "hierarchy", K::Tables, 0, "", "none", "",
         "the hierarchies it answers, [[system.hierarchy]] tables", local, nullptr,
         [](const ShownSettings& s) {
             // This row has no store function, since its value is a list of tables whose keys have
             // rows of their own; a caller must not call `store` for it. The count is put in words
             // as "0 hierarchies", "1 hierarchy" or "2 hierarchies".
             const std::size_t count = s.system->hierarchies.size();
             return std::to_string(count) + (count == 1 ? " hierarchy" : " hierarchies");
         }},
        {T::System, "part_size", K::UInt32, 1, "", "100", "records", "records per answer part",
         local,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             t.system->partSize = U32(v);
             return Keep();
         },
         [](const ShownSettings& s) { return "part size " + Number(s.system->partSize); }},
        {T::System, "delay_ms", K::UInt32, 0, "", "0", "ms", "the wait before each part", local,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             t.system->delayMs = U32(v);
             return Keep();
         },
         [](const ShownSettings& s) { return "delay " + Number(s.system->delayMs) + " ms"; }},
        {T::System, "fault", K::String, 0, kFaultNames, "none", "",
         "what the system does instead of answering as usual", local,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             // An unknown name leaves the system's fault as it was and comes back as the problem,
             // together with the names to choose from.
             const std::optional<Fault> fault = FaultFromName(v.text);
             if (!fault.has_value()) {
                 return "fault \"" + v.text + "\" is not one of " + kFaultNames;
             }
             t.system->fault = *fault;
             return Keep();
         },
         [](const ShownSettings& s) { return "fault " + std::string(FaultName(s.system->fault)); }},
        {T::System, "disconnect_after_parts", K::UInt32, 0, "", "never", "parts",
         "after this many parts of a read the system disconnects and the runtime says so", local,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             // The member is optional, so a 0 from the file is a value of its own and differs from
             // a missing key: it shows as "disconnects after 0 parts", where a missing key shows
             // nothing.
             t.system->disconnectAfterParts = U32(v);
             return Keep();
         },
         [](const ShownSettings& s) {
             return s.system->disconnectAfterParts.has_value()
                        ? "disconnects after " + Number(*s.system->disconnectAfterParts) + " parts"
                        : std::string();
         }},
        {T::System, "stall_after_reads", K::UInt32, 1, "", "never", "reads",
         "once this many reads have started, the system holds the parts of every read for "
         "stall_ms, then answers as usual again",
         local,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             t.system->stallAfterReads = U32(v);
             return Keep();
         },
         [](const ShownSettings& s) {
             // Speaks for two keys at once, which is why the row of `stall_ms` has no show
             // function. With `stall_after_reads` 3 and `stall_ms` 500 the text is "stalls 500 ms
             // after 3 reads"; `stall_ms` alone shows nothing. The order of the two keys in the
             // file does not matter, as long as both are stored before this runs.
             return s.system->stallAfterReads.has_value()
                        ? "stalls " + Number(s.system->stallMs) + " ms after " +
                              Number(*s.system->stallAfterReads) + " reads"
                        : std::string();
         }},
        {T::System, "stall_ms", K::UInt32, 0, "", "0", "ms", "how long a stall holds the parts",
         local,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             t.system->stallMs = U32(v);
             return Keep();
         },
         nullptr},

        {T::Hierarchy, "id", K::Identifier, 0, "", nullptr, "",
         "the six components of the hierarchy's identifier", any,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             // Built-in arrays cannot be assigned, so the six components are copied one by one;
             // the record's array must have room for all six.
             std::copy(std::begin(v.identifier), std::end(v.identifier), t.hierarchy->id);
             return Keep();
         },
         nullptr},
        {T::Hierarchy, "name", K::String, 0, "", nullptr, "", "its name", any,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             t.hierarchy->name = v.text;
             return Keep();
         },
         nullptr},
        {T::Hierarchy, "view", K::Identifier, 0, "", "[0, 0, 0, 0, 0, 0]", "",
         "the identifier of its view", any,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             std::copy(std::begin(v.identifier), std::end(v.identifier), t.hierarchy->view);
             return Keep();
         },
         nullptr},
        {T::Hierarchy, "error", K::UInt32, 0, "", "0", "", "the error code of its record", any,
         [](const SettingKey&, const SettingInput& v, SettingTarget& t) {
             t.hierarchy->error = U32(v);
             return Keep();
         },
         nullptr},
    };
    return rows;
}

// Both integer kinds read the same, as the range column already tells them apart. The switch has
// no default, so a compiler can warn when a new kind is left out; the return after it only serves
// values outside the enumeration.
const char* KindText(SettingKind kind) {
    switch (kind) {
        case SettingKind::UInt32:
        case SettingKind::Int32:
            return "integer";
        case SettingKind::Boolean:
            return "boolean";
        case SettingKind::String:
            return "string";
        case SettingKind::Identifier:
            return "six integers";
        case SettingKind::Tables:
            return "tables";
    }
    return "";
}

// Integers and identifiers get their text from the type's limits, and a `range` text in such a row
// would not be shown. Only the least value of a UInt32 row varies: `own_system` with a low of 1
// gives "1 to 4294967295", `delay_ms` with 0 gives "0 to 4294967295".
std::string RangeText(const SettingKey& key) {
    switch (key.kind) {
        case SettingKind::UInt32:
            return Number(key.low) + " to " + Number(std::numeric_limits<std::uint32_t>::max());
        case SettingKind::Int32:
            return "32-bit signed";
        case SettingKind::Identifier:
            return "each 0 to " + Number(std::numeric_limits<std::uint32_t>::max());
        case SettingKind::Boolean:
        case SettingKind::String:
        case SettingKind::Tables:
            break;
    }
    return key.range;
}

}  // namespace

const char* SettingTableName(SettingTable table) noexcept {
    switch (table) {
        case SettingTable::Runtime:
            return "[runtime]";
        case SettingTable::Proxy:
            return "[settings.<instance>]";
        case SettingTable::System:
            return "[[system]]";
        case SettingTable::Hierarchy:
            return "[[system.hierarchy]]";
    }
    return "";
}

// The table is part of the match because names repeat: `id` stands in both the system and the
// hierarchy rows. The first match wins, so a row added later under the same table and name is
// never found. The pointer leads into `keys` and is no longer valid once Add makes that vector
// grow.
const SettingKey* SettingKeys::Find(SettingTable table, const std::string& name) const {
    for (const SettingKey& key : keys) {
        if (key.table == table && name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

// `more` must be another object, since a vector may not insert a range of its own elements.
// Returning the object lets several additions be chained.
SettingKeys& SettingKeys::Add(const SettingKeys& more) {
    keys.insert(keys.end(), more.keys.begin(), more.keys.end());
    checks.insert(checks.end(), more.checks.begin(), more.checks.end());
    return *this;
}

// Built on the first call, which is thread-safe for a local static, and never changed afterwards,
// so pointers found in it stay valid until the program's statics are destroyed. To extend the
// rows, a caller adds them to a copy.
const SettingKeys& CoreSettingKeys() {
    static const SettingKeys keys = MakeCoreKeys();
    return keys;
}

std::string SettingsList(const SettingKeys& keys) {
    std::string list =
        "| Table | Key | Kind | Range | Default | Unit | What it is |\n"
        "|---|---|---|---|---|---|---|\n";
    // One pass over all rows per table keeps each table's rows together, even when rows added
    // later belong to an earlier table; within a table the order of `keys` stays. A new table has
    // to be named here too, or its rows would be missing from the list.
    for (const SettingTable table : {SettingTable::Runtime, SettingTable::Proxy,
                                     SettingTable::System, SettingTable::Hierarchy}) {
        for (const SettingKey& key : keys.keys) {
            if (key.table != table) {
                continue;
            }
            std::string help = key.help;
            if (key.side == SystemSide::Remote) {
                help += " (a remote system only)";
            } else if (key.side == SystemSide::Local && key.table == SettingTable::System) {
                help += " (a local system only)";
            }
            // The leading std::string makes the whole chain string concatenation, as two character
            // pointers cannot be added. A null default has to become "required" before it is
            // joined, while an empty one leaves its cell blank. Nothing is escaped, so a row's
            // texts must not contain a "|" or a line break. The row of `part_size`, for example,
            // ends in "| 1 to 4294967295 | 100 | records | records per answer part (a local system
            // only) |".
            list += std::string("| `") + SettingTableName(table) + "` | `" + key.name + "` | " +
                    KindText(key.kind) + " | " + RangeText(key) + " | " +
                    (key.defaultText == nullptr ? "required" : key.defaultText) + " | " + key.unit +
                    " | " + help + " |\n";
        }
    }
    return list;
}

}  // namespace Host
}  // namespace Hmi
