// The framework's interface ids.
#pragma once

#include "hmi/platform.h"
#include "hmi/uuid.h"

namespace Hmi {

// Declares the ids as shared constants that are defined once and exported by the framework
// library. Without extern, a const at namespace scope has internal linkage, and each including
// source would define its own copy.
HMI_FRAMEWORK_API extern const UuidVar IID_IHmiUnknown;
HMI_FRAMEWORK_API extern const UuidVar IID_IHmiComponent;
HMI_FRAMEWORK_API extern const UuidVar IID_IHmiProxy;
HMI_FRAMEWORK_API extern const UuidVar IID_IRpcTargetCallback;
HMI_FRAMEWORK_API extern const UuidVar IID_IEventCallback;
HMI_FRAMEWORK_API extern const UuidVar IID_ISecondaryFactory;
HMI_FRAMEWORK_API extern const UuidVar IID_IRegisterTarget;
HMI_FRAMEWORK_API extern const UuidVar IID_ITraceable;
HMI_FRAMEWORK_API extern const UuidVar IID_IHmiRuntimeInfo;
HMI_FRAMEWORK_API extern const UuidVar IID_IRpcCall;
HMI_FRAMEWORK_API extern const UuidVar IID_IHmiRequest;
HMI_FRAMEWORK_API extern const UuidVar IID_ICallContext;
// An id added here also needs one matching definition, or code using it fails to link.
HMI_FRAMEWORK_API extern const UuidVar IID_IConfigurationReader;

}  // namespace Hmi
