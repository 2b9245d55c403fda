// The plant behind the RPC layer, driven as the proxy drives it: calls go in through IRpcCall,
// answers come back on the RPC threads of the proxy's registration. The answers' data is decoded
// with the module's own reader, so the service's writer is checked against its peer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "hierarchy/tam_hierarchy_data_collection.h"
#include "hierarchy/tam_hierarchy_data_collection_serializer.h"
#include "hmi/blob_serialization_helper.h"
#include "hmi/event.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "hmi/serializable.h"
#include "hmi/text_var.h"
#include "hmi/velo_identifier_var.h"
#include "host/counted.h"
#include "host/plant/hierarchy_writer.h"
#include "host/plant/plant.h"
#include "host/runtime/rpc_layer.h"
#include "support/read_parameters.h"

using namespace Hmi;
using namespace Hmi::Host;
using namespace std::chrono_literals;

namespace {

// Upper limit for the waits on a condition. They return as soon as the condition holds, so only a
// failing test spends the full time.
constexpr auto kWait = 10s;

// One callback, kept so that a test can examine it after the delivery returned. The empty optional
// keeps a null data pointer apart from a blob without content, which failed answers depend on.
struct Delivered {
    RpcAddress address;
    std::uint32_t operationType = 0;
    std::uint32_t method = 0;
    std::optional<BlobVar> data;
    std::int32_t result = 0;
    std::uint32_t moreFollows = 0;
    std::uint32_t threadId = 0;
};

// The proxy's IRpcTargetCallback as the runtime sees it; `onAnswer` runs inside the delivery.
class RecordingTarget final : public Counted<IRpcTargetCallback> {
  public:
    RecordingTarget() : Counted<IRpcTargetCallback>(IID_IHmiUnknown) {}

    // Runs on an RPC thread while the test thread reads the answers, hence the lock. The answer is
    // stored before the hook runs, so a hook that asks for the number of answers finds its own
    // delivery already counted.
    void OnRpcCallback(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                       const BlobVar* data, const BlobVar* /*metaInfo*/, std::int32_t result,
                       std::uint32_t moreFollows) override {
        Delivered answer;
        answer.address = address;
        answer.operationType = operationType;
        answer.method = method;
        if (data != nullptr) {
            answer.data = *data;
        }
        answer.result = result;
        answer.moreFollows = moreFollows;
        // Taken inside the callback because only here is the delivering thread the current one.
        answer.threadId = Platform::CurrentThreadId();
        std::function<void(const Delivered&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answers.push_back(answer);
            // The hook is copied under the lock but called after its release. Hooks call
            // answers(), which takes the same non-recursive mutex, and they may block while the
            // test thread needs waitFor(); calling them under the lock would deadlock.
            hook = m_onAnswer;
            m_changed.notify_all();
        }
        if (hook) {
            hook(answer);
        }
    }
    void OnRpcIndication(const RpcAddress&, std::uint32_t, std::uint32_t, const BlobVar*,
                         const BlobVar*) override {}

    // Set the hook before the first read goes out, because a delivery uses the hook that is in
    // place when its answer is stored.
    void onAnswer(std::function<void(const Delivered&)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onAnswer = std::move(hook);
    }
    // Counts from the start of the test, not from the previous wait, and is satisfied by more
    // answers than asked for. Tests that need an exact number check the size afterwards.
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_answers.size() >= count; });
    }
    // Returns a copy, so callers can iterate while further answers arrive.
    std::vector<Delivered> answers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }

  private:
    // Private, so that a target can live neither on the stack nor be deleted by a test; its
    // reference count decides its end.
    ~RecordingTarget() override = default;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivered> m_answers;
    std::function<void(const Delivered&)> m_onAnswer;
};

// Records in the form the settings give them: system, number, name.
HierarchyRecord Record(std::uint32_t system, std::uint32_t number, const char* name) {
    HierarchyRecord record;
    record.id[0] = system;
    record.id[5] = number;
    record.name = name;
    record.view[0] = system;
    // The view's number differs from the id's, so a writer or reader that swaps the two
    // identifiers is noticed: record 2 has 2 in its id and 102 in its view.
    record.view[5] = 100 + number;
    // Even numbers carry an error code and odd ones none, so two neighbouring records cover both
    // cases.
    record.error = number % 2 == 0 ? 0x81006166u : 0u;
    return record;
}

// The result depends on the arguments alone, so a test can call this again with the same values to
// get the expected records. The part size counts records per answer: 5 records in parts of 2
// arrive as 2, 2 and 1.
SystemSettings System(std::uint32_t id, std::size_t records, std::uint32_t partSize,
                      Fault fault = Fault::None) {
    SystemSettings system;
    system.id = id;
    system.serviceId = DefaultServiceId();
    system.partSize = partSize;
    system.fault = fault;
    static const char* const kNames[] = {"Plant",     "Hall",   "Line 1", "Line 2",
                                         "Utilities", "Energy", "Alarms", "Tanks"};
    for (std::size_t i = 0; i < records; ++i) {
        // Numbers start at 1, while the names repeat after eight records, so records are told
        // apart by number and not by name.
        system.hierarchies.push_back(Record(id, static_cast<std::uint32_t>(i + 1), kNames[i % 8]));
    }
    return system;
}

// Decodes an answer's data with the module's reader: the read's code and the records.
unsigned int Decode(const BlobVar& data, std::vector<HierarchyRecord>& records) {
    // The serializer lives only in the inner scope, but the records are walked after it. The
    // reference taken inside that scope keeps the collection alive until the Release at the end,
    // so the two must stay paired.
    auto* collection = new TamHierarchyDataCollection();
    unsigned int code = 0;
    {
        BlobSerializationHelper reader(data);
        WriteableTamHierarchyDataCollection serializer(collection);
        // The code is returned instead of asserted, because one test expects the decoding to fail.
        // The walk below runs in either case.
        code = reader.GetParameter(serializer, true);
        collection->AddRef();  // ours, beyond the serializer's
    }
    IteratorHandle<ITamHierarchyData> it = collection->Begin();
    const IteratorHandle<ITamHierarchyData> end = collection->End();
    for (; it != end; it->Next()) {
        HierarchyRecord record;
        VeloIdentifierVar id;
        VeloIdentifierVar view;
        TextVar name;
        it->Get()->GetId(id);
        it->Get()->GetName(name);
        it->Get()->GetView(view);
        it->Get()->GetErrorCode(record.error);
        for (std::size_t i = 0; i < 6; ++i) {
            record.id[i] = id.component(i);
            record.view[i] = view.component(i);
        }
        record.name = name.c_str();
        // Appends without clearing, so one vector can gather the parts of a whole read in turn.
        records.push_back(record);
    }
    it.Reset();
    collection->Release();
    return code;
}

// Compares all six components of both identifiers, then name and error. The result is a bare yes
// or no, so callers add the record's index to the failure message.
bool SameRecord(const HierarchyRecord& a, const HierarchyRecord& b) {
    for (std::size_t i = 0; i < 6; ++i) {
        if (a.id[i] != b.id[i] || a.view[i] != b.view[i]) {
            return false;
        }
    }
    return a.name == b.name && a.error == b.error;
}

// Each test calls Build once with its systems, then issues calls and waits on the target or the
// events. The layer and the plant do not exist before Build.
class PlantTest : public testing::Test {
  protected:
    // The layer comes first because the plant is created with it, and the plant becomes the call
    // handler before any call can be made. The service is registered before the target that
    // receives its answers.
    void Build(std::vector<SystemSettings> systems, ThreadingModel model = TMD_MTA) {
        PlantSettings settings;
        settings.systems = std::move(systems);
        m_rpc = std::make_shared<RpcLayer>();
        m_plant =
            Plant::Create(settings, m_rpc, [this](std::uint32_t eventId, std::uint32_t system) {
                // Events are raised outside the test's control of threads, so they have a lock and
                // a condition of their own, apart from the target's.
                std::lock_guard<std::mutex> lock(m_eventMutex);
                m_events.emplace_back(eventId, system);
                m_eventChanged.notify_all();
            });
        m_rpc->SetCallHandler(m_plant);
        ASSERT_EQ(m_rpc->RegisterService(m_proxyId, model, 2, 4), HMI_S_OK);
        ASSERT_EQ(m_rpc->RegisterTarget(m_proxyId, UuidVar(), m_target.get()), HMI_S_OK);
    }

    // The plant stops before the layer it answers through shuts down, and both are done before the
    // fixture's members, which the callbacks write to, are destroyed. A layer that cannot shut
    // down in time fails the test.
    void TearDown() override {
        if (m_plant) {
            m_plant->Stop();
        }
        if (m_rpc) {
            EXPECT_TRUE(m_rpc->Shutdown(kWait));
        }
    }

    RpcAddress Address(std::uint32_t system, std::uint32_t context) const {
        RpcAddress address;
        address.ServiceId = UuidVar(DefaultServiceId());
        // A new interface id on each call. An abort built from a second Address call therefore
        // differs from its read in this field, and the abort tests hold only if the plant matches
        // the two by other fields, such as the context.
        address.InterfaceId = UuidVar(Uuid::createUuid());
        address.TargetSystemId = system;
        address.ProxyId = m_proxyId;
        address.ContextId = context;
        return address;
    }

    // The system in the keys is separate from the one in the address, so that a test can make them
    // disagree. The returned code only tells whether the layer took the call; a read that fails
    // later still returns HMI_S_OK here and reports its failure in an answer.
    unsigned int Read(const RpcAddress& address, std::uint32_t keySystem) {
        return m_rpc->Call(address, RPC_OP_READ, Plant::kReadMethod,
                           Testing::ReadParameters(keySystem), BlobVar());
    }
    unsigned int Read(std::uint32_t system, std::uint32_t context) {
        return Read(Address(system, context), system);
    }

    bool WaitEvents(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_eventMutex);
        return m_eventChanged.wait_for(lock, kWait, [&] { return m_events.size() >= count; });
    }

    // One failed answer: the read's method with the reply bit, no data, nothing more follows.
    void ExpectFailedAnswer(const Delivered& answer, unsigned int code) {
        EXPECT_EQ(answer.method, Plant::kReadReplyMethod);
        // Results arrive signed while the codes are unsigned; a code with its top bit set would be
        // negative, so the comparison is made on the unsigned value.
        EXPECT_EQ(static_cast<unsigned int>(answer.result), code);
        EXPECT_FALSE(answer.data.has_value());
        EXPECT_EQ(answer.moreFollows, 0u);
    }

    const UuidVar m_proxyId{Uuid::createUuid()};
    // Adopting takes over the reference the new object starts with. The layer holds another one
    // while the target is registered.
    Ref<RecordingTarget> m_target = Ref<RecordingTarget>::adopt(new RecordingTarget());
    std::shared_ptr<RpcLayer> m_rpc;
    std::shared_ptr<Plant> m_plant;
    std::mutex m_eventMutex;
    std::condition_variable m_eventChanged;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_events;
};

TEST_F(PlantTest, AnswersAReadInPartsWithTheRecordsInOrder) {
    Build({System(1, 5, 2)});
    ASSERT_EQ(Read(1, 11), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(3));
    const std::vector<Delivered> answers = m_target->answers();
    // The registration allows up to four threads, so the order checked below is not a by-product
    // of having a single one.
    ASSERT_EQ(answers.size(), 3u);

    const SystemSettings expected = System(1, 5, 2);
    std::vector<HierarchyRecord> records;
    // Five records in parts of two: only the third answer, with the one record left over, says
    // that nothing follows.
    const std::uint32_t moreFollows[] = {1, 1, 0};
    const std::size_t sizes[] = {2, 2, 1};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const Delivered& answer = answers[i];
        EXPECT_EQ(answer.method, Plant::kReadReplyMethod);
        EXPECT_EQ(answer.result, 0);
        EXPECT_EQ(answer.moreFollows, moreFollows[i]);
        EXPECT_EQ(answer.operationType, RPC_OP_READ);
        // The answer comes back with the call's own address.
        EXPECT_EQ(answer.address.ContextId, 11u);
        EXPECT_EQ(answer.address.TargetSystemId, 1u);
        EXPECT_EQ(answer.address.ProxyId, m_proxyId);
        ASSERT_TRUE(answer.data.has_value());
        std::vector<HierarchyRecord> part;
        EXPECT_EQ(Decode(*answer.data, part), HMI_S_OK);
        EXPECT_EQ(part.size(), sizes[i]);
        records.insert(records.end(), part.begin(), part.end());
    }
    ASSERT_EQ(records.size(), expected.hierarchies.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(SameRecord(records[i], expected.hierarchies[i])) << "record " << i;
    }
}

TEST_F(PlantTest, AnswersOnTheRpcThreadsNeverOnTheCaller) {
    Build({System(1, 3, 1)}, TMD_STA);
    const std::uint32_t caller = Platform::CurrentThreadId();
    ASSERT_EQ(Read(1, 1), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(3));
    // Build asks for at least two threads, yet this model has to end up with exactly one, and each
    // part must come from it.
    const std::vector<std::uint32_t> pool = m_rpc->Pool(m_proxyId.value())->ThreadIds();
    ASSERT_EQ(pool.size(), 1u);
    for (const Delivered& answer : m_target->answers()) {
        EXPECT_NE(answer.threadId, caller);
        EXPECT_EQ(answer.threadId, pool[0]);
    }
}

TEST_F(PlantTest, AnEmptySystemAnswersOneEmptyCollection) {
    // No records still means one answer. Without it the caller would have no moreFollows of 0 to
    // end the read on.
    Build({System(1, 0, 10)});
    ASSERT_EQ(Read(1, 1), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(1));
    const Delivered answer = m_target->answers().at(0);
    EXPECT_EQ(answer.moreFollows, 0u);
    ASSERT_TRUE(answer.data.has_value());
    std::vector<HierarchyRecord> records;
    EXPECT_EQ(Decode(*answer.data, records), HMI_S_OK);
    EXPECT_TRUE(records.empty());
}

TEST_F(PlantTest, TheRuntimeAnswersWhatNoServiceCan) {
    Build({System(1, 2, 10)});
    // A system that the plant does not have.
    ASSERT_EQ(Read(9, 1), HMI_S_OK);
    // A service id that the system does not serve.
    RpcAddress foreign = Address(1, 2);
    foreign.ServiceId = UuidVar(Uuid::createUuid());
    ASSERT_EQ(Read(foreign, 1), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(2));
    for (const Delivered& answer : m_target->answers()) {
        // The context tells the two calls apart, so the check does not depend on which answer came
        // first.
        ExpectFailedAnswer(answer, answer.address.ContextId == 1 ? HMI_E_SYSTEM_NOT_AVAILABLE
                                                                 : HMI_E_SERVICE_NOT_REGISTERED);
    }
}

TEST_F(PlantTest, InjectedFaultsAnswerWithTheirCode) {
    const std::pair<Fault, unsigned int> faults[] = {
        {Fault::Unreachable, HMI_E_SYSTEM_NOT_AVAILABLE},
        {Fault::DistManDown, HMI_E_DISTMAN_NOT_RUNNING},
        {Fault::ServiceUnavailable, HMI_E_SERVICE_NOT_AVAILABLE},
        {Fault::RedundantDummy, HMI_E_DUMMY_REDU_ANSWER},
    };
    std::vector<SystemSettings> systems;
    std::uint32_t id = 1;
    for (const auto& fault : faults) {
        // Ids are given in table order from 1, which lets the check below find the fault from the
        // answer: system 3 leads to entry 2, ServiceUnavailable. Each system has three parts to
        // send, but a fault must end its read with a single answer.
        systems.push_back(System(id++, 3, 1, fault.first));
    }
    Build(systems);
    for (std::uint32_t system = 1; system < id; ++system) {
        ASSERT_EQ(Read(system, system), HMI_S_OK);
    }
    ASSERT_TRUE(m_target->waitFor(4));
    const std::vector<Delivered> answers = m_target->answers();
    ASSERT_EQ(answers.size(), 4u);
    for (const Delivered& answer : answers) {
        ExpectFailedAnswer(answer, faults[answer.address.TargetSystemId - 1].second);
    }
}

TEST_F(PlantTest, AGarbageSystemAnswersDataThatDoesNotDecode) {
    Build({System(1, 3, 1, Fault::Garbage)});
    ASSERT_EQ(Read(1, 1), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(1));
    const Delivered answer = m_target->answers().at(0);
    EXPECT_EQ(answer.method, Plant::kReadReplyMethod);
    // The result reports success and data is present; only decoding reveals the fault.
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.moreFollows, 0u);
    ASSERT_TRUE(answer.data.has_value());
    std::vector<HierarchyRecord> records;
    EXPECT_EQ(Decode(*answer.data, records), HMI_E_PARAMETER);
}

TEST_F(PlantTest, ASilentSystemNeverAnswersNorAnAbort) {
    Build({System(1, 3, 1, Fault::Silent), System(2, 1, 1)});
    ASSERT_EQ(Read(1, 1), HMI_S_OK);
    ASSERT_EQ(m_rpc->Call(Address(1, 1), RPC_OP_READ, Plant::kAbortMethod, BlobVar(), BlobVar()),
              HMI_S_OK);
    // Another system's answer shows that the plant is answering at all.
    ASSERT_EQ(Read(2, 2), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(1));
    // That nothing arrives can only be shown by waiting a while. The pause gives a late answer
    // from system 1 the chance to appear and break the count.
    std::this_thread::sleep_for(50ms);
    const std::vector<Delivered> answers = m_target->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].address.TargetSystemId, 2u);
}

TEST_F(PlantTest, AnAbortStopsTheReadWhichEndsWithTheAbortedCode) {
    Build({System(1, 10, 1)});
    // The second part's delivery waits until the abort call went out, so the abort lands in the
    // middle of the read.
    std::mutex mutex;
    std::condition_variable changed;
    bool aborted = false;
    m_target->onAnswer([&](const Delivered& answer) {
        // The size is 2 only during the second part's delivery, as the answer is stored before the
        // hook runs. The wait has a limit, so a failed test does not hold the RPC thread for good.
        if (answer.moreFollows != 0 && m_target->answers().size() == 2) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, kWait, [&] { return aborted; });
        }
    });
    ASSERT_EQ(Read(1, 5), HMI_S_OK);
    // Returns while the second part is still held in the hook, so the abort below is sent before
    // that delivery can end.
    ASSERT_TRUE(m_target->waitFor(2));
    ASSERT_EQ(m_rpc->Call(Address(1, 5), RPC_OP_READ, Plant::kAbortMethod, BlobVar(), BlobVar()),
              HMI_S_OK);
    {
        std::lock_guard<std::mutex> lock(mutex);
        aborted = true;
        changed.notify_all();
    }
    ASSERT_TRUE(m_target->waitFor(3));
    // Gives surplus parts time to arrive: of ten parts only two may be delivered, followed by the
    // closing answer.
    std::this_thread::sleep_for(20ms);
    const std::vector<Delivered> answers = m_target->answers();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].moreFollows, 1u);
    EXPECT_EQ(answers[1].moreFollows, 1u);
    ExpectFailedAnswer(answers[2], IHmiRequest_ABORTED);
    EXPECT_EQ(m_plant->RunningReads(), 0u);
}

// The service writes each part on the RPC thread that delivers it. A read aborted while its first
// part still waits for that thread (here busy with another call) sends no part at all, only its
// final answer with the aborted code.
TEST_F(PlantTest, AnAbortBeforeThePartIsWrittenSendsOnlyTheAbortedCode) {
    // This needs the model with one RPC thread. With a second thread, call 2's first part could be
    // delivered while call 1's is held.
    Build({System(1, 3, 1)}, TMD_STA);
    std::mutex mutex;
    std::condition_variable changed;
    bool aborted = false;
    m_target->onAnswer([&](const Delivered& answer) {
        if (answer.address.ContextId == 1 && m_target->answers().size() == 1) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, kWait, [&] { return aborted; });
        }
    });
    ASSERT_EQ(Read(1, 1), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(1));  // the only RPC thread is held in call 1's first part
    ASSERT_EQ(Read(1, 2), HMI_S_OK);
    ASSERT_EQ(m_rpc->Call(Address(1, 2), RPC_OP_READ, Plant::kAbortMethod, BlobVar(), BlobVar()),
              HMI_S_OK);
    {
        std::lock_guard<std::mutex> lock(mutex);
        aborted = true;
        changed.notify_all();
    }
    ASSERT_TRUE(m_target->waitFor(4));  // call 1's three parts and call 2's final answer
    std::this_thread::sleep_for(20ms);
    std::vector<Delivered> second;
    // Picks out call 2 by its context, so nothing is assumed about how its answer falls among the
    // remaining parts of call 1.
    for (const Delivered& answer : m_target->answers()) {
        if (answer.address.ContextId == 2) {
            second.push_back(answer);
        }
    }
    ASSERT_EQ(second.size(), 1u);
    ExpectFailedAnswer(second[0], IHmiRequest_ABORTED);
    EXPECT_EQ(m_target->answers().size(), 4u);
    EXPECT_EQ(m_plant->RunningReads(), 0u);
}

TEST_F(PlantTest, AnAbortAfterTheLastPartChangesNothing) {
    Build({System(1, 2, 5)});
    ASSERT_EQ(Read(1, 3), HMI_S_OK);
    // Two records fit in one part of five, so the first answer is also the last and the read is
    // over when the abort goes out.
    ASSERT_TRUE(m_target->waitFor(1));
    ASSERT_EQ(m_rpc->Call(Address(1, 3), RPC_OP_READ, Plant::kAbortMethod, BlobVar(), BlobVar()),
              HMI_S_OK);
    ASSERT_EQ(Read(1, 4), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(2));
    const std::vector<Delivered> answers = m_target->answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].result, 0);
    // An answer to the late abort, delivered ahead of this read's, would show up here with context
    // 3.
    EXPECT_EQ(answers[1].address.ContextId, 4u);
}

TEST_F(PlantTest, ADisconnectingSystemStopsAndTheRuntimeRaisesItsEvent) {
    SystemSettings system = System(3, 6, 1);
    system.disconnectAfterParts = 2;
    Build({system});
    ASSERT_EQ(Read(3, 1), HMI_S_OK);
    // The event is awaited before the second read, so that this read meets a system that is
    // already gone.
    ASSERT_TRUE(WaitEvents(1));
    {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        EXPECT_EQ(m_events.at(0),
                  std::make_pair(static_cast<std::uint32_t>(HMI_EVENT_REMOTE_SYS_DISCONNECT), 3u));
    }
    EXPECT_TRUE(m_plant->IsDisconnected(3));
    // From now on the runtime answers for the system that is gone.
    ASSERT_EQ(Read(3, 2), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(3));
    const std::vector<Delivered> answers = m_target->answers();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].moreFollows, 1u);
    // The interrupted read gets no closing answer: its last part still announces more, although
    // two of six were sent. The event is the sign that it ended.
    EXPECT_EQ(answers[1].moreFollows, 1u);
    EXPECT_EQ(answers[2].address.ContextId, 2u);
    ExpectFailedAnswer(answers[2], HMI_E_SYSTEM_NOT_AVAILABLE);
}

TEST_F(PlantTest, KeysThatNameNoSystemOfTheServiceAreRefused) {
    Build({System(1, 2, 5)});
    // All three calls are addressed to system 1, so a refusal can only come from the keys.
    ASSERT_EQ(Read(Address(1, 1), 2), HMI_S_OK);  // the keys name system 2
    ASSERT_EQ(m_rpc->Call(Address(1, 2), RPC_OP_READ, Plant::kReadMethod, BlobVar(), BlobVar()),
              HMI_S_OK);                          // no key list at all
    ASSERT_EQ(Read(Address(1, 3), 0), HMI_S_OK);  // 0 stands for the serving system
    ASSERT_TRUE(m_target->waitFor(3));
    for (const Delivered& answer : m_target->answers()) {
        if (answer.address.ContextId == 3) {
            EXPECT_EQ(answer.result, 0);
        } else {
            ExpectFailedAnswer(answer, HMI_E_PARAMETER);
        }
    }
}

TEST_F(PlantTest, DelayedPartsStillArriveInOrder) {
    SystemSettings system = System(1, 4, 1);
    system.delayMs = 5;
    Build({system});
    ASSERT_EQ(Read(1, 1), HMI_S_OK);
    ASSERT_TRUE(m_target->waitFor(4));
    std::vector<HierarchyRecord> records;
    for (const Delivered& answer : m_target->answers()) {
        ASSERT_TRUE(answer.data.has_value());
        Decode(*answer.data, records);
    }
    ASSERT_EQ(records.size(), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        // The records of all four answers are gathered in order of arrival, so record i must carry
        // number i + 1.
        EXPECT_EQ(records[i].id[5], i + 1);
    }
}

TEST_F(PlantTest, ACallerWithoutARegistrationIsRefused) {
    Build({System(1, 2, 5)});
    RpcAddress address = Address(1, 1);
    address.ProxyId = UuidVar(Uuid::createUuid());
    // Unlike a missing system, a missing registration is reported by the call itself, since there
    // is no target to deliver an answer to. No read may be left running either.
    EXPECT_EQ(Read(address, 1), HMI_E_PRECONDITION);
    EXPECT_EQ(m_plant->RunningReads(), 0u);
}

// The service's writer, value by value through the stream's own writes: what its faster writer
// must give byte for byte.
class ReferenceWriter final : public ISerializable {
  public:
    // Keeps a reference to the records, so they must outlive the writer.
    explicit ReferenceWriter(const std::vector<HierarchyRecord>& records) : m_records(records) {}
    void GetTag(CharString& out) const override { out = "TamHierarchyDataConstCollection"; }
    bool Deserialize(BlobStream& /*stream*/) override { return false; }
    bool Serialize(BlobStream& stream) override {
        // The layout is the number of records, then for each one its id, name, view and error. The
        // first write that fails ends the whole, and a change of order here must match the
        // service's writer and the module's reader.
        if (!stream.WriteUInt32(static_cast<unsigned int>(m_records.size()))) {
            return false;
        }
        for (const HierarchyRecord& record : m_records) {
            const TextVar name(record.name.data(), static_cast<int>(record.name.size()));
            if (!stream.Write(Identifier(record.id)) || !stream.Write(name) ||
                !stream.Write(Identifier(record.view)) || !stream.WriteUInt32(record.error)) {
                return false;
            }
        }
        return true;
    }

  private:
    static VeloIdentifierVar Identifier(const std::uint32_t (&c)[6]) {
        return VeloIdentifierVar(c[0], c[1], c[2], c[3], c[4], c[5]);
    }
    const std::vector<HierarchyRecord>& m_records;
};

// Names at every length where the encoding of their size changes, and enough records that the
// writer appends what it gathered several times.
TEST(HierarchyWriter, WritesTheBytesOfEachValueWrittenOnItsOwn) {
    std::vector<HierarchyRecord> records;
    // The lengths take turns over 400 records. That is 57 full rounds of 5596 characters plus one
    // empty name, 318972 characters in all.
    const std::size_t lengths[] = {0, 1, 40, 127, 128, 300, 5000};
    for (std::uint32_t i = 0; i < 400; ++i) {
        HierarchyRecord record = Record(3, i, "");
        // The letter changes from record to record, so a name copied to the wrong place does not
        // pass unnoticed.
        record.name.assign(lengths[i % 7], static_cast<char>('a' + i % 26));
        record.id[2] = 0xFFFFFFFFu - i;
        // Repeats the low byte of i in all four bytes up to 255, which gives 0xFFFFFFFF. From 256
        // on the unsigned product wraps, to 0x01010100 for 256.
        record.error = i * 0x01010101u;
        records.push_back(record);
    }
    BlobVar fast;
    ASSERT_TRUE(WriteHierarchyPart(records.data(), records.size(), fast));
    BlobSerializationHelper helper;
    ReferenceWriter reference(records);
    ASSERT_EQ(helper.AddParameter(&reference), HMI_S_OK);
    BlobVar expected;
    ASSERT_EQ(helper.GetCBlob(expected), HMI_S_OK);
    // Must stop the test on a mismatch, because the comparison below reads the same number of
    // bytes from both blobs.
    ASSERT_EQ(fast.size(), expected.size());
    EXPECT_EQ(std::memcmp(fast.data(), expected.data(), fast.size()), 0);

    std::vector<HierarchyRecord> decoded;
    // Equal bytes only show that the two writers agree; decoding also shows that the module's
    // reader gets the records back.
    EXPECT_EQ(Decode(fast, decoded), HMI_S_OK);
    ASSERT_EQ(decoded.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(SameRecord(decoded[i], records[i])) << "record " << i;
    }
}

TEST(RpcLayer, RegistrationsAreCheckedRecordedAndUndone) {
    auto rpc = std::make_shared<RpcLayer>();
    const UuidVar id(Uuid::createUuid());
    auto target = Ref<RecordingTarget>::adopt(new RecordingTarget());
    // The next three calls each break one condition: an empty id, an unknown model, a negative
    // minimum. They are recorded as well, so they take places 0 to 2 in the list checked at the
    // end.
    EXPECT_EQ(rpc->RegisterService(UuidVar(), TMD_STA, 0, 1), HMI_E_PRECONDITION);
    EXPECT_EQ(rpc->RegisterService(id, TMD_UNKNOWN, 0, 1), HMI_E_PRECONDITION);
    EXPECT_EQ(rpc->RegisterService(id, TMD_MTA, -1, 1), HMI_E_PRECONDITION);
    EXPECT_EQ(rpc->RegisterService(id, TMD_MTA, 2, 8), HMI_S_OK);
    // The same id a second time is refused, and the first registration stays in force with its
    // limit of 8 threads.
    EXPECT_EQ(rpc->RegisterService(id, TMD_MTA, 2, 8), HMI_E_PRECONDITION);
    EXPECT_TRUE(rpc->IsServiceRegistered(id));
    EXPECT_EQ(rpc->Pool(id.value())->Limits().maxThreads, 8u);

    EXPECT_EQ(rpc->RegisterTarget(id, UuidVar(), nullptr), HMI_E_POINTER);
    EXPECT_EQ(rpc->RegisterTarget(id, UuidVar(), target.get()), HMI_S_OK);
    EXPECT_EQ(target->References(), 2);  // the runtime keeps the target alive
    EXPECT_EQ(rpc->RegisterTarget(id, UuidVar(), target.get()), HMI_E_PRECONDITION);

    EXPECT_EQ(rpc->UnregisterTarget(id, UuidVar()), HMI_S_OK);
    // Unregistering gives the layer's reference back, leaving only the test's own. The refused
    // second registration must not have kept one either.
    EXPECT_EQ(target->References(), 1);
    EXPECT_EQ(rpc->UnregisterTarget(id, UuidVar()), HMI_E_NOT_FOUND);
    EXPECT_EQ(rpc->UnregisterService(id), HMI_S_OK);
    EXPECT_FALSE(rpc->IsServiceRegistered(id));
    EXPECT_EQ(rpc->UnregisterService(id), HMI_E_NOT_FOUND);
    // A wait of zero succeeds because the service is already gone.
    EXPECT_TRUE(rpc->WaitServiceUnregistered(id.value(), 0ms));

    const std::vector<RegistrationEvent> events = rpc->Registrations();
    ASSERT_GE(events.size(), 4u);
    // The first registration that succeeded, after the three refused ones. Another registration
    // call placed before it would shift this index.
    const RegistrationEvent& registered = events[3];
    EXPECT_EQ(registered.kind, RegistrationEvent::Kind::RegisterService);
    EXPECT_EQ(registered.model, TMD_MTA);
    EXPECT_EQ(registered.minThreads, 2);
    EXPECT_EQ(registered.maxThreads, 8);
    EXPECT_EQ(registered.result, HMI_S_OK);
    EXPECT_TRUE(rpc->Shutdown(kWait));
}

}  // namespace
