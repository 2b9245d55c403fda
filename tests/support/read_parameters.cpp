/*
 * Serializes a key list holding one identifier, made from the given system number and five zeros,
 * into the blob that a read takes as its parameters.
 */
#include "support/read_parameters.h"

#include "hmi/blob_serialization_helper.h"
#include "hmi/dyn_var.h"
#include "hmi/serializable.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {
namespace Testing {

BlobVar ReadParameters(std::uint32_t system) {
    DynVar keys;
    keys.append(VeloIdentifierVar(system, 0, 0, 0, 0, 0));
    SimpleSerializable<Variable, s_NameCVariant> keyList(&keys, true);
    BlobSerializationHelper writer;
    writer.AddParameter(&keyList);
    BlobVar blob;
    writer.GetCBlob(blob);
    return blob;
}

}  // namespace Testing
}  // namespace Hmi
