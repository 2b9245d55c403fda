// TamHierarchyProxy: the proxy of the hierarchy service; everything but the hierarchy read itself
// comes from ORTAProxy<ITamHierarchy>.
#pragma once

#include "hierarchy/tam_hierarchy.h"
#include "proxy/orta_proxy.h"

namespace Hmi {

class TamHierarchyProxy : public ORTAProxy<ITamHierarchy> {
  public:
    explicit TamHierarchyProxy(const CharString& instanceName);

    void Destroy() override;
    UuidVar GetServiceClassId() override;
    unsigned int GetHierarchies(ITamHierarchyReadReply* reply) override;

  protected:
    ~TamHierarchyProxy() override;
};

}  // namespace Hmi
