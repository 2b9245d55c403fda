// The printable name of an interface type, the same on every compiler: "struct Hmi::ITamHierarchy".
#pragma once

#include <string>

#include "hmi/platform.h"

namespace Hmi {
namespace Detail {
// Takes a compiler's signature of GetInterfaceName<T> and returns "struct <qualified name of T>".
HMI_FRAMEWORK_API std::string InterfaceNameFromSignature(const char* signature);
}  // namespace Detail

template <typename T>
const char* GetInterfaceName() {
    static const std::string name = Detail::InterfaceNameFromSignature(HMI_PRETTY_FUNCTION);
    return name.c_str();
}

}  // namespace Hmi
