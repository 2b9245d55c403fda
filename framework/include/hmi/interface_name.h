// The printable name of an interface type, the same on every compiler: "struct Hmi::ITamHierarchy".
#pragma once

#include <string>

#include "hmi/platform.h"

namespace Hmi {
namespace Detail {
// Takes a compiler's signature of a function template over T (GetInterfaceName<T>,
// InterfaceSignature<T>) and returns "struct <qualified name of T>".
HMI_FRAMEWORK_API std::string InterfaceNameFromSignature(const char* signature);

// The signature that names T. GCC spells a type of the function's own namespace without that
// namespace ("T = ITamHierarchy" inside Hmi::GetInterfaceName); from this namespace every
// interface of Hmi is spelled in full.
template <typename T>
const char* InterfaceSignature() {
    return HMI_PRETTY_FUNCTION;
}
}  // namespace Detail

template <typename T>
const char* GetInterfaceName() {
    static const std::string name =
        Detail::InterfaceNameFromSignature(Detail::InterfaceSignature<T>());
    return name.c_str();
}

}  // namespace Hmi
