// The qualified name of an operation of a request template instantiation as the precondition
// traces print it, for example
// "Hmi::ORTAProxyMultiRequest<struct Hmi::ITamHierarchy,struct
// Hmi::ITamHierarchyReadReply,257,0,class Hmi::RefKeyType>::DoRequest".
#pragma once

#include <cstdint>
#include <string>

#include "hmi/interface_name.h"

namespace Hmi {
namespace Detail {

// Interfaces print as "struct X"; a policy class such as the key type prints as "class X".
inline std::string AsClassName(const std::string& interfaceName) {
    static const std::string kStruct = "struct ";
    if (interfaceName.compare(0, kStruct.size(), kStruct) == 0) {
        return "class " + interfaceName.substr(kStruct.size());
    }
    return interfaceName;
}

}  // namespace Detail

template <class Interface, class Reply, std::uint32_t Method, int N, class KeyType>
std::string MultiRequestOperationName(const char* operation) {
    return std::string("Hmi::ORTAProxyMultiRequest<") + GetInterfaceName<Interface>() + "," +
           GetInterfaceName<Reply>() + "," + std::to_string(Method) + "," + std::to_string(N) +
           "," + Detail::AsClassName(GetInterfaceName<KeyType>()) + ">::" + operation;
}

}  // namespace Hmi
