// One activated hierarchy proxy of the loaded module inside the host's simulated runtime, with
// one system that answers every read with the same records in one part: what the round-trip and
// scaling benchmarks call. The runtime's interfaces are wrapped on their way to the module so
// that the allocation counter can tell the module's allocations (ours) from the runtime's, on
// the client's and on the RPC threads alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hierarchy/tam_hierarchy.h"
#include "hierarchy/tam_hierarchy_read_reply.h"
#include "host/counted.h"
#include "host/run/hosted_proxy.h"
#include "host/runtime/handoff.h"
#include "host/runtime/module_loader.h"
#include "host/settings/settings.h"
#include "host/station/simulated_runtime.h"

namespace Hmi {
namespace Bench {

// A client that waits for the last answer of each call, the way the runtime's RPC threads wait
// for work. Its own code does not count as ours.
class WaitingReply final : public Host::Counted<ITamHierarchyReadReply> {
  public:
    WaitingReply();

    unsigned int OnGetHierarchies(std::int32_t hmiErrorCode, std::uint32_t systemId,
                                  ITamHierarchyDataConstCollection* dataConstCollection,
                                  std::uint32_t moreFollows) override;

    // Until the call's last answer; then ready for the next call.
    void WaitFinal();
    std::size_t Records() const noexcept { return m_records; }
    std::size_t Failures() const noexcept { return m_failures; }

  private:
    ~WaitingReply() override = default;

    std::mutex m_mutex;
    Host::Handoff m_done;
    std::atomic<bool> m_final{false};
    std::size_t m_records = 0;   // of the last call
    std::size_t m_failures = 0;  // over every call
};

// One system (1) with `records` records in one part, and the proxy settings of the benchmark.
Host::PlantSettings BenchPlant(std::size_t records, const std::string& model, int rpcThreads);

class HostedRead {
  public:
    // `model` "STA" or "MTA"; `rpcThreads` the proxy's MinThreads and MaxThreads. With an
    // `endpoint` the system answers from the serve there, which must serve the same records.
    HostedRead(std::size_t records, const std::string& model, int rpcThreads,
               const std::string& endpoint = std::string());
    ~HostedRead();
    HostedRead(const HostedRead&) = delete;
    HostedRead& operator=(const HostedRead&) = delete;

    // Empty when the proxy is activated and a first read returned every record.
    const std::string& Error() const noexcept { return m_error; }

    // One GetHierarchies until its final OnGetHierarchies; false when it failed.
    bool Call(WaitingReply& reply);
    // The same; false also when it did not return every record of the system.
    bool CallForAll(WaitingReply& reply);
    // One GetHierarchies, not waited for: its result.
    unsigned int Start(ITamHierarchyReadReply& reply);

  private:
    std::size_t m_records;
    std::string m_error;
    std::unique_ptr<Host::SimulatedRuntime> m_runtime;
    Host::LoadedModule m_module;
    Host::HostedProxy m_proxy;
    Host::Ref<ITamHierarchy> m_hierarchy;
};

}  // namespace Bench
}  // namespace Hmi
