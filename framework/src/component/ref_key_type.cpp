#include "hmi/ref_key_type.h"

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

void RefKeyType::Clear(SystemKeyMap& map) {
    map.clear();
}

void RefKeyType::Delete(DynVar& keys) {
    keys.clear();
}

}  // namespace Hmi
