// TamHierarchyProxyReadRequest: the request of GetHierarchies. It turns each reply of a system
// into one call of the client's OnGetHierarchies, decoding the hierarchy collection on the way.
#pragma once

#include <cstdint>

#include "hierarchy/tam_hierarchy.h"
#include "hierarchy/tam_hierarchy_methods.h"
#include "hierarchy/tam_hierarchy_read_reply.h"
#include "hmi/ref_key_type.h"
#include "requests/orta_proxy_multi_request.h"

namespace Hmi {

using TamHierarchyReadRequestBase = ORTAProxyMultiRequest<ITamHierarchy, ITamHierarchyReadReply,
                                                          kHierarchyReadMethod, 0, RefKeyType>;

class TamHierarchyProxyReadRequest final : public TamHierarchyReadRequestBase {
  public:
    explicit TamHierarchyProxyReadRequest(IHmiProxy* proxy);
    // Public: a request that failed to initialise is owned by its creator alone, who deletes it.
    ~TamHierarchyProxyReadRequest() override;

    void OnReply(std::uint32_t systemId, std::uint32_t method, const BlobVar* data,
                 std::int32_t result, std::uint32_t moreFollows) override;
};

}  // namespace Hmi
