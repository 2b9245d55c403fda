// The interface id of a proxy's service interface.
#pragma once

#include "hierarchy/tam_hierarchy.h"
#include "hmi/uuid.h"
#include "module/module_ids.h"

namespace Hmi {

template <class I>
const UuidVar& ServiceInterfaceId();

template <>
inline const UuidVar& ServiceInterfaceId<ITamHierarchy>() {
    return IID_ITamHierarchy;
}

}  // namespace Hmi
