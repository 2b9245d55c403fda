// The RPC interfaces of the runtime: the address of one call, the call itself, the callback that
// receives answers and indications, and the registration of services and targets.
#pragma once

#include <cstdint>

#include "hmi/blob.h"
#include "hmi/time_var.h"
#include "hmi/unknown.h"
#include "hmi/uuid.h"

namespace Hmi {

// The record that addresses one RPC call and comes back with each of its answers.
struct RpcAddress {
    UuidVar ServiceId;
    UuidVar InterfaceId;
    std::uint32_t TargetSystemId = 0;
    UuidVar ProxyId;
    std::uint32_t ContextId = 0;
    TimeVar Rqt;
    std::uint32_t Ztt = 0;
    std::uint32_t ProxySystemId = 0;
    std::uint32_t Reserved = 0;
};

// Operation types of an RPC.
enum RpcOperationType : std::uint32_t {
    RPC_OP_READ = 1,
    RPC_OP_WRITE = 2,
    RPC_OP_CALLBACK_3 = 3,
    RPC_OP_CALLBACK_4 = 4,
    RPC_OP_CALLBACK_5 = 5,
    RPC_OP_INDICATION = 6
};

enum ThreadingModel : std::int32_t { TMD_UNKNOWN = 0, TMD_STA = 1, TMD_MTA = 2, TMD_MTAPLUS = 3 };

// The name of a threading model as its enumerator spells it ("TMD_STA", ...).
constexpr const char* ThreadingModelText(ThreadingModel model) noexcept {
    switch (model) {
        case TMD_STA:
            return "TMD_STA";
        case TMD_MTA:
            return "TMD_MTA";
        case TMD_MTAPLUS:
            return "TMD_MTAPLUS";
        default:
            return "TMD_UNKNOWN";
    }
}

class IRpcCall : public IHmiUnknown {
  public:
    // Sends one call; its answers arrive later on an RPC thread, never inside this call.
    virtual unsigned int Call(const RpcAddress& address, std::uint32_t operationType,
                              std::uint32_t method, const BlobVar& parameters,
                              const BlobVar& metaInfo) = 0;  // 4
};

class IRpcTargetCallback : public IHmiUnknown {
  public:
    virtual void OnRpcCallback(const RpcAddress& address, std::uint32_t operationType,
                               std::uint32_t method, const BlobVar* data, const BlobVar* metaInfo,
                               std::int32_t result, std::uint32_t moreFollows) = 0;  // 4
    virtual void OnRpcIndication(const RpcAddress& address, std::uint32_t operationType,
                                 std::uint32_t method, const BlobVar* data,
                                 const BlobVar* metaInfo) = 0;  // 5
};

class IRegisterTarget : public IHmiUnknown {
  public:
    virtual bool IsServiceRegistered(const UuidVar& serviceId) = 0;  // 4
    virtual unsigned int RegisterService(const UuidVar& serviceId, ThreadingModel model,
                                         int minThreads, int maxThreads) = 0;  // 5
    virtual unsigned int RegisterTarget(const UuidVar& serviceId, const UuidVar& secondId,
                                        IRpcTargetCallback* callback) = 0;  // 6
    virtual unsigned int UnregisterService(const UuidVar& serviceId) = 0;   // 7
    virtual unsigned int UnregisterTarget(const UuidVar& serviceId,
                                          const UuidVar& secondId) = 0;  // 8
};

}  // namespace Hmi
