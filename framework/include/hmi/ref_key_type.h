// RefKeyType: the key-list policy of requests. A key list is a DynVar of VeloIdentifierVar keys;
// the first component of each key is the number of the system the key belongs to.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "hmi/dyn_var.h"
#include "hmi/platform.h"

namespace Hmi {

class HMI_FRAMEWORK_API RefKeyType {
  public:
    using SystemKeyMap = std::unordered_map<std::uint32_t, DynVar>;

    // Makes `keys` an empty key list.
    static void New(DynVar& keys);
    // Appends a copy of every key of `keys` to `target`.
    static void Add(DynVar& target, const DynVar& keys);
    // What Add does, for a list that is not needed afterwards: an empty `target` takes the keys
    // over without a copy; `keys` is left empty or unchanged.
    static void Move(DynVar& target, DynVar&& keys);
    // Groups the keys by system into `map` (appending to entries already there). Values that are
    // not identifiers are left out; the result is false when any was.
    static bool Split(SystemKeyMap& map, const DynVar& keys);
    // True, with that system's number, when `keys` is not empty and all its keys are identifiers
    // of one system: Split would make a single entry holding every key, in the same order.
    static bool NamesOneSystem(const DynVar& keys, std::uint32_t& systemId);
    static void Clear(SystemKeyMap& map);
    // Ends a key list that is no longer needed.
    static void Delete(DynVar& keys);
};

}  // namespace Hmi
