/*
 * Exercises the doubles and helpers that stand in for the runtime: counted objects, the table
 * configuration reader, the RPC thread pool, and the fakes for RPC calls, target registration and
 * runtime information. Lifetimes are checked in two ways, by the reference count on a live object
 * and by a probe or LiveObjectCheck that can still be asked once the object is gone.
 * RecordingCallback is the receiver in the counting, delivery and registration tests and stores a
 * copy of what it is handed. Tests that count live objects create the check first and close an
 * inner scope before they ask for zero leaks.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hmi/interface_ids.h"
#include "hmi/platform.h"
#include "hmi/result_codes.h"
#include "hmi/runtime.h"
#include "support/counted_object.h"
#include "support/fake_runtime.h"
#include "support/rpc_threads.h"
#include "support/table_configuration_reader.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// Records what reaches it; stands for the proxy's IRpcTargetCallback.
class RecordingCallback final : public CountedObject<IRpcTargetCallback> {
  public:
    // One received call. The members are filled by position from the braces in OnRpcCallback and
    // OnRpcIndication, so a change of their order or number must be made in both places too.
    struct Delivery {
        std::string kind;
        RpcAddress address;
        std::uint32_t operationType = 0;
        std::uint32_t method = 0;
        // An optional keeps a null pointer apart from a blob of size zero: the first is stored as
        // nullopt, the second as an empty value.
        std::optional<BlobVar> data;
        std::optional<BlobVar> metaInfo;
        std::int32_t result = 0;
        std::uint32_t moreFollows = 0;
        std::uint32_t threadId = 0;
        // Sampled while the call is running, so it includes a reference held by whoever delivers;
        // read afterwards, the count would have dropped again.
        int referencesDuringCall = 0;
    };

    // Lists only the callback id. The QueryInterface test shows that IID_IHmiUnknown is answered
    // as well, without being named here.
    RecordingCallback() : CountedObject({IID_IRpcTargetCallback}) {}

    void OnRpcCallback(const RpcAddress& address, std::uint32_t operationType, std::uint32_t method,
                       const BlobVar* data, const BlobVar* metaInfo, std::int32_t result,
                       std::uint32_t moreFollows) override {
        // Thread id and reference count are taken here, before record() waits for the lock,
        // because both describe this call and cannot be found out later.
        record({"OnRpcCallback", address, operationType, method, Copy(data), Copy(metaInfo), result,
                moreFollows, Platform::CurrentThreadId(), references()});
    }
    void OnRpcIndication(const RpcAddress& address, std::uint32_t operationType,
                         std::uint32_t method, const BlobVar* data,
                         const BlobVar* metaInfo) override {
        // An indication carries neither a result nor a more-follows mark, so zeros fill those two
        // places to keep the positions right.
        record({"OnRpcIndication", address, operationType, method, Copy(data), Copy(metaInfo), 0, 0,
                Platform::CurrentThreadId(), references()});
    }

    // Hands out a copy made under the lock, so a test can walk through it, or swap its entries,
    // while pool threads may still be recording.
    std::vector<Delivery> deliveries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }

  private:
    // Private, so a test can neither put the object on the stack nor delete it directly; it ends
    // with its last reference.
    ~RecordingCallback() override = default;

    // The blobs belong to the caller and may change or end after the call, so the value is copied,
    // not the pointer.
    static std::optional<BlobVar> Copy(const BlobVar* blob) {
        return blob != nullptr ? std::optional<BlobVar>(*blob) : std::nullopt;
    }
    // The lock is needed because a pool of two threads can bring an answer and an indication at
    // the same moment.
    void record(Delivery delivery) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliveries.push_back(std::move(delivery));
    }

    mutable std::mutex m_mutex;
    std::vector<Delivery> m_deliveries;
};

// The fixed fields hold values that differ from each other, so one that is dropped or mixed up
// while copying can be noticed. Only the context id varies; calling this again with the same
// number gives a test its expected address.
RpcAddress SampleAddress(std::uint32_t contextId) {
    RpcAddress address;
    address.ServiceId = UuidVar("08D0E730-93A9-4487-BFAF-59AF4767A73E");
    address.InterfaceId = UuidVar("11111111-2222-3333-4444-555555555555");
    address.TargetSystemId = 7;
    address.ProxyId = UuidVar("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    address.ContextId = contextId;
    address.Ztt = 1;
    address.ProxySystemId = 3;
    address.Reserved = 9;
    return address;
}

// The length is passed explicitly, without the terminating zero: "params" becomes six bytes.
BlobVar BlobOf(const std::string& text) {
    return BlobVar(text.data(), text.size());
}

}  // namespace

// ---- counted objects ----

TEST(CountedObjects, LastReleaseDestroysAndTheLiveCountReturnsToItsStart) {
    // Must come before the first counted object, since leaked() is measured from this point.
    LiveObjectCheck check;
    // Declared outside the block so it outlives the callback and can still tell that the callback
    // was destroyed.
    std::shared_ptr<const LifetimeProbe> probe;
    {
        CountedRef<RecordingCallback> callback = MakeCounted<RecordingCallback>();
        probe = callback->probe();
        EXPECT_EQ(check.leaked(), 1);
        EXPECT_EQ(callback->references(), 1);

        // The count goes 1 to 2 with the copy, stays 2 when the move hands that reference on, and
        // returns to 1 when `moved` lets go. The object dies only when `callback` leaves the
        // block.
        CountedRef<RecordingCallback> copy = callback;
        EXPECT_EQ(callback->references(), 2);
        CountedRef<RecordingCallback> moved = std::move(copy);
        EXPECT_EQ(callback->references(), 2);
        moved.reset();
        EXPECT_EQ(callback->references(), 1);
        EXPECT_FALSE(probe->destroyed());
    }
    EXPECT_TRUE(probe->destroyed());
    EXPECT_EQ(check.leaked(), 0);
}

TEST(CountedObjects, ALeakedReferenceShowsInTheLiveCount) {
    LiveObjectCheck check;
    CountedRef<RecordingCallback> callback = MakeCounted<RecordingCallback>();
    auto probe = callback->probe();
    // The plain pointer is kept to give the extra reference back later. It stays valid after
    // callback.reset() only because of the AddRef: the count goes 1, 2, then 1 after the reset,
    // and 0 with the final Release.
    RecordingCallback* const leaked = callback.get();
    leaked->AddRef();  // a reference the code under test fails to give back
    callback.reset();
    EXPECT_FALSE(probe->destroyed());
    EXPECT_EQ(check.leaked(), 1);
    leaked->Release();
    EXPECT_TRUE(probe->destroyed());
    EXPECT_EQ(check.leaked(), 0);
}

TEST(CountedObjects, QueryInterfaceAnswersTheConfiguredIdsWithACountedReference) {
    LiveObjectCheck check;
    {
        CountedRef<RecordingCallback> callback = MakeCounted<RecordingCallback>();
        // QueryInterface answers through an IHmiUnknown pointer, so the comparison is made with
        // the object seen as that base.
        IHmiUnknown* const self = callback.get();

        for (const UuidVar* iid : {&IID_IHmiUnknown, &IID_IRpcTargetCallback}) {
            IHmiUnknown* out = nullptr;
            EXPECT_EQ(callback->QueryInterface(*iid, &out), HMI_S_OK);
            EXPECT_EQ(out, self);
            EXPECT_EQ(callback->references(), 2);
            // Adopting takes over the reference QueryInterface added without counting again, and
            // the temporary gives it back at the end of the statement. Without this the second
            // round would see 3 references instead of 2.
            CountedRef<IHmiUnknown>::adopt(out);
        }

        // Starts as a valid pointer, so the check for null below proves that a refused query
        // clears the output instead of leaving it alone.
        IHmiUnknown* out = self;
        EXPECT_EQ(callback->QueryInterface(IID_IRpcCall, &out), HMI_E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(callback->QueryInterface(IID_IHmiUnknown, nullptr), HMI_E_POINTER);
        EXPECT_EQ(callback->references(), 1);

        // The set of answered ids can be changed on a live object: an id from the constructor is
        // refused here, and one that was refused above is answered a few lines on.
        callback->refuseInterface(IID_IRpcTargetCallback);
        out = self;
        EXPECT_EQ(callback->QueryInterface(IID_IRpcTargetCallback, &out), HMI_E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        callback->answerInterface(IID_IRpcCall);
        EXPECT_EQ(callback->QueryInterface(IID_IRpcCall, &out), HMI_S_OK);
        CountedRef<IHmiUnknown>::adopt(out);
        EXPECT_EQ(callback->references(), 1);
    }
    EXPECT_EQ(check.leaked(), 0);
}

// ---- table configuration reader ----

namespace {

// One row of the table test: how to prepare the reader, which read to make, and the result code
// and output text expected from it.
struct ReaderCase {
    const char* name;
    // May be empty for a row that wants an untouched table. The loop tests it first, because
    // calling an empty std::function throws.
    std::function<void(TableConfigurationReader&)> setUp;
    // Reads "Section"/"Key" with the given default; returns the result and `out` as text.
    std::function<unsigned int(TableConfigurationReader&, std::string&)> read;
    unsigned int result;
    std::string out;
};

// The output starts as "stale" and the default is "default", so the text returned tells three
// cases apart: a table value, the default written on failure, and an output never touched.
unsigned int ReadText(TableConfigurationReader& reader, std::string& out) {
    TextVar value("stale");
    const unsigned int result =
        reader.ReadText(TextVar("Section"), TextVar("Key"), TextVar("default"), value);
    out = value.c_str();
    return result;
}

// Starts at -99 with a default of 5, so neither can be taken for the other or for the table values
// -3 and 8 used in the rows.
unsigned int ReadInteger(TableConfigurationReader& reader, std::string& out) {
    IntegerVar value(-99);
    const unsigned int result =
        reader.ReadInteger(TextVar("Section"), TextVar("Key"), IntegerVar(5), value);
    out = std::to_string(value.value());
    return result;
}

unsigned int ReadUnsigned(TableConfigurationReader& reader, std::string& out) {
    UIntegerVar value(99);
    const unsigned int result =
        reader.ReadUnsigned(TextVar("Section"), TextVar("Key"), UIntegerVar(6), value);
    out = std::to_string(value.value());
    return result;
}

// Start value and default are opposites: "true" after a failed read can only mean that the default
// was written. In the row "text read as bool" it is therefore this default, and the result code
// shows that the text was not accepted.
unsigned int ReadBool(TableConfigurationReader& reader, std::string& out) {
    bool value = false;
    const unsigned int result = reader.ReadBool(TextVar("Section"), TextVar("Key"), true, value);
    out = value ? "true" : "false";
    return result;
}

// The id is compared as text, and toString() writes capital letters, which is why the row set up
// in small letters expects capitals.
unsigned int ReadUuid(TableConfigurationReader& reader, std::string& out) {
    UuidVar value;
    const unsigned int result = reader.ReadUuid(
        TextVar("Section"), TextVar("Key"), UuidVar("00000000-0000-0000-0000-000000000001"), value);
    out = value.toString().c_str();
    return result;
}

// Handed to forceFailure by the tests; getting exactly this number back shows that the forced code
// is passed through and not replaced by the reader's own not-found result.
constexpr unsigned int kForced = 0x80001234u;

}  // namespace

TEST(TableConfigurationReader, ReadsFollowTheTable) {
    // Builds a set-up function for one text. Only the pointer is captured, which suffices because
    // the rows pass string literals, and those last as long as the program.
    auto text = [](const char* value) {
        return [value](TableConfigurationReader& r) { r.setText("Section", "Key", value); };
    };
    auto integer = [](int value) {
        return [value](TableConfigurationReader& r) { r.setInteger("Section", "Key", value); };
    };
    // Besides plain reads, the rows pin down that a value of the wrong kind counts as not found:
    // the text "4" read as integer yields the default 5, and -1 read as unsigned yields 6.
    const std::vector<ReaderCase> cases = {
        {"text", text("MTA"), ReadText, HMI_S_OK, "MTA"},
        {"empty text", text(""), ReadText, HMI_S_OK, ""},
        {"integer", integer(-3), ReadInteger, HMI_S_OK, "-3"},
        {"unsigned", integer(4), ReadUnsigned, HMI_S_OK, "4"},
        {"bool", integer(0), ReadBool, HMI_S_OK, "false"},
        {"uuid", text("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"), ReadUuid, HMI_S_OK,
         "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"},
        {"missing text", nullptr, ReadText, HMI_E_NOT_FOUND, "default"},
        {"missing integer", nullptr, ReadInteger, HMI_E_NOT_FOUND, "5"},
        {"key in another section",
         [](TableConfigurationReader& r) { r.setText("Other", "Key", "x"); }, ReadText,
         HMI_E_NOT_FOUND, "default"},
        {"integer read as text", integer(4), ReadText, HMI_E_NOT_FOUND, "default"},
        {"text read as integer", text("4"), ReadInteger, HMI_E_NOT_FOUND, "5"},
        {"negative read as unsigned", integer(-1), ReadUnsigned, HMI_E_NOT_FOUND, "6"},
        {"text read as bool", text("true"), ReadBool, HMI_E_NOT_FOUND, "true"},
        {"no uuid in the text", text("not an id"), ReadUuid, HMI_E_NOT_FOUND,
         "00000000-0000-0000-0000-000000000001"},
        {"forced failure leaves the default",
         [](TableConfigurationReader& r) {
             // The table holds 8 and the default is 5. A forced failure alone answers 5; with
             // FailureOutput::TableValue, in the next row, the same failure code comes together
             // with 8.
             r.setInteger("Section", "Key", 8);
             r.forceFailure("Section", "Key", kForced);
         },
         ReadInteger, kForced, "5"},
        {"forced failure that writes the value",
         [](TableConfigurationReader& r) {
             r.setInteger("Section", "Key", 8);
             r.forceFailure("Section", "Key", kForced,
                            TableConfigurationReader::FailureOutput::TableValue);
         },
         ReadInteger, kForced, "8"},
        {"forced failure of a missing key",
         [](TableConfigurationReader& r) {
             // Nothing is stored under the key, so even with TableValue there is only the default
             // to write; the forced code still wins over not found.
             r.forceFailure("Section", "Key", kForced,
                            TableConfigurationReader::FailureOutput::TableValue);
         },
         ReadText, kForced, "default"},
        {"removed key",
         [](TableConfigurationReader& r) {
             r.setText("Section", "Key", "x");
             r.remove("Section", "Key");
         },
         ReadText, HMI_E_NOT_FOUND, "default"},
    };
    LiveObjectCheck check;
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh reader for each row, so that no value or forced failure carries over from the
        // row before.
        CountedRef<TableConfigurationReader> reader = MakeCounted<TableConfigurationReader>();
        if (c.setUp) {
            c.setUp(*reader);
        }
        std::string out;
        EXPECT_EQ(c.read(*reader, out), c.result);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(check.leaked(), 0);
}

TEST(TableConfigurationReader, RecordsEverySectionAndKeyInOrder) {
    CountedRef<TableConfigurationReader> reader = MakeCounted<TableConfigurationReader>();
    reader->setText("Proxy1", "ThreadingModel", "STA");
    TextVar text;
    IntegerVar integer;
    reader->ReadText(TextVar("Proxy1"), TextVar("ThreadingModel"), TextVar(""), text);
    reader->ReadInteger(TextVar("Proxy1"), TextVar("MinThreads"), IntegerVar(0), integer);
    // The second read found no key and this one is made to fail, yet both must appear in the
    // record: it lists what was asked, not what was answered.
    reader->forceFailure("Proxy2", "MaxThreads", kForced);
    reader->ReadInteger(TextVar("Proxy2"), TextVar("MaxThreads"), IntegerVar(1), integer);

    const std::vector<ConfigurationRead> reads = reader->reads();
    // An assertion that ends the test, because the loop uses the index of `reads` to reach into
    // `expected`.
    ASSERT_EQ(reads.size(), 3u);
    const std::vector<std::vector<std::string>> expected = {
        {"ReadText", "Proxy1", "ThreadingModel"},
        {"ReadInteger", "Proxy1", "MinThreads"},
        {"ReadInteger", "Proxy2", "MaxThreads"}};
    for (std::size_t i = 0; i < reads.size(); ++i) {
        // The extra parentheses keep the commas inside the braces from being taken as separators
        // between macro arguments.
        EXPECT_EQ((std::vector<std::string>{reads[i].operation, reads[i].section, reads[i].key}),
                  expected[i]);
    }
}

TEST(TableConfigurationReader, AnswersWhetherSectionsAndKeysExist) {
    CountedRef<TableConfigurationReader> reader = MakeCounted<TableConfigurationReader>();
    reader->setInteger("Proxy1", "MinThreads", 2);
    EXPECT_EQ(reader->HasSection(TextVar("Proxy1")), HMI_S_OK);
    EXPECT_EQ(reader->HasSection(TextVar("Proxy2")), HMI_E_NOT_FOUND);
    EXPECT_EQ(reader->HasKey(TextVar("Proxy1"), TextVar("MinThreads")), HMI_S_OK);
    EXPECT_EQ(reader->HasKey(TextVar("Proxy1"), TextVar("MaxThreads")), HMI_E_NOT_FOUND);
    IHmiUnknown* out = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_IConfigurationReader, &out), HMI_S_OK);
    CountedRef<IHmiUnknown>::adopt(out);
}

// ---- RPC threads ----

TEST(RpcThreads, RunsEveryTaskOnItsOwnThreadsNotTheCaller) {
    RpcThreads threads(3);
    const std::vector<std::uint32_t> ids = threads.threadIds();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()).size(), 3u);
    EXPECT_FALSE(threads.isPoolThread(Platform::CurrentThreadId()));

    // Three pool threads append to `ran`, hence the lock in the task. Both locals are captured by
    // reference and end before `threads` does, so waitIdle() has to come before the scope closes;
    // after it, `ran` is read without the lock.
    std::mutex mutex;
    std::vector<std::uint32_t> ran;
    for (int i = 0; i < 50; ++i) {
        threads.post([&] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(Platform::CurrentThreadId());
        });
    }
    ASSERT_TRUE(threads.waitIdle());
    ASSERT_EQ(ran.size(), 50u);
    for (std::uint32_t id : ran) {
        EXPECT_TRUE(threads.isPoolThread(id));
    }
}

TEST(RpcThreads, WaitIdleWaitsForATaskThatIsStillRunning) {
    RpcThreads threads(1);
    std::promise<void> release;
    // Shared, because the task captures it by copy and a plain std::future cannot be copied.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    threads.post([&, released] {
        released.wait();
        finished = true;
    });
    // The task cannot end before the promise is kept, so this wait must run out.
    EXPECT_FALSE(threads.waitIdle(std::chrono::milliseconds(50)));
    // Lets the blocked task go on. The second wait then succeeds, and `finished` must already be
    // set when it returns.
    release.set_value();
    EXPECT_TRUE(threads.waitIdle());
    EXPECT_TRUE(finished);
}

TEST(RpcThreads, DestructionRunsWhatIsStillQueued) {
    // Outside the block, since tasks still increment it while the pool's destructor runs. Nothing
    // waits for idle here, so a total of 20 depends on the destructor working off the queue.
    std::atomic<int> ran{0};
    {
        RpcThreads threads(1);
        for (int i = 0; i < 20; ++i) {
            threads.post([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran.load(), 20);
}

TEST(RpcThreads, ATaskThatThrowsIsReportedAndThePoolGoesOn) {
    RpcThreads threads(1);
    // The failure is raised on the pool's thread, so the variant that watches all threads is
    // needed. The wait belongs inside the statement: the failure has to arrive while the macro is
    // still listening.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            threads.post([] { throw std::runtime_error("boom"); });
            threads.waitIdle();
        },
        "boom");
    // The pool has a single thread, so this second task runs only if the exception did not end the
    // pool's work.
    std::atomic<bool> ran{false};
    threads.post([&] { ran = true; });
    ASSERT_TRUE(threads.waitIdle());
    EXPECT_TRUE(ran);
}

TEST(RpcThreads, DeliversAnAnswerWithCopiesOnAPoolThreadHoldingTheCallback) {
    LiveObjectCheck check;
    {
        RpcThreads threads(2);
        CountedRef<RecordingCallback> callback = MakeCounted<RecordingCallback>();
        {
            // These values live in a block of their own and are altered right after posting. The
            // deliveries must still show context id 42 and "records", which holds only if copies
            // were taken when they were posted.
            RpcAddress address = SampleAddress(42);
            BlobVar data = BlobOf("records");
            threads.deliverAnswer(callback.get(), address, RPC_OP_READ, 257 | HMI_REPLY_BIT, &data,
                                  nullptr, -5, 1);
            BlobVar meta = BlobOf("header");
            threads.deliverIndication(callback.get(), address, RPC_OP_INDICATION, 12, nullptr,
                                      &meta);
            // The caller's values end here, before or while the deliveries run.
            address.ContextId = 0;
            data = BlobOf("changed");
        }
        ASSERT_TRUE(threads.waitIdle());
        // Back to the test's own reference: once the pool is idle, both deliveries have released
        // theirs.
        EXPECT_EQ(callback->references(), 1);

        std::vector<RecordingCallback::Delivery> deliveries = callback->deliveries();
        ASSERT_EQ(deliveries.size(), 2u);
        // With two threads either delivery may be recorded first, so they are put into a fixed
        // order before being checked by index.
        if (deliveries[0].kind != "OnRpcCallback") {
            std::swap(deliveries[0], deliveries[1]);
        }
        const RecordingCallback::Delivery& answer = deliveries[0];
        EXPECT_EQ(answer.kind, "OnRpcCallback");
        EXPECT_EQ(answer.address.ContextId, 42u);
        EXPECT_EQ(answer.address.ProxyId, SampleAddress(42).ProxyId);
        EXPECT_EQ(answer.address.Reserved, 9u);
        EXPECT_EQ(answer.operationType, RPC_OP_READ);
        EXPECT_EQ(answer.method, 257u | HMI_REPLY_BIT);
        ASSERT_TRUE(answer.data.has_value());
        EXPECT_EQ(*answer.data, BlobOf("records"));
        EXPECT_FALSE(answer.metaInfo.has_value());
        EXPECT_EQ(answer.result, -5);
        EXPECT_EQ(answer.moreFollows, 1u);
        EXPECT_TRUE(threads.isPoolThread(answer.threadId));
        // The test's reference plus the delivery's own (the other delivery may hold one too).
        EXPECT_GE(answer.referencesDuringCall, 2);

        const RecordingCallback::Delivery& indication = deliveries[1];
        EXPECT_EQ(indication.kind, "OnRpcIndication");
        EXPECT_EQ(indication.operationType, RPC_OP_INDICATION);
        EXPECT_EQ(indication.method, 12u);
        EXPECT_FALSE(indication.data.has_value());
        ASSERT_TRUE(indication.metaInfo.has_value());
        EXPECT_EQ(*indication.metaInfo, BlobOf("header"));
        EXPECT_TRUE(threads.isPoolThread(indication.threadId));
    }
    EXPECT_EQ(check.leaked(), 0);
}

// ---- fake RPC call ----

TEST(FakeRpcCall, RecordsCopiesOfEveryCall) {
    CountedRef<FakeRpcCall> rpc = MakeCounted<FakeRpcCall>();
    {
        RpcAddress address = SampleAddress(5);
        BlobVar parameters = BlobOf("params");
        BlobVar meta = BlobOf("meta");
        EXPECT_EQ(rpc->Call(address, RPC_OP_READ, 257, parameters, meta), HMI_S_OK);
        // Changing the caller's address and parameters between the calls shows that the first
        // record does not refer to them: it must still hold 5 and "params".
        address.ContextId = 6;
        parameters = BlobOf("other");
        EXPECT_EQ(rpc->Call(address, RPC_OP_WRITE, 240, parameters, BlobVar()), HMI_S_OK);
    }
    const std::vector<RecordedRpcCall> calls = rpc->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].address.ContextId, 5u);
    EXPECT_EQ(calls[0].address.ServiceId, SampleAddress(5).ServiceId);
    EXPECT_EQ(calls[0].address.TargetSystemId, 7u);
    EXPECT_EQ(calls[0].operationType, RPC_OP_READ);
    EXPECT_EQ(calls[0].method, 257u);
    EXPECT_EQ(calls[0].parameters, BlobOf("params"));
    EXPECT_EQ(calls[0].metaInfo, BlobOf("meta"));
    EXPECT_EQ(calls[0].threadId, Platform::CurrentThreadId());
    EXPECT_EQ(calls[1].address.ContextId, 6u);
    EXPECT_EQ(calls[1].operationType, RPC_OP_WRITE);
    EXPECT_EQ(calls[1].method, 240u);
    EXPECT_EQ(calls[1].parameters, BlobOf("other"));
    EXPECT_EQ(calls[1].metaInfo.size(), 0u);
    EXPECT_EQ(rpc->callCount(), 2u);
}

TEST(FakeRpcCall, ResultsComeFromTheQueueThenTheFunctionThenTheDefault) {
    CountedRef<FakeRpcCall> rpc = MakeCounted<FakeRpcCall>();
    // Varies only the method, which is what the result function below decides on.
    auto call = [&](std::uint32_t method) {
        return rpc->Call(SampleAddress(1), RPC_OP_READ, method, BlobVar(), BlobVar());
    };
    rpc->setDefaultResult(HMI_E_SERVICE_NOT_AVAILABLE);
    EXPECT_EQ(call(1), HMI_E_SERVICE_NOT_AVAILABLE);

    // Two results are queued while a function is set as well. The first two calls use up the
    // queue, although the function would have given 2 for method 257; only then does the function
    // answer, with 1 for 240 and 2 for 257.
    rpc->queueResult(HMI_E_NO_SYSTEM);
    rpc->queueResult(HMI_S_OK);
    rpc->setResultFunction([](const RecordedRpcCall& c) { return c.method == 240 ? 1u : 2u; });
    EXPECT_EQ(call(257), HMI_E_NO_SYSTEM);
    EXPECT_EQ(call(257), HMI_S_OK);
    EXPECT_EQ(call(240), 1u);
    EXPECT_EQ(call(257), 2u);

    // A null function takes the function out, and with the queue empty the default set at the
    // start applies again.
    rpc->setResultFunction(nullptr);
    EXPECT_EQ(call(257), HMI_E_SERVICE_NOT_AVAILABLE);
    EXPECT_EQ(rpc->callCount(), 6u);  // failed calls are recorded as well
}

TEST(FakeRpcCall, WaitForCallsSeesCallsFromOtherThreads) {
    CountedRef<FakeRpcCall> rpc = MakeCounted<FakeRpcCall>();
    std::thread caller([&] {
        for (std::uint32_t i = 0; i < 3; ++i) {
            rpc->Call(SampleAddress(i), RPC_OP_READ, 257, BlobVar(), BlobVar());
        }
    });
    // Waits before the join, so the calls may still be arriving while it runs.
    EXPECT_TRUE(rpc->waitForCalls(3));
    caller.join();
    // After the join no fourth call can come, so this wait has to run out; the short limit keeps
    // the test quick.
    EXPECT_FALSE(rpc->waitForCalls(4, std::chrono::milliseconds(20)));
}

// ---- fake register target ----

TEST(FakeRegisterTarget, LogsEveryCallAndHoldsTheCallbackUntilItIsUnregistered) {
    LiveObjectCheck check;
    {
        CountedRef<FakeRegisterTarget> target = MakeCounted<FakeRegisterTarget>();
        CountedRef<RecordingCallback> callback = MakeCounted<RecordingCallback>();
        const UuidVar proxyId("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

        EXPECT_EQ(target->RegisterService(proxyId, TMD_MTA, 2, 8), HMI_S_OK);
        EXPECT_TRUE(target->IsServiceRegistered(proxyId));
        EXPECT_EQ(target->RegisterTarget(proxyId, UuidVar(), callback.get()), HMI_S_OK);
        // Registering adds a reference of the target's own: 1 becomes 2, and unregistering brings
        // it back to 1.
        EXPECT_EQ(callback->references(), 2);
        EXPECT_EQ(target->targetCallback(proxyId).get(), callback.get());
        EXPECT_EQ(target->targetCallback().get(), callback.get());
        EXPECT_EQ(callback->references(), 2);  // the handed-out references are gone again

        EXPECT_EQ(target->UnregisterTarget(proxyId, UuidVar()), HMI_S_OK);
        EXPECT_EQ(callback->references(), 1);
        EXPECT_FALSE(target->targetCallback());
        EXPECT_EQ(target->UnregisterService(proxyId), HMI_S_OK);
        EXPECT_FALSE(target->IsServiceRegistered(proxyId));

        // Queries are logged like the other operations, so the two IsServiceRegistered checks take
        // places 1 and 5. That is why RegisterTarget is found at index 2 below.
        EXPECT_EQ(target->operations(),
                  (std::vector<std::string>{"RegisterService", "IsServiceRegistered",
                                            "RegisterTarget", "UnregisterTarget",
                                            "UnregisterService", "IsServiceRegistered"}));
        const std::vector<RegisterTargetCall> calls = target->calls();
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[0].serviceId, proxyId);
        EXPECT_EQ(calls[0].model, TMD_MTA);
        EXPECT_EQ(calls[0].minThreads, 2);
        EXPECT_EQ(calls[0].maxThreads, 8);
        EXPECT_EQ(calls[2].serviceId, proxyId);
        EXPECT_FALSE(calls[2].secondId.isTrue());
        EXPECT_EQ(calls[2].callback, callback.get());
        EXPECT_EQ(calls[3].serviceId, proxyId);
        EXPECT_EQ(calls[4].serviceId, proxyId);
    }
    EXPECT_EQ(check.leaked(), 0);
}

TEST(FakeRegisterTarget, AConfiguredFailureIsAnsweredAndRegistersNothing) {
    CountedRef<FakeRegisterTarget> target = MakeCounted<FakeRegisterTarget>();
    CountedRef<RecordingCallback> callback = MakeCounted<RecordingCallback>();
    const UuidVar proxyId("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    target->setResult(RegisterOperation::RegisterService, HMI_E_SERVICE_NOT_REGISTERED);
    target->setResult(RegisterOperation::RegisterTarget, HMI_E_PRECONDITION);

    EXPECT_EQ(target->RegisterService(proxyId, TMD_STA, 0, 1), HMI_E_SERVICE_NOT_REGISTERED);
    EXPECT_FALSE(target->IsServiceRegistered(proxyId));
    EXPECT_EQ(target->RegisterTarget(proxyId, UuidVar(), callback.get()), HMI_E_PRECONDITION);
    // A refused registration must not keep the callback, so the count stays at 1.
    EXPECT_EQ(callback->references(), 1);
    EXPECT_EQ(target->registeredTargets(), 0u);
    const std::vector<RegisterTargetCall> calls = target->calls();
    // The query between the two registrations is counted too, which puts the refused
    // RegisterTarget at index 2.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].result, HMI_E_SERVICE_NOT_REGISTERED);
    EXPECT_EQ(calls[2].result, HMI_E_PRECONDITION);
}

TEST(FakeRegisterTarget, ACallbackLeftRegisteredIsReleasedWithTheDouble) {
    CountedRef<RecordingCallback> callback = MakeCounted<RecordingCallback>();
    CountedRef<FakeRegisterTarget> target = MakeCounted<FakeRegisterTarget>();
    auto probe = target->probe();
    target->RegisterTarget(UuidVar("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), UuidVar(),
                           callback.get());
    target->setResult(RegisterOperation::UnregisterTarget, HMI_E_PRECONDITION);
    target->UnregisterTarget(UuidVar("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), UuidVar());
    EXPECT_EQ(callback->references(), 2);  // a failed unregistering keeps it
    // The target still holds the callback, as its unregistering was made to fail. Dropping the
    // last reference to the target must release that one too, bringing the callback from 2 to 1.
    target.reset();
    EXPECT_TRUE(probe->destroyed());
    EXPECT_EQ(callback->references(), 1);
}

// ---- fake runtime ----

namespace {

// Asks the runtime for an interface and passes the result code out by reference. A non-null return
// carries a reference that the caller has to adopt, or the double shows up as leaked; null means
// there is nothing to give back.
IHmiUnknown* Installed(const UuidVar& iid, unsigned int& result) {
    IHmiUnknown* out = nullptr;
    result = CHmiRuntime::GetInterface(iid, &out);
    return out;
}

}  // namespace

TEST(FakeRuntime, InstallsTheDoublesAndResetsTheRuntimeAtItsEnd) {
    LiveObjectCheck check;
    // Kept outside the fixture's block, so the end of each double can be checked after the fixture
    // has gone.
    std::vector<std::shared_ptr<const LifetimeProbe>> probes;
    {
        FakeRuntime runtime(12);
        probes = {runtime.registerTarget().probe(), runtime.rpcCall().probe(),
                  runtime.runtimeInfo().probe()};
        EXPECT_NE(CHmiRuntime::IsRunning(), 0u);

        const std::pair<RuntimeInterface, IHmiUnknown*> doubles[] = {
            {RuntimeInterface::RegisterTarget, &runtime.registerTarget()},
            {RuntimeInterface::RpcCall, &runtime.rpcCall()},
            {RuntimeInterface::RuntimeInfo, &runtime.runtimeInfo()}};
        for (const auto& [which, object] : doubles) {
            unsigned int result = 0;
            // Adopted at once, so the reference is given back at the end of each round and the
            // leak count can return to zero.
            CountedRef<IHmiUnknown> got =
                CountedRef<IHmiUnknown>::adopt(Installed(InterfaceId(which), result));
            EXPECT_EQ(result, HMI_S_OK);
            EXPECT_EQ(got.get(), object);
            IHmiUnknown* queried = nullptr;
            EXPECT_EQ(got->QueryInterface(InterfaceId(which), &queried), HMI_S_OK);
            CountedRef<IHmiUnknown>::adopt(queried);
        }
        EXPECT_EQ(runtime.runtimeInfo().GetOwnSystemId(), 12u);

        // Removing makes the runtime answer null with no-interface; installing again, without
        // naming an object, makes it available once more.
        runtime.removeInterface(RuntimeInterface::RpcCall);
        unsigned int result = 0;
        EXPECT_EQ(Installed(IID_IRpcCall, result), nullptr);
        EXPECT_EQ(result, HMI_E_NOINTERFACE);
        runtime.installInterface(RuntimeInterface::RpcCall);
        CountedRef<IHmiUnknown>::adopt(Installed(IID_IRpcCall, result));
        EXPECT_EQ(result, HMI_S_OK);

        // Left switched off on purpose when the block ends: the check after it, that the runtime
        // counts as running, then shows that the fixture's destructor restores this state.
        runtime.setRunning(false);
        EXPECT_EQ(CHmiRuntime::IsRunning(), 0u);
    }
    unsigned int result = 0;
    EXPECT_EQ(Installed(IID_IRegisterTarget, result), nullptr);
    EXPECT_EQ(result, HMI_E_NOINTERFACE);
    EXPECT_NE(CHmiRuntime::IsRunning(), 0u);
    for (const auto& probe : probes) {
        EXPECT_TRUE(probe->destroyed());
    }
    EXPECT_EQ(check.leaked(), 0);
}

TEST(FakeRuntime, AReferenceKeptPastTheFixtureKeepsTheDoubleAliveAndShowsAsLeak) {
    LiveObjectCheck check;
    // Declared before the fixture's block so that it outlasts it, as a reference forgotten by the
    // code under test would.
    CountedRef<IHmiUnknown> kept;
    std::shared_ptr<const LifetimeProbe> probe;
    {
        FakeRuntime runtime;
        probe = runtime.rpcCall().probe();
        unsigned int result = 0;
        kept = CountedRef<IHmiUnknown>::adopt(Installed(IID_IRpcCall, result));
    }
    EXPECT_FALSE(probe->destroyed());
    // Exactly one: the other doubles ended with the fixture, and only the RPC call double is held
    // by `kept`.
    EXPECT_EQ(check.leaked(), 1);
    kept.reset();
    EXPECT_TRUE(probe->destroyed());
    EXPECT_EQ(check.leaked(), 0);
}

TEST(FakeRuntimeInfo, AnswersTheSystemIdAndNameItWasGiven) {
    CountedRef<FakeRuntimeInfo> info = MakeCounted<FakeRuntimeInfo>(3);
    EXPECT_EQ(info->GetOwnSystemId(), 3u);
    info->setOwnSystemId(44);
    EXPECT_EQ(info->GetOwnSystemId(), 44u);
    // Both earlier calls of GetOwnSystemId count, the one that answered 3 and the one that
    // answered 44 after the change.
    EXPECT_EQ(info->ownSystemIdReads(), 2u);
    info->setRuntimeName("Plant");
    TextVar name;
    EXPECT_EQ(info->GetRuntimeName(name), HMI_S_OK);
    EXPECT_STREQ(name.c_str(), "Plant");
}
