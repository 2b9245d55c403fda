// The simulated plant: its systems, each with a hierarchy service under a service id, their
// injected faults, and the runtime's own answers for what no service can answer.
//
// A read (method 257) is answered with method 0x80000101 and the system's hierarchies, split
// into parts of `part_size` records with moreFollows 1 on all but the last. The next part leaves
// only after the previous one was delivered (and `delay_ms` passed), as a service that waits
// for its link would send. An abort (method 240) stops the running read, which then sends its
// final answer with 0x8000000E. Abort calls get no answer of their own: the read's final answer
// is the answer, and an abort that finds no running read has nothing to answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/annotated_mutex.h"
#include "hmi/blob.h"
#include "hmi/rpc.h"
#include "host/runtime/rpc_layer.h"
#include "host/runtime/task_thread.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

class Plant final : public RpcCallHandler, public std::enable_shared_from_this<Plant> {
  public:
    // Raises a runtime event (id, system) on a host thread.
    using EventRaiser = std::function<void(std::uint32_t eventId, std::uint32_t systemId)>;

    static constexpr std::uint32_t kReadMethod = kHierarchyReadMethod;
    static constexpr std::uint32_t kAbortMethod = kHierarchyAbortMethod;
    static constexpr std::uint32_t kReadReplyMethod = kHierarchyReadReplyMethod;

    // `timer`, when given, runs the delayed parts instead of a thread of the plant's own (serve's
    // connections share one).
    static std::shared_ptr<Plant> Create(const PlantSettings& settings,
                                         const std::shared_ptr<RpcLayer>& rpc,
                                         EventRaiser raiseEvent,
                                         std::shared_ptr<TaskThread> timer = nullptr);
    ~Plant() override;

    unsigned int HandleCall(const RpcAddress& address, std::uint32_t operationType,
                            std::uint32_t method, const BlobVar& parameters,
                            const BlobVar& metaInfo) override;

    // Stops the timer and forgets every running read; later calls are refused.
    void Stop();

    bool IsDisconnected(std::uint32_t systemId);
    std::size_t RunningReads();

  private:
    struct SystemState {
        SystemSettings settings;
        std::atomic<bool> disconnected{false};
        // Only for a system that stalls: the reads started so far and the end of its stall.
        Mutex stallMutex;
        std::size_t reads HMI_GUARDED_BY(stallMutex) = 0;
        std::chrono::steady_clock::time_point stallEnd HMI_GUARDED_BY(stallMutex);
    };
    // A running read. It is its own task on the RPC threads: each part is made there, right
    // before its delivery, and the job is queued again for the next one (see QueueAnswer).
    class ReadJob final : public RpcLayer::QueuedAnswer,
                          public std::enable_shared_from_this<ReadJob> {
      public:
        ReadJob(std::weak_ptr<Plant> plant, std::weak_ptr<RpcLayer> layer,
                const RpcAddress& address, std::uint32_t operationType,
                const SystemSettings& system);
        ~ReadJob() override = default;

        // Held by the RPC threads' queue from right before QueueAnswer until Release.
        void Hold() HMI_EXCLUDES(holdMutex);
        void Release() noexcept override HMI_EXCLUDES(holdMutex);

        const SystemSettings* const system;  // the plant's, immutable
        // The progress below.
        Mutex mutex;
        std::size_t next HMI_GUARDED_BY(mutex) = 0;       // first record of the next part
        std::size_t delivered HMI_GUARDED_BY(mutex) = 0;  // parts delivered so far
        // The last answer is on its way (or none will go): no part is made any more.
        bool finished HMI_GUARDED_BY(mutex) = false;
        bool aborted HMI_GUARDED_BY(mutex) = false;  // its final answer is an abort's

      private:
        std::optional<RpcAnswer> Make() override;
        void Delivered() override;

        const std::weak_ptr<Plant> m_plant;
        // The plant, held from Make to Delivered of the part on its way; the RPC thread's alone.
        std::shared_ptr<Plant> m_delivering;
        // The queue's holds: the job lives while one is left. A job is queued again for its
        // next part while the last one is still on its way out, so there may be two.
        Mutex holdMutex;
        int m_holds HMI_GUARDED_BY(holdMutex) = 0;
        std::shared_ptr<ReadJob> m_held HMI_GUARDED_BY(holdMutex);
    };
    using JobKey = std::tuple<Uuid, std::uint32_t, std::uint32_t>;  // proxy, context, system
    // The running reads, spread by context id so that clients reading at once rarely meet.
    using JobMap = std::map<JobKey, std::shared_ptr<ReadJob>>;
    struct alignas(64) JobShard {
        Mutex mutex;
        JobMap jobs HMI_GUARDED_BY(mutex);
        // Entries of forgotten reads, kept for the next ones: a read costs no block of the map.
        std::vector<JobMap::node_type> spare HMI_GUARDED_BY(mutex);
    };
    static constexpr std::size_t kSpareJobEntries = 8;
    static constexpr std::size_t kJobShards = 16;

    Plant(const PlantSettings& settings, const std::shared_ptr<RpcLayer>& rpc,
          EventRaiser raiseEvent, std::shared_ptr<TaskThread> timer);
    // Runs `task` on the plant after `delay`, unless the plant is gone by then.
    void Later(std::chrono::milliseconds delay, std::function<void(Plant&)> task);

    // An answer without data, on the call's strand, after `delay` (0: at once).
    void AnswerFailure(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                       unsigned int result, std::uint32_t delayMs);
    void Answer(const RpcAddress& address, std::uint32_t operationType, RpcAnswer answer,
                std::uint32_t delayMs);
    unsigned int StartRead(const RpcAddress& address, std::uint32_t operationType,
                           const SystemSettings& system, const BlobVar& parameters);
    void Abort(const RpcAddress& address);
    void ScheduleNextPart(const std::shared_ptr<ReadJob>& job);
    // Counts a read that starts; it may begin the system's stall.
    void CountRead(const SystemSettings& system);
    // What is left of the system's stall.
    std::chrono::milliseconds StallLeft(const SystemSettings& system);
    // Queues the next part; it is written on the RPC thread that delivers it.
    void SendPart(const std::shared_ptr<ReadJob>& job);
    // On the RPC thread: the next part, or none once the read was aborted, replaced or stopped.
    std::optional<RpcAnswer> MakePart(ReadJob& job);
    void OnPartDelivered(ReadJob& job);
    void Forget(const ReadJob& job);
    JobShard& ShardOf(const RpcAddress& address) noexcept;
    SystemState* FindSystem(std::uint32_t systemId) noexcept;
    // The system stops answering and the runtime raises its disconnect event.
    void Disconnect(std::uint32_t systemId);

    const std::weak_ptr<RpcLayer> m_rpc;
    const EventRaiser m_raiseEvent;
    // Its systems are all there from the start: the map itself never changes.
    std::map<std::uint32_t, SystemState> m_systems;
    JobShard m_jobs[kJobShards];
    std::atomic<bool> m_stopped{false};
    const bool m_ownTimer;
    // Last: an own timer's thread runs tasks that use the members above, and it is joined first;
    // the tasks on a shared one hold the plant weakly, as the timer may outlive it.
    const std::shared_ptr<TaskThread> m_timer;
};

}  // namespace Host
}  // namespace Hmi
