// Records, collections, iterators and iterator handles: counting, walking, interfaces, traces.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "hierarchy/tam_hierarchy_data_collection.h"
#include "hierarchy_test_data.h"
#include "hmi/error_text.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/trace_parameter_stream.h"
#include "hmi/traceable.h"
#include "module/module_ids.h"
#include "tracing/call_trace.h"

namespace Hmi {
namespace {

using Testing::CollectionRef;
using Testing::FillCollection;
using Testing::Interface;
using Testing::MakeCollection;
using Testing::ProbedCollection;
using Testing::ReadRecords;
using Testing::ReadValues;
using Testing::RecordValues;
using Testing::SampleRecord;

// Record i is built from the number i and the name H followed by i, so records at different places
// differ and a wrong order shows up. A count of zero gives an empty vector.
std::vector<RecordValues> SampleRecords(std::size_t count) {
    std::vector<RecordValues> records;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "H" + std::to_string(i);
        records.push_back(SampleRecord(static_cast<std::uint32_t>(i), name.c_str()));
    }
    return records;
}

// The references on a collection right now: one more, then one less.
int References(ITamHierarchyDataConstCollection& object) {
    // Release returns the count that is left, so the pair reads the count without changing it. The
    // caller must hold a reference of its own, otherwise this Release would be the last one.
    object.AddRef();
    return object.Release();
}

std::string TraceText(IHmiUnknown* object, TraceVerbosity verbosity) {
    TraceParameterStream stream(verbosity);
    TraceInterfacePointer(stream, object);
    return stream.text();
}

// Builds the text expected from the trace of one record. The flag only chooses between the two
// texts of the error code; the other values look the same at each verbosity.
std::string RecordText(const RecordValues& values, bool full) {
    return "ID: " + std::string(values.id.toString().c_str()) + ", Name: " + values.name.c_str() +
           ", View: " + values.view.toString().c_str() +
           ", ErrorCode: " + ErrorText::getDescription(values.errorCode, full).c_str();
}

TEST(HierarchyCollection, WalksTheRecordsInTheirOrderWithTheirValues) {
    const std::vector<RecordValues> records = SampleRecords(4);
    CollectionRef collection = MakeCollection(records);
    EXPECT_EQ(collection->GetCount(), 4u);
    EXPECT_EQ(ReadRecords(*collection), records);
}

TEST(HierarchyCollection, AnEmptyCollectionBeginsAtItsEnd) {
    CollectionRef collection = MakeCollection({});
    EXPECT_EQ(collection->GetCount(), 0u);
    // A walk that compares with End before it reads therefore never calls Get on an empty
    // collection.
    EXPECT_TRUE(collection->Begin() == collection->End());
    EXPECT_EQ(TraceText(Interface(collection.get()), TV_FULL), "Number of Items: 0");
}

TEST(HierarchyCollection, TracesTheCountAndAsManyRecordsAsTheVerbosityAllows) {
    const std::vector<RecordValues> records = SampleRecords(5);
    CollectionRef collection = MakeCollection(records);
    struct Case {
        TraceVerbosity verbosity;
        std::size_t listed;
    };
    // The count is written even at TV_NONE. TV_SHORT stops after three of the five records, and
    // TV_FULL lists all five.
    for (const Case& c : {Case{TV_NONE, 0}, Case{TV_SHORT, 3}, Case{TV_FULL, 5}}) {
        std::string expected = "Number of Items: 5";
        for (std::size_t i = 0; i < c.listed; ++i) {
            expected += ", " + std::to_string(i) + ": {" +
                        RecordText(records[i], c.verbosity == TV_FULL) + "}";
        }
        EXPECT_EQ(TraceText(Interface(collection.get()), c.verbosity), expected)
            << "verbosity " << c.verbosity;
    }
    // Tracing takes and drops its references on the records.
    EXPECT_EQ(References(*collection), 1);
}

TEST(HierarchyCollection, ARecordTracesItselfWithTheFullErrorTextOnlyAtFullVerbosity) {
    RecordValues values = SampleRecord(3, "Boiler");
    values.errorCode = HMI_E_PARAMETER;  // a code with a full text of its own
    CollectionRef collection = MakeCollection({values});
    // The iterator handle is a temporary that ends with this statement. The pointer stays usable
    // because the record lives in the collection, which is still held here; Get itself adds no
    // reference.
    ITamHierarchyData* record = collection->Begin()->Get();
    EXPECT_EQ(TraceText(record, TV_SHORT), RecordText(values, false));
    EXPECT_EQ(TraceText(record, TV_FULL), RecordText(values, true));
    // Guards the two checks above: if both error texts were equal, they could not tell the
    // verbosities apart.
    EXPECT_NE(RecordText(values, false), RecordText(values, true));
}

TEST(HierarchyCollection, AddRefOnARecordCountsOnItsCollection) {
    CollectionRef collection = MakeCollection(SampleRecords(2));
    ITamHierarchyData* record = collection->Begin()->Get();
    // Record and collection share one count. It starts at 1, rises to 2 through the record and 3
    // through the collection, and falls back to 1 whichever of the two is released.
    EXPECT_EQ(record->AddRef(), 2);
    EXPECT_EQ(collection->AddRef(), 3);
    EXPECT_EQ(record->Release(), 2);
    EXPECT_EQ(collection->Release(), 1);
}

TEST(HierarchyCollection, ARecordReferenceKeepsEveryRecordAlive) {
    auto* fresh = new ProbedCollection();
    // Fetched while the collection is certainly alive; the flag has to outlive it, because it is
    // read again after the destructor has run.
    const auto destroyed = fresh->destroyed();
    const std::vector<RecordValues> records = SampleRecords(3);
    CollectionRef collection = FillCollection(fresh, records);

    IteratorHandle<ITamHierarchyData> it = collection->Begin();
    it->Next();
    ITamHierarchyData* second = it->Get();
    // Must come before the two resets: without this reference they would destroy the collection
    // and leave second dangling.
    second->AddRef();
    it.Reset();
    collection.reset();
    ASSERT_FALSE(destroyed->load());

    // The record's own interface reaches the others through the collection it counts on.
    EXPECT_EQ(ReadValues(*second), records[1]);
    IHmiUnknown* traceable = nullptr;
    ASSERT_EQ(second->QueryInterface(IID_ITraceable, &traceable), HMI_S_OK);
    // The query added a second reference, so one remains. The cast is right because the id asked
    // for determines which interface the returned pointer refers to.
    EXPECT_EQ(static_cast<ITraceable*>(traceable)->Release(), 1);

    // This was the last reference, so the collection goes with all its records and second must not
    // be used afterwards.
    EXPECT_EQ(second->Release(), 0);
    EXPECT_TRUE(destroyed->load());
}

// A record answers ITraceable with a view of its own: a reference to it is one to the collection,
// and it may be the last one.
TEST(HierarchyCollection, ARecordsTraceableCountsOnTheCollectionAndMayOutliveEveryOtherReference) {
    auto* fresh = new ProbedCollection();
    const auto destroyed = fresh->destroyed();
    const RecordValues values = SampleRecord(2, "Boiler House East");
    CollectionRef collection = FillCollection(fresh, {SampleRecord(1, "Plant"), values});
    IteratorHandle<ITamHierarchyData> it = collection->Begin();
    it->Next();
    ITraceable* view = nullptr;
    // After the two resets below, the reference taken by this query is the only one that keeps the
    // collection.
    ASSERT_EQ(QueryInterfaceAs(it->Get(), IID_ITraceable, &view), HMI_S_OK);
    it.Reset();
    collection.reset();
    ASSERT_FALSE(destroyed->load());

    EXPECT_EQ(view->AddRef(), 2);
    ITraceable* again = nullptr;
    ASSERT_EQ(QueryInterfaceAs(view, IID_ITraceable, &again), HMI_S_OK);
    ITamHierarchyData* record = nullptr;
    ASSERT_EQ(QueryInterfaceAs(view, IID_ITamHierarchyData, &record), HMI_S_OK);
    EXPECT_EQ(ReadValues(*record), values);
    IHmiUnknown* none = nullptr;
    // The view answers for its record and not for the collection, although its references count
    // there.
    EXPECT_EQ(view->QueryInterface(IID_ITamHierarchyDataConstCollection, &none), HMI_E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(view->QueryInterface(IID_ITraceable, nullptr), HMI_E_POINTER);
    // Four references exist here: the first one of the view, the explicit AddRef, again and
    // record. The refused query and the one with a null pointer added none, so the releases step
    // down to 3, 2 and 1.
    EXPECT_EQ(record->Release(), 3);
    EXPECT_EQ(again->Release(), 2);
    EXPECT_EQ(view->Release(), 1);

    TraceParameterStream stream(TV_SHORT);
    EXPECT_EQ(view->Trace(stream), HMI_S_OK);
    EXPECT_EQ(stream.text(), RecordText(values, false));
    EXPECT_FALSE(destroyed->load());
    EXPECT_EQ(view->Release(), 0);
    EXPECT_TRUE(destroyed->load());
}

// A copy keeps the owner without counting on it, and its values are its own: they outlive the
// collection the original lives in.
TEST(HierarchyCollection, ACopyOfARecordKeepsItsOwnerUncountedAndItsValuesAfterTheCollection) {
    const RecordValues values = SampleRecord(1, "Feed Water Pump 3");
    CollectionRef collection = MakeCollection({values, SampleRecord(2, "Kiln")});
    const auto& stored = static_cast<const TamHierarchyData&>(*collection->Begin()->Get());
    TamHierarchyData copy(stored);
    EXPECT_EQ(copy.GetOwner(), Interface(collection.get()));
    EXPECT_EQ(References(*collection), 1);
    // The copy passes the call on to its owner: the count of the collection goes from 1 to 2 and
    // back.
    EXPECT_EQ(copy.AddRef(), 2);
    EXPECT_EQ(copy.Release(), 1);

    collection.reset();
    // The uncounted owner pointer does not notice that the collection is gone. It has to be
    // cleared before anything counts through it, or AddRef would reach a destroyed object.
    copy.SetOwner(nullptr);
    EXPECT_EQ(ReadValues(copy), values);
    TamHierarchyData ownerless(copy);
    EXPECT_EQ(ReadValues(ownerless), values);
    EXPECT_EQ(ownerless.GetOwner(), nullptr);
}

TEST(HierarchyCollection, AnIteratorKeepsTheCollectionAlive) {
    auto* fresh = new ProbedCollection();
    const auto destroyed = fresh->destroyed();
    const std::vector<RecordValues> records = SampleRecords(2);
    CollectionRef collection = FillCollection(fresh, records);

    IteratorHandle<ITamHierarchyData> it = collection->Begin();
    // Each iterator holds its own reference, so after both resets below this copy alone keeps the
    // collection, and it still stands at record 0.
    IteratorHandle<ITamHierarchyData> copy = it;
    collection.reset();
    it.Reset();
    ASSERT_FALSE(destroyed->load());
    copy->Next();
    EXPECT_EQ(ReadValues(*copy->Get()), records[1]);
    copy.Reset();
    EXPECT_TRUE(destroyed->load());
}

TEST(HierarchyCollection, IteratorsOfTwoCollectionsAreNeverEqual) {
    // Empty vectors may well share their null positions; only the container tells them apart.
    for (std::size_t count : {0u, 1u, 2u}) {
        CollectionRef a = MakeCollection(SampleRecords(count));
        CollectionRef b = MakeCollection(SampleRecords(count));
        // Both collections hold equal records in equal places, so a comparison by index or by
        // value would take these iterators for equal.
        EXPECT_FALSE(a->Begin()->Equals(*b->Begin())) << count;
        EXPECT_FALSE(a->End()->Equals(*b->End())) << count;
        EXPECT_TRUE(a->End()->Equals(*a->End())) << count;
    }
}

TEST(HierarchyCollection, IteratorsOfOneCollectionAreEqualAtOnePosition) {
    CollectionRef collection = MakeCollection(SampleRecords(2));
    IteratorHandle<ITamHierarchyData> it = collection->Begin();
    const IteratorHandle<ITamHierarchyData> end = collection->End();
    EXPECT_TRUE(it == collection->Begin());
    EXPECT_FALSE(it == end);
    EXPECT_EQ(it->Get(), it->GetConst());
    // GetContainer gives an untyped address. The expected pointer is converted to the interface
    // first, because in a class with several bases the address of one base can differ from that of
    // the whole object.
    EXPECT_EQ(
        it->GetContainer(),
        static_cast<const void*>(static_cast<ITamHierarchyDataConstCollection*>(collection.get())));
    // Two steps over two records lead to the position behind the last one, where there is no
    // record to read.
    it->Next();
    it->Next();
    EXPECT_TRUE(it == end);
}

TEST(HierarchyCollection, QueryInterfaceAnswersItsOwnInterfacesOnly) {
    CollectionRef collection = MakeCollection(SampleRecords(1));
    ITamHierarchyData* record = collection->Begin()->Get();
    struct Case {
        const char* what;
        IHmiUnknown* object;
        const UuidVar* iid;
        unsigned int result;
    };
    const Case cases[] = {
        {"collection, unknown", Interface(collection.get()), &IID_IHmiUnknown, HMI_S_OK},
        {"collection, own", Interface(collection.get()), &IID_ITamHierarchyDataConstCollection,
         HMI_S_OK},
        {"collection, traceable", Interface(collection.get()), &IID_ITraceable, HMI_S_OK},
        {"collection, record", Interface(collection.get()), &IID_ITamHierarchyData,
         HMI_E_NOINTERFACE},
        {"collection, other", Interface(collection.get()), &IID_IHmiProxy, HMI_E_NOINTERFACE},
        {"record, unknown", record, &IID_IHmiUnknown, HMI_S_OK},
        {"record, own", record, &IID_ITamHierarchyData, HMI_S_OK},
        {"record, traceable", record, &IID_ITraceable, HMI_S_OK},
        {"record, collection", record, &IID_ITamHierarchyDataConstCollection, HMI_E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // Starting from a non-null value makes a refused query that leaves the pointer untouched
        // fail the null check below.
        IHmiUnknown* out = reinterpret_cast<IHmiUnknown*>(&out);  // must be overwritten
        EXPECT_EQ(c.object->QueryInterface(*c.iid, &out), c.result) << c.what;
        if (c.result == HMI_S_OK) {
            ASSERT_NE(out, nullptr) << c.what;
            // Whether the collection or its record was asked, and for whichever interface, the new
            // reference lands on the collection: 1 + 1 = 2.
            EXPECT_EQ(References(*collection), 2) << c.what;
            out->Release();
        } else {
            EXPECT_EQ(out, nullptr) << c.what;
        }
        EXPECT_EQ(References(*collection), 1) << c.what;
        // The missing output pointer is reported even for an id that would be refused, and no
        // reference is taken, since nobody could release it.
        EXPECT_EQ(c.object->QueryInterface(*c.iid, nullptr), HMI_E_POINTER) << c.what;
        EXPECT_EQ(References(*collection), 1) << c.what;
    }
}

TEST(HierarchyCollection, TheInterfacesHandedOutAreTheRightOnes) {
    const RecordValues values = SampleRecord(1, "Plant");
    CollectionRef collection = MakeCollection({values});

    // A result code alone does not show that the pointer has the right type. Here each interface
    // is also called through the pointer handed out, which would go wrong if it referred to
    // another base.
    ITamHierarchyDataConstCollection* asCollection = nullptr;
    ASSERT_EQ(QueryInterfaceAs(Interface(collection.get()), IID_ITamHierarchyDataConstCollection,
                               &asCollection),
              HMI_S_OK);
    EXPECT_EQ(asCollection->GetCount(), 1u);
    asCollection->Release();

    ITamHierarchyData* record = nullptr;
    ASSERT_EQ(QueryInterfaceAs(collection->Begin()->Get(), IID_ITamHierarchyData, &record),
              HMI_S_OK);
    EXPECT_EQ(ReadValues(*record), values);
    record->Release();

    ITraceable* traceable = nullptr;
    ASSERT_EQ(QueryInterfaceAs(Interface(collection.get()), IID_ITraceable, &traceable), HMI_S_OK);
    TraceParameterStream stream(TV_NONE);
    EXPECT_EQ(traceable->Trace(stream), HMI_S_OK);
    EXPECT_EQ(stream.text(), "Number of Items: 1");
    traceable->Release();
    EXPECT_EQ(References(*collection), 1);
}

TEST(HierarchyIterator, CloneBuildsInABufferThatHoldsItAndAllocatesOtherwise) {
    CollectionRef collection = MakeCollection(SampleRecords(2));
    const IteratorHandle<ITamHierarchyData> begin = collection->Begin();
    // One reference from the collection pointer and one from begin; the counts in the loop are
    // measured from this 2.
    ASSERT_EQ(References(*collection), 2);

    // Clone constructs an object in these bytes, so they need the alignment of a pointer as well
    // as room for three.
    alignas(void*) unsigned char buffer[3 * sizeof(void*)];
    static_assert(sizeof buffer == 24 || sizeof(void*) != 8, "24 bytes on the 64-bit target");
    struct Case {
        void* buffer;
        std::size_t size;
        bool inPlace;
    };
    // An exact fit is used, one byte less is not, and a null buffer is not used even though the
    // size given with it would do.
    for (const Case& c : {Case{buffer, sizeof buffer, true}, Case{buffer, sizeof buffer - 1, false},
                          Case{nullptr, sizeof buffer, false}}) {
        ICollectionIterator<ITamHierarchyData>* copy = begin->Clone(c.buffer, c.size);
        ASSERT_NE(copy, nullptr);
        // An iterator built in the buffer starts at its first byte, so the address tells where the
        // copy lives.
        EXPECT_EQ(copy == static_cast<void*>(buffer), c.inPlace) << c.size;
        EXPECT_TRUE(copy->Equals(*begin));
        EXPECT_EQ(References(*collection), 3);
        // An object in the stack buffer may only be destroyed, while one from the heap must be
        // deleted. Both ways run the destructor, which gives its reference back.
        if (c.inPlace) {
            copy->~ICollectionIterator();
        } else {
            delete copy;
        }
        EXPECT_EQ(References(*collection), 2);
    }
}

TEST(HierarchyIterator, HandlesKeepTheirIteratorInPlaceAndCopyThroughClone) {
    CollectionRef collection = MakeCollection(SampleRecords(3));
    IteratorHandle<ITamHierarchyData> it = collection->Begin();
    EXPECT_TRUE(it.InPlace());
    it->Next();

    IteratorHandle<ITamHierarchyData> copy(it);
    EXPECT_TRUE(copy.InPlace());
    // Sharing one iterator would satisfy the equality check as well, but then a step through one
    // handle would move the other.
    EXPECT_NE(copy.Iterator(), it.Iterator());
    EXPECT_TRUE(copy == it);
    EXPECT_EQ(References(*collection), 3);

    // The copy walks on its own.
    copy->Next();
    EXPECT_FALSE(copy == it);

    // The handle starts with an iterator of its own, which the assignment has to release.
    // Otherwise the count below would be 5 instead of 4: collection, it, copy and assigned.
    IteratorHandle<ITamHierarchyData> assigned = collection->End();
    assigned = it;
    EXPECT_TRUE(assigned == it);
    EXPECT_EQ(References(*collection), 4);
    // Destroying the old iterator before cloning the source would fail here, because the two are
    // the same object.
    IteratorHandle<ITamHierarchyData>& self = assigned;
    assigned = self;  // keeps its iterator
    EXPECT_TRUE(assigned == it);
    EXPECT_EQ(References(*collection), 4);

    IteratorHandle<ITamHierarchyData> empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_FALSE(empty.InPlace());
    // Taking over an empty handle drops the iterator held so far, which lowers the count from 4 to
    // 3.
    assigned = empty;
    EXPECT_TRUE(assigned.Empty());
    EXPECT_FALSE(assigned.InPlace());
    EXPECT_EQ(References(*collection), 3);
}

// An iterator whose Clone always allocates, as one with an allocator of its own may do.
class HeapCloningIterator final : public ICollectionIterator<ITamHierarchyData> {
  public:
    // An iterator and its clones share the counter. Constructors add one and the destructor takes
    // one off, so what is left at the end shows a leak or a double destruction.
    explicit HeapCloningIterator(int* alive) : m_alive(alive) { ++*m_alive; }
    // Delegates so that copies are counted too; the implicit copy constructor would only copy the
    // pointer, and the count would fall below zero.
    HeapCloningIterator(const HeapCloningIterator& other) : HeapCloningIterator(other.m_alive) {}
    ~HeapCloningIterator() override { --*m_alive; }
    void Next() override {}
    ITamHierarchyData* Get() override { return nullptr; }
    ITamHierarchyData* GetConst() const override { return nullptr; }
    bool Equals(const ICollectionIterator& other) const override {
        return other.GetContainer() == GetContainer();
    }
    // The address of the counter stands for the container, so an iterator and its clones compare
    // equal.
    const void* GetContainer() const override { return m_alive; }
    // Ignores the offered buffer even when it is large enough. A handle therefore has to look at
    // the returned address, not at the size, to know whether to destroy or delete.
    ICollectionIterator* Clone(void* /*buffer*/, std::size_t /*size*/) const override {
        return new HeapCloningIterator(*this);
    }

  private:
    // Not owned: the counter must outlive every iterator that points to it.
    int* m_alive;
};

TEST(HierarchyIterator, AHandleDeletesAnIteratorThatCloneAllocated) {
    int alive = 0;
    {
        IteratorHandle<ITamHierarchyData> original;
        original.Emplace<HeapCloningIterator>(&alive);
        // Emplace constructs the iterator directly in the handle without asking Clone, so the
        // original is in place although its copies are not.
        EXPECT_TRUE(original.InPlace());
        IteratorHandle<ITamHierarchyData> copy(original);
        EXPECT_FALSE(copy.InPlace());
        EXPECT_TRUE(copy == original);
        IteratorHandle<ITamHierarchyData> assigned;
        assigned = copy;
        EXPECT_FALSE(assigned.InPlace());
        // One iterator each for original, copy and assigned.
        EXPECT_EQ(alive, 3);
        assigned.Reset();
        EXPECT_EQ(alive, 2);
    }
    // Leaving the block ends the last two handles: the original destroys its iterator in place,
    // and the copy deletes the one on the heap.
    EXPECT_EQ(alive, 0);
}

TEST(HierarchyCollection, ThreadsWalkAndCountOneCollectionAtOnce) {
    const std::vector<RecordValues> records = SampleRecords(8);
    CollectionRef collection = MakeCollection(records);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the counters need no lock.
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // The loop changes t, so it is captured by value. The others are captured by reference and
        // outlive the threads, which are joined below.
        threads.emplace_back([&collection, &records, &mismatches, t] {
            for (int round = 0; round < 200; ++round) {
                std::size_t index = 0;
                // The handles count on the collection too, next to the 4 * 200 * 8 = 6400 AddRef
                // and Release pairs on the records.
                IteratorHandle<ITamHierarchyData> it = collection->Begin();
                const IteratorHandle<ITamHierarchyData> end = collection->End();
                for (; it != end; it->Next(), ++index) {
                    ITamHierarchyData* record = it->Get();
                    record->AddRef();
                    if (!(ReadValues(*record) == records[index])) {
                        ++mismatches[t];
                    }
                    record->Release();
                }
            }
        });
    }
    // The join must come before mismatches is read; it also makes the writes of the threads
    // visible here.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // An increment or decrement lost between threads would leave a count other than 1.
    EXPECT_EQ(References(*collection), 1);
}

}  // namespace
}  // namespace Hmi
