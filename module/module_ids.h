// The class and interface ids of the hierarchy service family that this module uses.
#pragma once

#include "hmi/uuid.h"

namespace Hmi {

extern const UuidVar CLSID_TamHierarchyProxy;
extern const UuidVar CLSID_TamRuntimeService;
extern const UuidVar IID_ITamHierarchy;
extern const UuidVar IID_ITamHierarchyData;
extern const UuidVar IID_ITamHierarchyDataConstCollection;

}  // namespace Hmi
