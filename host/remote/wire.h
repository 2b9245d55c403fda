// Between the runtime's types and the frames of the wire.
#pragma once

#include <cstdint>
#include <string>

#include "hmi/blob.h"
#include "hmi/rpc.h"
#include "hmi/uuid.h"
#include "remote_plant.pb.h"

namespace Hmi {
namespace Host {
namespace Wire {

std::string Bytes(const Uuid& id);
std::string Bytes(const BlobVar& blob);
// False when `bytes` is not 16 bytes long.
bool ToUuid(const std::string& bytes, Uuid& out);

// What a call carries; the address fields the wire has no room for stay with the caller.
void FillCall(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
              const BlobVar& parameters, const BlobVar& metaInfo, hmi::remote::Call& call);
// False when an id of the call is malformed.
bool ToAddress(const hmi::remote::Call& call, RpcAddress& address);

// An answer part of the call at `address`.
void FillAnswer(const RpcAddress& address, std::uint32_t method, const BlobVar* data,
                const BlobVar* metaInfo, std::int32_t result, std::uint32_t moreFollows,
                hmi::remote::AnswerPart& answer);

}  // namespace Wire
}  // namespace Host
}  // namespace Hmi
