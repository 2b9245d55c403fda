/*
 * Plays the systems at the far end of the RPC link: it answers hierarchy reads in parts and acts
 * out configured faults, delays, stalls and disconnects. HandleCall sorts out what cannot be
 * served, and StartRead registers a ReadJob under its call's key. From there a read runs in a
 * loop: ScheduleNextPart waits, SendPart queues the job, MakePart writes the part, and
 * OnPartDelivered schedules the next one or forgets the read. So a read has at most one part under
 * way. Shard locks guard the job maps, job locks the progress of a read, and the two are not held
 * together.
 */
#include "host/plant/plant.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "hmi/blob_serialization_helper.h"
#include "hmi/dyn_var.h"
#include "hmi/event.h"
#include "hmi/result_codes.h"
#include "hmi/serializable.h"
#include "hmi/velo_identifier_var.h"
#include "host/plant/hierarchy_writer.h"

namespace Hmi {
namespace Host {

namespace {

unsigned int FaultResult(Fault fault) {
    switch (fault) {
        case Fault::Unreachable:
            return HMI_E_SYSTEM_NOT_AVAILABLE;
        case Fault::DistManDown:
            return HMI_E_DISTMAN_NOT_RUNNING;
        case Fault::ServiceUnavailable:
            return HMI_E_SERVICE_NOT_AVAILABLE;
        case Fault::RedundantDummy:
            return HMI_E_DUMMY_REDU_ANSWER;
        case Fault::None:
        case Fault::Garbage:
        case Fault::Silent:
            break;
    }
    return HMI_S_OK;
}

// The system the key list of a read names: the first component of its first key; 0 stands for
// the system that serves the read. False when the parameters hold no readable key list.
bool KeySystem(const BlobVar& parameters, std::uint32_t ownSystem, std::uint32_t& system) {
    BlobSerializationHelper reader(parameters);
    DynVar keys;
    SimpleSerializable<Variable, s_NameCVariant> keyList(&keys, false);
    // The order of these tests matters: keys.at(0) needs a non-empty list, and the type has to be
    // known before the cast below.
    if (HmiFailed(reader.GetParameter(keyList, true)) || keys.empty() ||
        keys.at(0).type() != VariableType::VeloIdentifier) {
        return false;
    }
    system = static_cast<const VeloIdentifierVar&>(keys.at(0)).systemId();
    if (system == 0) {
        system = ownSystem;
    }
    return true;
}

}  // namespace

// The plant has to be owned by a shared_ptr, because Later and StartRead take weak_from_this(),
// which is empty for an object without such an owner.
std::shared_ptr<Plant> Plant::Create(const PlantSettings& settings,
                                     const std::shared_ptr<RpcLayer>& rpc, EventRaiser raiseEvent,
                                     std::shared_ptr<TaskThread> timer) {
    return std::shared_ptr<Plant>(
        new Plant(settings, rpc, std::move(raiseEvent), std::move(timer)));
}

// A timer passed in is shared and stays under its owner's control; without one the plant makes its
// own and stops it in Stop. m_ownTimer must be worked out before `timer` is moved from.
Plant::Plant(const PlantSettings& settings, const std::shared_ptr<RpcLayer>& rpc,
             EventRaiser raiseEvent, std::shared_ptr<TaskThread> timer)
    : m_rpc(rpc),
      m_raiseEvent(std::move(raiseEvent)),
      m_ownTimer(timer == nullptr),
      m_timer(timer != nullptr ? std::move(timer) : std::make_shared<TaskThread>()) {
    for (const SystemSettings& system : settings.systems) {
        // The entry is built in place and stays put, so pointers into it, such as the settings a
        // ReadJob keeps, last as long as the map entry. Of two systems with the same id, the later
        // settings win.
        m_systems[system.id].settings = system;
    }
    for (JobShard& shard : m_jobs) {
        LockGuard lock(shard.mutex);
        // Room for the full number of spare entries, so that push_back in Forget does not have to
        // allocate under the shard lock.
        shard.spare.reserve(kSpareJobEntries);
    }
}

Plant::~Plant() {
    Stop();
}

// Ends the running reads without answering them. The flag is set before the maps are emptied, and
// StartRead looks at it again under the shard lock: a read is either in the map when it is swapped
// out, or sees the flag and is not added. A second call finds empty maps and does no harm.
void Plant::Stop() {
    m_stopped.store(true);
    for (JobShard& shard : m_jobs) {
        std::map<JobKey, std::shared_ptr<ReadJob>> jobs;
        {
            LockGuard lock(shard.mutex);
            jobs.swap(shard.jobs);
        }
        for (auto& entry : jobs) {
            // Taken after the shard lock was left, to keep the two kinds of lock from nesting. A
            // part still waiting on a timer or in the queue finds `finished` set and is dropped.
            LockGuard lock(entry.second->mutex);
            entry.second->finished = true;
        }
    }
    if (m_ownTimer) {
        m_timer->Stop();
    }
}

void Plant::Later(std::chrono::milliseconds delay, std::function<void(Plant&)> task) {
    if (m_ownTimer) {
        // Joined before the plant goes, so the task may use it.
        m_timer->Post(delay, [this, task = std::move(task)] { task(*this); });
        return;
    }
    // A shared timer can outlive the plant, so the task holds it weakly: if the plant is gone when
    // the delay ends, nothing runs, and otherwise `self` keeps it alive until the task returns.
    std::weak_ptr<Plant> plant = weak_from_this();
    m_timer->Post(delay, [plant, task = std::move(task)] {
        if (const std::shared_ptr<Plant> self = plant.lock()) {
            task(*self);
        }
    });
}

bool Plant::IsDisconnected(std::uint32_t systemId) {
    const SystemState* state = FindSystem(systemId);
    return state != nullptr && state->disconnected.load();
}

// Locks one shard after the other, so the sum is no snapshot: reads may start or end in shards
// already counted.
std::size_t Plant::RunningReads() {
    std::size_t running = 0;
    for (JobShard& shard : m_jobs) {
        LockGuard lock(shard.mutex);
        running += shard.jobs.size();
    }
    return running;
}

// The context id is part of the JobKey too, so equal keys land in the same shard, and an abort
// looks where its read was stored.
Plant::JobShard& Plant::ShardOf(const RpcAddress& address) noexcept {
    return m_jobs[address.ContextId % kJobShards];
}

Plant::SystemState* Plant::FindSystem(std::uint32_t systemId) noexcept {
    const auto found = m_systems.find(systemId);
    return found != m_systems.end() ? &found->second : nullptr;
}

// HMI_S_OK says only that the call was taken; failures of the addressed system come back as
// answers. HMI_E_WRONG_STATE is for a stopped plant and comes without an answer.
unsigned int Plant::HandleCall(const RpcAddress& address, std::uint32_t operationType,
                               std::uint32_t method, const BlobVar& parameters,
                               const BlobVar& /*metaInfo*/) {
    if (m_stopped.load()) {
        return HMI_E_WRONG_STATE;
    }
    // Stays null for an unknown system and for a disconnected one, so both are treated alike
    // below.
    const SystemSettings* system = nullptr;
    if (const SystemState* state = FindSystem(address.TargetSystemId)) {
        if (!state->disconnected.load()) {
            system = &state->settings;
        }
    }
    // Handled ahead of the availability checks, so an abort that matches nothing gets no failure
    // answer. The answer to a successful one belongs to the read it ended.
    if (method == kAbortMethod) {
        if (system != nullptr && system->serviceId == address.ServiceId.value()) {
            Abort(address);
        }
        return HMI_S_OK;
    }
    // What no service can answer, the runtime answers itself.
    if (system == nullptr) {
        AnswerFailure(address, operationType, method, HMI_E_SYSTEM_NOT_AVAILABLE, 0);
        return HMI_S_OK;
    }
    if (system->serviceId != address.ServiceId.value()) {
        AnswerFailure(address, operationType, method, HMI_E_SERVICE_NOT_REGISTERED, 0);
        return HMI_S_OK;
    }
    if (method != kReadMethod || operationType != RPC_OP_READ) {
        AnswerFailure(address, operationType, method, HMI_E_NOINTERFACE, 0);
        return HMI_S_OK;
    }
    switch (system->fault) {
        case Fault::Silent:
            return HMI_S_OK;
        case Fault::Garbage: {
            RpcAnswer answer;
            answer.method = method | HMI_REPLY_BIT;
            answer.data = GarbageBlob();
            Answer(address, operationType, std::move(answer), system->delayMs);
            return HMI_S_OK;
        }
        case Fault::None:
            return StartRead(address, operationType, *system, parameters);
        case Fault::Unreachable:
        case Fault::DistManDown:
        case Fault::ServiceUnavailable:
        case Fault::RedundantDummy:
            break;
    }
    // The faults that reach this line have a failure code in FaultResult; None, Garbage and
    // Silent, which map to HMI_S_OK there, have returned above.
    AnswerFailure(address, operationType, method, FaultResult(system->fault), system->delayMs);
    return HMI_S_OK;
}

void Plant::AnswerFailure(const RpcAddress& address, std::uint32_t operationType,
                          std::uint32_t method, unsigned int result, std::uint32_t delayMs) {
    RpcAnswer answer;
    answer.method = method | HMI_REPLY_BIT;
    answer.result = static_cast<std::int32_t>(result);
    Answer(address, operationType, std::move(answer), delayMs);
}

// Without a delay the answer is posted at once on the calling thread. The RPC layer is held
// weakly, also during a delay, so a waiting answer does not keep it alive; once the layer is gone
// the answer is dropped.
void Plant::Answer(const RpcAddress& address, std::uint32_t operationType, RpcAnswer answer,
                   std::uint32_t delayMs) {
    const std::shared_ptr<RpcLayer> rpc = m_rpc.lock();
    if (rpc == nullptr) {
        return;
    }
    if (delayMs == 0) {
        rpc->PostAnswer(address, operationType, std::move(answer), nullptr);
        return;
    }
    Later(std::chrono::milliseconds(delayMs),
          [address, operationType, answer = std::move(answer)](Plant& plant) mutable {
              if (const std::shared_ptr<RpcLayer> layer = plant.m_rpc.lock()) {
                  layer->PostAnswer(address, operationType, std::move(answer), nullptr);
              }
          });
}

unsigned int Plant::StartRead(const RpcAddress& address, std::uint32_t operationType,
                              const SystemSettings& system, const BlobVar& parameters) {
    std::uint32_t named = 0;
    if (!KeySystem(parameters, system.id, named) || named != system.id) {
        // The service holds the hierarchies of its own system only.
        AnswerFailure(address, operationType, kReadMethod, HMI_E_PARAMETER, system.delayMs);
        return HMI_S_OK;
    }
    // Zero parts means the link breaks before anything is sent: the read gets no answer, only the
    // disconnect event is raised. An unset option does not equal 0 and goes on.
    if (system.disconnectAfterParts == std::optional<std::uint32_t>(0)) {
        Disconnect(system.id);
        return HMI_S_OK;
    }
    // Counted before the first part is scheduled, so the read that reaches the limit is itself
    // held up by the stall it sets off.
    CountRead(system);
    auto job = std::make_shared<ReadJob>(weak_from_this(), m_rpc, address, operationType, system);
    std::shared_ptr<ReadJob> replaced;
    {
        JobShard& shard = ShardOf(address);
        LockGuard lock(shard.mutex);
        if (m_stopped.load()) {
            return HMI_E_WRONG_STATE;  // a stop that has already forgotten its reads
        }
        JobKey key(address.ProxyId.value(), address.ContextId, address.TargetSystemId);
        const auto found = shard.jobs.find(key);
        if (found != shard.jobs.end()) {
            replaced = std::exchange(found->second, job);
        } else if (!shard.spare.empty()) {
            // Reuses a map node that Forget put aside, which saves allocating one for the read.
            // The key can be changed because the node is outside the map at this point.
            JobMap::node_type entry = std::move(shard.spare.back());
            shard.spare.pop_back();
            entry.key() = std::move(key);
            entry.mapped() = job;
            shard.jobs.insert(std::move(entry));
        } else {
            shard.jobs.emplace(std::move(key), job);
        }
    }
    if (replaced != nullptr) {
        LockGuard lock(replaced->mutex);
        replaced->finished = true;  // the same call once more: only the new one is answered
    }
    ScheduleNextPart(job);
    return HMI_S_OK;
}

void Plant::CountRead(const SystemSettings& system) {
    if (!system.stallAfterReads.has_value()) {
        return;
    }
    SystemState* state = FindSystem(system.id);
    if (state == nullptr) {
        return;
    }
    LockGuard lock(state->stallMutex);
    // Equality makes the stall start once: with stallAfterReads at 3 the third read sets the end
    // time, and the fourth does not push it back.
    if (++state->reads == *system.stallAfterReads) {
        state->stallEnd =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(system.stallMs);
    }
}

// The end time belongs to the system, not to one read, so during a stall the parts of its other
// reads are held back as well.
std::chrono::milliseconds Plant::StallLeft(const SystemSettings& system) {
    SystemState* state = system.stallAfterReads.has_value() ? FindSystem(system.id) : nullptr;
    if (state == nullptr) {
        return std::chrono::milliseconds(0);  // a system that never stalls
    }
    std::chrono::steady_clock::duration left;
    {
        LockGuard lock(state->stallMutex);
        left = state->stallEnd - std::chrono::steady_clock::now();
    }
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return std::chrono::milliseconds(0);
    }
    // Rounded up: a part never leaves before the stall has ended.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

void Plant::ScheduleNextPart(const std::shared_ptr<ReadJob>& job) {
    // With a delay of 20 ms and 480 ms of stall left, the part goes out after 500 ms. The stall is
    // looked up anew for each part.
    const std::chrono::milliseconds delay =
        std::chrono::milliseconds(job->system->delayMs) + StallLeft(*job->system);
    if (delay.count() == 0) {
        SendPart(job);
        return;
    }
    Later(delay, [job](Plant& plant) { plant.SendPart(job); });
}

Plant::ReadJob::ReadJob(std::weak_ptr<Plant> plant, std::weak_ptr<RpcLayer> layer,
                        const RpcAddress& address, std::uint32_t operationType,
                        const SystemSettings& settings)
    : QueuedAnswer(std::move(layer), address, operationType),
      system(&settings),
      m_plant(std::move(plant)) {}

// QueueAnswer gets the job by reference, so the job keeps itself alive through m_held while it is
// queued. Holds are counted: the first one sets the self-reference, and the Release that brings
// the count back to zero drops it.
void Plant::ReadJob::Hold() {
    LockGuard lock(holdMutex);
    if (m_holds++ == 0) {
        m_held = shared_from_this();
    }
}

void Plant::ReadJob::Release() noexcept {
    // Declared outside the locked block because holdMutex is a member of the job: dropping the
    // last reference inside would destroy the mutex while it is locked.
    std::shared_ptr<ReadJob> last;
    {
        LockGuard lock(holdMutex);
        if (--m_holds == 0) {
            last = std::move(m_held);
        }
    }
    // May destroy the job, after its lock was left.
}

std::optional<RpcAnswer> Plant::ReadJob::Make() {
    // Held until the part was delivered: one look at the plant per part, not two.
    m_delivering = m_plant.lock();
    std::optional<RpcAnswer> answer;
    if (m_delivering != nullptr) {
        answer = m_delivering->MakePart(*this);
    }
    if (!answer.has_value()) {
        // No delivery follows, so the plant must be let go here. Otherwise a job that is still in
        // the plant's map would keep the plant alive, and the plant the job.
        m_delivering.reset();
    }
    return answer;
}

void Plant::ReadJob::Delivered() {
    // Moved out before OnPartDelivered runs, since that may queue the next part, whose Make sets
    // m_delivering again.
    const std::shared_ptr<Plant> plant = std::move(m_delivering);
    if (plant != nullptr) {
        plant->OnPartDelivered(*this);
    }
}

void Plant::SendPart(const std::shared_ptr<ReadJob>& job) {
    {
        LockGuard lock(job->mutex);
        // The read was aborted, replaced or stopped during the delay. Whoever set the flag also
        // takes the job out of its map, so nothing is left to do.
        if (job->finished) {
            return;
        }
    }
    // The part is written on the RPC thread that delivers it: the caller of IRpcCall::Call does
    // not wait for it, and no RPC thread waits for that caller.
    const std::shared_ptr<RpcLayer> rpc = m_rpc.lock();
    bool posted = false;
    if (rpc != nullptr) {
        // Held before queueing, since the part may be made and delivered on another thread before
        // QueueAnswer returns.
        job->Hold();
        posted = rpc->QueueAnswer(*job);
    }
    if (!posted) {
        {
            LockGuard lock(job->mutex);
            job->finished = true;  // the proxy is gone
        }
        Forget(*job);
    }
}

// Works in three steps: it claims a range of records under the lock, writes them without it, then
// checks under the lock whether the part may still go. For 250 records and a partSize of 100 the
// parts hold 100, 100 and 50, with moreFollows 1, 1 and 0. A system without records still sends
// one empty part, which is the last.
std::optional<RpcAnswer> Plant::MakePart(ReadJob& job) {
    const std::vector<HierarchyRecord>& records = job.system->hierarchies;
    std::size_t first = 0;
    std::size_t count = 0;
    bool last = false;
    {
        LockGuard lock(job.mutex);
        if (job.finished) {
            return std::nullopt;
        }
        first = job.next;
        count = std::min<std::size_t>(job.system->partSize, records.size() - first);
        job.next = first + count;
        last = job.next >= records.size();
        // Once the last part is taken an abort has nothing left to stop.
        job.finished = last;
    }
    RpcAnswer answer;
    answer.method = kReadReplyMethod;
    answer.moreFollows = last ? 0 : 1;
    BlobVar data;
    if (WriteHierarchyPart(records.data() + first, count, data)) {
        answer.data = std::move(data);
    } else {
        // A part that cannot be written ends the read early: the failure goes out as its final
        // answer, and `last` makes the block below mark the job finished.
        answer.result = static_cast<std::int32_t>(HMI_E_PARAMETER);
        answer.moreFollows = 0;
        last = true;
    }
    {
        // An abort queues its final answer on this call's strand, behind this part; one that
        // came while the part was written has the last word.
        LockGuard lock(job.mutex);
        // When this is not the last part, the first block left `finished` false, so finding it
        // true means that someone else ended the read.
        if (job.aborted || (job.finished && !last)) {
            return std::nullopt;  // aborted, replaced or stopped meanwhile
        }
        job.finished = last;
    }
    // A finished read is forgotten once its last part was delivered (OnPartDelivered): the
    // client has it sooner. An abort meanwhile finds it finished and leaves it alone.
    return answer;
}

// Decides under the job lock but acts after leaving it: Forget takes the shard lock, and
// ScheduleNextPart may go straight into SendPart, which locks the job itself.
void Plant::OnPartDelivered(ReadJob& job) {
    bool disconnect = false;
    bool more = false;
    {
        LockGuard lock(job.mutex);
        ++job.delivered;
        const std::optional<std::uint32_t>& after = job.system->disconnectAfterParts;
        // With disconnectAfterParts at 2 the first delivery compares 1 >= 2 and goes on, and the
        // second breaks the link even if records remain.
        if (after.has_value() && job.delivered >= *after) {
            disconnect = true;
            job.finished = true;
            job.aborted = true;  // nothing more leaves this system
        }
        more = !job.finished;
    }
    if (disconnect) {
        Forget(job);
        Disconnect(job.system->id);
        return;
    }
    if (more) {
        ScheduleNextPart(job.shared_from_this());
    } else {
        Forget(job);
    }
}

void Plant::Disconnect(std::uint32_t systemId) {
    SystemState* state = FindSystem(systemId);
    // The exchange lets one caller through, so the event is raised once even when several reads
    // reach their limit together.
    if (state == nullptr || state->disconnected.exchange(true)) {
        return;
    }
    if (m_raiseEvent) {
        m_raiseEvent(HMI_EVENT_REMOTE_SYS_DISCONNECT, systemId);
    }
}

void Plant::Abort(const RpcAddress& address) {
    std::shared_ptr<ReadJob> job;
    {
        JobShard& shard = ShardOf(address);
        LockGuard lock(shard.mutex);
        const auto found = shard.jobs.find(
            JobKey(address.ProxyId.value(), address.ContextId, address.TargetSystemId));
        if (found == shard.jobs.end()) {
            return;
        }
        job = found->second;
    }
    {
        LockGuard lock(job->mutex);
        // The last part is already taken or the read has ended otherwise, so the client gets no
        // abort answer on top.
        if (job->finished) {
            return;
        }
        job->finished = true;
        job->aborted = true;
        RpcAnswer answer;
        answer.method = kReadReplyMethod;
        answer.result = static_cast<std::int32_t>(IHmiRequest_ABORTED);
        // Posted while the job is locked, so it cannot fall in the middle of MakePart's final
        // check: that check either passed before, or it sees `aborted` and drops the part.
        if (const std::shared_ptr<RpcLayer> rpc = m_rpc.lock()) {
            rpc->PostAnswer(job->Address(), job->OperationType(), std::move(answer), nullptr);
        }
    }
    Forget(*job);
}

void Plant::Forget(const ReadJob& job) {
    const RpcAddress& address = job.Address();
    JobShard& shard = ShardOf(address);
    LockGuard lock(shard.mutex);
    const auto found =
        shard.jobs.find(JobKey(address.ProxyId.value(), address.ContextId, address.TargetSystemId));
    // The pointer is compared because a repeated call may have put a new job under the same key; a
    // replaced job that ends late must not remove its successor. Forgetting a job twice does
    // nothing.
    if (found != shard.jobs.end() && found->second.get() == &job) {
        JobMap::node_type entry = shard.jobs.extract(found);
        entry.mapped().reset();
        // Beyond the limit the node is simply freed when `entry` goes out of scope.
        if (shard.spare.size() < kSpareJobEntries) {
            shard.spare.push_back(std::move(entry));
        }
    }
}

}  // namespace Host
}  // namespace Hmi
