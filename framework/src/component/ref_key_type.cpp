/*
 * Works on lists of keys held in a DynVar: joins them, groups their identifiers by system id and
 * tells whether a list names a single system.
 */
#include "hmi/ref_key_type.h"

#include <utility>

#include "hmi/velo_identifier_var.h"

namespace Hmi {

void RefKeyType::New(DynVar& keys) {
    keys.clear();
}

void RefKeyType::Add(DynVar& target, const DynVar& keys) {
    if (&target == &keys) {
        // Appending a list to itself: copy first, the list grows while it is read.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the source is the target
        const DynVar copy(keys);
        Add(target, copy);
        return;
    }
    target.reserve(target.size() + keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        target.append(keys.at(i));
    }
}

// An empty target takes over the contents of keys; otherwise they are appended through Add, which
// reads keys as const and leaves them in place.
void RefKeyType::Move(DynVar& target, DynVar&& keys) {
    if (target.empty()) {
        target = std::move(keys);
        return;
    }
    Add(target, keys);
}

// Adds to what the map already holds. A key of another kind is skipped and only turns the result
// false; identifiers after it are still sorted in. An empty list gives true.
bool RefKeyType::Split(SystemKeyMap& map, const DynVar& keys) {
    bool allIdentifiers = true;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Variable& key = keys.at(i);
        if (key.type() != VariableType::VeloIdentifier) {
            allIdentifiers = false;
            continue;
        }
        const auto& identifier = static_cast<const VeloIdentifierVar&>(key);
        map[identifier.systemId()].append(identifier);
    }
    return allIdentifiers;
}

// systemId is written only on success: keys of systems 5, 5, 7 return false at the third and leave
// the caller's value alone.
bool RefKeyType::NamesOneSystem(const DynVar& keys, std::uint32_t& systemId) {
    if (keys.empty()) {
        return false;
    }
    std::uint32_t first = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Variable& key = keys.at(i);
        if (key.type() != VariableType::VeloIdentifier) {
            return false;
        }
        const std::uint32_t system = static_cast<const VeloIdentifierVar&>(key).systemId();
        if (i == 0) {
            first = system;
        } else if (system != first) {
            return false;
        }
    }
    systemId = first;
    return true;
}

void RefKeyType::Clear(SystemKeyMap& map) {
    map.clear();
}

void RefKeyType::Delete(DynVar& keys) {
    keys.clear();
}

}  // namespace Hmi
