/*
 * Copies the runtime's addresses and blobs into protobuf messages, and a call's address back out
 * of one. FillCall and ToAddress mirror each other, so an address field added to one needs its
 * counterpart in the other. Ids travel as raw bytes, and their length is checked on the way in.
 */
#include "host/remote/wire.h"

#include <cstring>

namespace Hmi {
namespace Host {
namespace Wire {

std::string Bytes(const Uuid& id) {
    // The length is given because an id may contain zero bytes, at which a plain C string would
    // end.
    return std::string(reinterpret_cast<const char*>(id.bytes), sizeof id.bytes);
}

std::string Bytes(const BlobVar& blob) {
    return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
}

bool ToUuid(const std::string& bytes, Uuid& out) {
    // Tested before the copy, which would otherwise read past a short string; on failure `out` is
    // left as it was.
    if (bytes.size() != sizeof out.bytes) {
        return false;
    }
    std::memcpy(out.bytes, bytes.data(), sizeof out.bytes);
    return true;
}

void FillCall(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
              const BlobVar& parameters, const BlobVar& metaInfo, hmi::remote::Call& call) {
    call.set_proxy_id(Bytes(address.ProxyId.value()));
    call.set_context_id(address.ContextId);
    call.set_system_id(address.TargetSystemId);
    call.set_service_id(Bytes(address.ServiceId.value()));
    call.set_interface_id(Bytes(address.InterfaceId.value()));
    call.set_proxy_system_id(address.ProxySystemId);
    call.set_method(method);
    call.set_operation_type(operationType);
    call.set_header(Bytes(metaInfo));
    call.set_parameters(Bytes(parameters));
}

bool ToAddress(const hmi::remote::Call& call, RpcAddress& address) {
    Uuid proxy;
    Uuid service;
    Uuid interfaceId;
    // All three ids are converted into locals first, so a malformed one leaves `address` untouched
    // instead of half filled.
    if (!ToUuid(call.proxy_id(), proxy) || !ToUuid(call.service_id(), service) ||
        !ToUuid(call.interface_id(), interfaceId)) {
        return false;
    }
    address.ProxyId = UuidVar(proxy);
    address.ServiceId = UuidVar(service);
    address.InterfaceId = UuidVar(interfaceId);
    address.ContextId = call.context_id();
    address.TargetSystemId = call.system_id();
    address.ProxySystemId = call.proxy_system_id();
    return true;
}

void FillAnswer(const RpcAddress& address, std::uint32_t method, const BlobVar* data,
                const BlobVar* metaInfo, std::int32_t result, std::uint32_t moreFollows,
                hmi::remote::AnswerPart& answer) {
    answer.set_proxy_id(Bytes(address.ProxyId.value()));
    answer.set_context_id(address.ContextId);
    answer.set_system_id(address.TargetSystemId);
    answer.set_method(method);
    // The flag tells a null blob from an empty one: both leave the data field empty, and only the
    // flag differs. The header below works the same way.
    answer.set_has_data(data != nullptr);
    if (data != nullptr) {
        answer.set_data(Bytes(*data));
    }
    answer.set_has_header(metaInfo != nullptr);
    if (metaInfo != nullptr) {
        answer.set_header(Bytes(*metaInfo));
    }
    answer.set_more_follows(moreFollows);
    answer.set_result(result);
}

}  // namespace Wire
}  // namespace Host
}  // namespace Hmi
