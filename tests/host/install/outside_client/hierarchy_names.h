// A client component's reply: the names of the hierarchies that one read delivers, in order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hierarchy/tam_hierarchy_read_reply.h"

class HierarchyNames final : public Hmi::ITamHierarchyReadReply {
  public:
    HierarchyNames() = default;

    int AddRef() override;
    int Release() override;
    unsigned int QueryInterface(const Hmi::UuidVar& iid, Hmi::IHmiUnknown** out) override;
    unsigned int OnGetHierarchies(std::int32_t hmiErrorCode, std::uint32_t systemId,
                                  Hmi::ITamHierarchyDataConstCollection* dataConstCollection,
                                  std::uint32_t moreFollows) override;

    // True once the read's last answer came.
    bool WaitLast(std::chrono::milliseconds timeout);
    std::vector<std::string> Names();
    // The first failure code an answer reported, 0 when none did.
    std::int32_t Failure();

  private:
    ~HierarchyNames() override = default;

    std::atomic<int> m_references{1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_names;
    std::int32_t m_failure = 0;
    bool m_last = false;
};
