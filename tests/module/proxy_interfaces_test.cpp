// The proxy object: its interfaces, their query order and the reference count behind them.
#include <gtest/gtest.h>

#include "hierarchy/tam_hierarchy.h"
#include "hmi/component.h"
#include "hmi/interface_ids.h"
#include "hmi/proxy_interface.h"
#include "hmi/proxy_trace_settings.h"
#include "hmi/result_codes.h"
#include "hmi/rpc.h"
#include "hmi/secondary_factory.h"
#include "module/module_ids.h"
#include "tests/module/proxy_fixture.h"

using namespace Hmi;
using Hmi::Testing::CreatedProxy;

namespace {

// An interface id with a function giving the pointer expected for it. It is a function because
// each base may sit at its own offset in the object, so the cast has to be made on the real proxy.
struct InterfaceCase {
    const char* name;
    const UuidVar* iid;
    IHmiUnknown* (*expected)(TamHierarchyProxy*);
};

// IHmiUnknown is a base of each interface listed, so a direct cast from the proxy would be
// ambiguous. Going through IHmiComponent names the one that stands for the object, which is why
// the first two rows expect the same address.
const InterfaceCase kInterfaces[] = {
    {"IHmiUnknown", &IID_IHmiUnknown,
     [](TamHierarchyProxy* p) -> IHmiUnknown* { return static_cast<IHmiComponent*>(p); }},
    {"IHmiComponent", &IID_IHmiComponent,
     [](TamHierarchyProxy* p) -> IHmiUnknown* { return static_cast<IHmiComponent*>(p); }},
    {"ITamHierarchy", &IID_ITamHierarchy,
     [](TamHierarchyProxy* p) -> IHmiUnknown* { return static_cast<ITamHierarchy*>(p); }},
    {"IHmiProxy", &IID_IHmiProxy,
     [](TamHierarchyProxy* p) -> IHmiUnknown* { return static_cast<IHmiProxy*>(p); }},
    {"IRpcTargetCallback", &IID_IRpcTargetCallback,
     [](TamHierarchyProxy* p) -> IHmiUnknown* { return static_cast<IRpcTargetCallback*>(p); }},
    {"IEventCallback", &IID_IEventCallback,
     [](TamHierarchyProxy* p) -> IHmiUnknown* { return static_cast<IEventCallback*>(p); }},
};

}  // namespace

TEST(ProxyInterfaces, EachKnownIdHandsOutItsInterfaceWithOneReference) {
    CreatedProxy created("P");
    ASSERT_EQ(created.result(), HMI_S_OK);
    TamHierarchyProxy* proxy = created.proxy();
    // Creation leaves one reference, so start is 1. Each query raises the count to 2 and the
    // Release through the returned pointer reports 1 again, so every row begins from the same
    // count.
    const int start = proxy->RefCount();
    EXPECT_EQ(start, 1);
    for (const InterfaceCase& c : kInterfaces) {
        IHmiUnknown* out = nullptr;
        ASSERT_EQ(created.unknown()->QueryInterface(*c.iid, &out), HMI_S_OK) << c.name;
        EXPECT_EQ(out, c.expected(proxy)) << c.name;
        EXPECT_EQ(proxy->RefCount(), start + 1) << c.name;
        // Every interface's Release acts on the one count of the object.
        EXPECT_EQ(out->Release(), start) << c.name;
    }
    EXPECT_EQ(proxy->RefCount(), start);
}

TEST(ProxyInterfaces, RefusedIdsStoreNullAndAddNoReference) {
    CreatedProxy created("P");
    TamHierarchyProxy* proxy = created.proxy();
    const int start = proxy->RefCount();
    // ISecondaryFactory is refused even though the class converts to it in C++. The last entry is
    // the proxy's own class id, which names no interface.
    const UuidVar* refused[] = {&IID_ISecondaryFactory, &IID_IRegisterTarget,
                                &IID_ITamHierarchyData, &CLSID_TamHierarchyProxy};
    for (const UuidVar* iid : refused) {
        // Starts as a valid pointer, so finding null afterwards shows that the refusal wrote it. A
        // caller that ignores the result is then not left with a pointer it holds no reference
        // for.
        IHmiUnknown* out = created.unknown();
        EXPECT_EQ(created.unknown()->QueryInterface(*iid, &out), HMI_E_NOINTERFACE)
            << iid->toString().c_str();
        EXPECT_EQ(out, nullptr);
    }
    // The id is a known one, so the error comes from the null out pointer alone.
    EXPECT_EQ(created.unknown()->QueryInterface(IID_IHmiProxy, nullptr), HMI_E_POINTER);
    EXPECT_EQ(proxy->RefCount(), start);
}

TEST(ProxyInterfaces, QueriesThroughSecondaryInterfacesAnswerTheSame) {
    CreatedProxy created("P");
    IHmiUnknown* viaProxy = nullptr;
    ASSERT_EQ(created.unknown()->QueryInterface(IID_IHmiProxy, &viaProxy), HMI_S_OK);
    IHmiUnknown* unknownAgain = nullptr;
    ASSERT_EQ(viaProxy->QueryInterface(IID_IHmiUnknown, &unknownAgain), HMI_S_OK);
    // Callers tell whether two interfaces belong to one object by comparing their IHmiUnknown
    // pointers, so the way through IHmiProxy must lead to the address Create returned.
    EXPECT_EQ(unknownAgain, created.unknown());
    unknownAgain->Release();
    viaProxy->Release();
    EXPECT_EQ(created.proxy()->RefCount(), 1);
}

TEST(ProxyInterfaces, CreateObjectCreatesNothing) {
    CreatedProxy created("P");
    // Reached by C++ conversion, because QueryInterface doesn't hand this interface out.
    ISecondaryFactory* factory = created.proxy();
    // The same default id gives HMI_E_POINTER without an out pointer and HMI_E_NOINTERFACE with
    // one, so the pointer is checked first.
    EXPECT_EQ(factory->CreateObject(UuidVar(), nullptr), HMI_E_POINTER);
    IHmiUnknown* out = created.unknown();
    EXPECT_EQ(factory->CreateObject(UuidVar(), &out), HMI_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(created.proxy()->IsSecondaryFactory());
}

TEST(ProxyInterfaces, GettersCopyTheIdsAndNameTheProxy) {
    CreatedProxy created("HierarchyProxy");
    IHmiProxy* proxy = created.proxy();
    UuidVar serviceId;
    UuidVar proxyId;
    EXPECT_EQ(proxy->GetProxyServiceId(serviceId), HMI_S_OK);
    EXPECT_EQ(proxy->GetProxyId(proxyId), HMI_S_OK);
    EXPECT_EQ(serviceId, CLSID_TamRuntimeService);
    // No particular proxy id is expected, only that one is set; the service id above must equal a
    // fixed constant.
    EXPECT_TRUE(proxyId.isTrue());
    EXPECT_EQ(*proxy->GetProxyName(), CharString("HierarchyProxy"));
    ASSERT_NE(proxy->GetTraceSettings(), nullptr);
    EXPECT_EQ(proxy->GetTraceSettings()->name, CharString("HierarchyProxy"));
    // The engine is a member of the trace settings, so this pointer is good only as long as they
    // are.
    EXPECT_EQ(proxy->GetTraceEngine(), &proxy->GetTraceSettings()->engine);
    EXPECT_EQ(created.proxy()->GetServiceClassId(), CLSID_TamRuntimeService);
}

TEST(ProxyInterfaces, ContextIdsFollowOneModuleWideSequence) {
    CreatedProxy first("A");
    CreatedProxy second("B");
    IHmiProxy* a = first.proxy();
    IHmiProxy* b = second.proxy();
    // Other tests in this process may have drawn ids already, so the test counts from whatever
    // comes first: if A gets 7, B must get 8 and A then 9.
    const unsigned int start = a->NewContextId();
    EXPECT_EQ(b->NewContextId(), start + 1);
    EXPECT_EQ(a->NewContextId(), start + 2);
}

TEST(ProxyInterfaces, CreateRefusesNullOutPointerBeforeTheClassId) {
    // Both the class id and the out pointer are unusable here, so the result tells which is
    // checked first.
    EXPECT_EQ(Create(UuidVar("00000000-0000-0000-0000-000000000001").value(), CharString("P"),
                     CharString(""), nullptr, nullptr),
              HMI_E_POINTER);
    // The made-up address is only compared, not dereferenced. It must survive the call: for a
    // refused class Create leaves the out pointer as it was, while QueryInterface and CreateObject
    // store null when they refuse.
    IHmiUnknown* sentinel = reinterpret_cast<IHmiUnknown*>(0x1234);
    IHmiUnknown* out = sentinel;
    EXPECT_EQ(
        Create(CLSID_TamRuntimeService.value(), CharString("P"), CharString(""), nullptr, &out),
        HMI_E_CLASS_NOT_AVAILABLE);
    EXPECT_EQ(out, sentinel);
}
