// The proxy's settings, read once when it is created.
#include <gtest/gtest.h>

#include <string>

#include "hmi/proxy_interface.h"
#include "hmi/result_codes.h"
#include "hmi/trace_control.h"
#include "module/module_ids.h"
#include "support/table_configuration_reader.h"
#include "support/trace_capture.h"
#include "tests/module/proxy_fixture.h"

using namespace Hmi;
using Hmi::Testing::CreatedProxy;
using Hmi::Testing::TableConfigurationReader;
using Hmi::Testing::TraceCapture;

namespace {

// The P in this text is the instance name, so the search at the end of a case finds the warning
// only for a proxy created as "P".
constexpr const char* kUnknownModel =
    "ORTAProxy P: Unknown threading model value. Fallback to STA.";

class ProxySettings : public ::testing::Test {
  protected:
    // The members are constructed before this body runs, so the capture is already listening when
    // the module is switched to level 3.
    ProxySettings() {
        // Warnings of the proxies created in these tests are written.
        Tracing::SetModuleTrace("ITamHierarchy", 3, {});
    }
    // The reader is reference counted, so the fixture gives its reference back with Release
    // instead of deleting it. The CreatedProxy locals of a test body are gone before this runs.
    ~ProxySettings() override { settings->Release(); }

    TraceCapture capture;
    TableConfigurationReader* settings = new TableConfigurationReader();
};

}  // namespace

// Two proxies are built from the same empty table. The service id is a fixed default, while the
// proxy id is made anew for each proxy, which is why the two proxy ids must differ.
TEST_F(ProxySettings, WithoutSettingsTheDefaultsApply) {
    CreatedProxy created("P", settings);
    CreatedProxy other("P", settings);
    ASSERT_EQ(created.result(), HMI_S_OK);
    TamHierarchyProxy* proxy = created.proxy();
    UuidVar serviceId;
    UuidVar proxyId;
    UuidVar otherProxyId;
    proxy->GetProxyServiceId(serviceId);
    proxy->GetProxyId(proxyId);
    other.proxy()->GetProxyId(otherProxyId);
    EXPECT_EQ(serviceId.toString(), CharString("08D0E730-93A9-4487-BFAF-59AF4767A73E"));
    EXPECT_TRUE(proxyId.isTrue());
    EXPECT_NE(proxyId, otherProxyId);
    EXPECT_EQ(proxy->GetThreadingModel(), TMD_STA);
    EXPECT_EQ(proxy->GetMinThreads(), 0);
    // The default maximum belongs to the model: it is 1 for STA, while the table of model words
    // below expects 0 for MTA and MTAPLUS.
    EXPECT_EQ(proxy->GetMaxThreads(), 1);
    EXPECT_TRUE(proxy->IsTraceInstalled());
    // Level 3 is on, so an empty capture shows that a missing setting is normal and not worth a
    // warning.
    EXPECT_TRUE(capture.empty());
}

// Pins the number, order and section of the reads made while the proxy is created. Reading one
// more setting, or the same ones in another order, means changing the key list here.
TEST_F(ProxySettings, EverySettingIsReadInTheSectionOfTheInstanceName) {
    CreatedProxy created("HierarchyProxy", settings);
    const auto reads = settings->reads();
    // This has to stop the test on a mismatch, because the loop below uses the number of reads as
    // an index into the five keys.
    ASSERT_EQ(reads.size(), 5u);
    const char* keys[] = {"ProxyServiceId", "ProxyInstanceId", "ThreadingModel", "MinThreads",
                          "MaxThreads"};
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].section, "HierarchyProxy");
        EXPECT_EQ(reads[i].key, keys[i]);
    }
}

// Model words are compared without regard to case. A word that is not known, such as "MTA+", does
// not fail the creation: the proxy takes STA with a maximum of 1 and writes one warning.
TEST_F(ProxySettings, ThreadingModelWordsInAnyCase) {
    struct Case {
        const char* text;
        ThreadingModel model;
        int maxThreads;  // the default maximum follows the model
        bool warns;
    } cases[] = {{"STA", TMD_STA, 1, false},
                 {"sta", TMD_STA, 1, false},
                 {"MTA", TMD_MTA, 0, false},
                 {"Mta", TMD_MTA, 0, false},
                 {"mtaplus", TMD_MTAPLUS, 0, false},
                 {"MTAPLUS", TMD_MTAPLUS, 0, false},
                 {"", TMD_STA, 1, false},
                 {"MTA+", TMD_STA, 1, true},
                 {"free", TMD_STA, 1, true}};
    for (const Case& c : cases) {
        // Without this, the warning of the "MTA+" case would still be in the capture and the
        // "free" case would count two instead of one.
        capture.clear();
        // The text must be in the table before the proxy is created, since the proxy reads its
        // settings at that moment.
        settings->setText("P", "ThreadingModel", c.text);
        CreatedProxy created("P", settings);
        EXPECT_EQ(created.proxy()->GetThreadingModel(), c.model) << c.text;
        EXPECT_EQ(created.proxy()->GetMinThreads(), 0) << c.text;
        EXPECT_EQ(created.proxy()->GetMaxThreads(), c.maxThreads) << c.text;
        EXPECT_EQ(capture.countAt("ITamHierarchy", 3, kUnknownModel), c.warns ? 1u : 0u) << c.text;
    }
}

// A negative limit becomes 0, and a maximum below the minimum is raised to the minimum. So 4/2
// gives 4/4 and not 2/2, -3/5 gives 0/5, and -3/-7 gives 0/0.
TEST_F(ProxySettings, ThreadLimitsAreClamped) {
    struct Case {
        int minThreads;
        int maxThreads;
        int expectedMin;
        int expectedMax;
    } cases[] = {{4, 2, 4, 4}, {-3, 5, 0, 5}, {-3, -7, 0, 0}, {2, 8, 2, 8}, {0, 0, 0, 0}};
    settings->setText("P", "ThreadingModel", "MTA");
    for (const Case& c : cases) {
        settings->setInteger("P", "MinThreads", c.minThreads);
        settings->setInteger("P", "MaxThreads", c.maxThreads);
        CreatedProxy created("P", settings);
        EXPECT_EQ(created.proxy()->GetMinThreads(), c.expectedMin)
            << c.minThreads << "/" << c.maxThreads;
        EXPECT_EQ(created.proxy()->GetMaxThreads(), c.expectedMax)
            << c.minThreads << "/" << c.maxThreads;
    }
}

// Ids given in the settings replace both defaults, the fixed service id and the generated proxy
// id.
TEST_F(ProxySettings, IdsFromTheSettings) {
    const char* service = "11111111-2222-3333-4444-555555555555";
    const char* instance = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
    settings->setText("P", "ProxyServiceId", service);
    settings->setText("P", "ProxyInstanceId", instance);
    CreatedProxy created("P", settings);
    UuidVar serviceId;
    UuidVar proxyId;
    created.proxy()->GetProxyServiceId(serviceId);
    created.proxy()->GetProxyId(proxyId);
    EXPECT_EQ(serviceId, UuidVar(service));
    EXPECT_EQ(proxyId, UuidVar(instance));
}

// The two ids fall back differently. The service id has a known default to compare with, but the
// proxy id is generated, so the test can check merely that there is one.
TEST_F(ProxySettings, TextsThatNameNoIdFallBackToTheDefaults) {
    settings->setText("P", "ProxyServiceId", "not an id");
    settings->setText("P", "ProxyInstanceId", "");
    CreatedProxy created("P", settings);
    UuidVar serviceId;
    UuidVar proxyId;
    created.proxy()->GetProxyServiceId(serviceId);
    created.proxy()->GetProxyId(proxyId);
    EXPECT_EQ(serviceId, CLSID_TamRuntimeService);
    EXPECT_TRUE(proxyId.isTrue());
}

// Usable texts are entered before the failures are forced, so the defaults seen below come from
// the failed reads and not from missing entries.
TEST_F(ProxySettings, FailedReadsFallBackToTheDefaults) {
    settings->setText("P", "ThreadingModel", "MTA");
    settings->forceFailure("P", "ThreadingModel", HMI_E_NOT_FOUND);
    settings->setText("P", "ProxyServiceId", "11111111-2222-3333-4444-555555555555");
    settings->forceFailure("P", "ProxyServiceId", HMI_E_NOT_FOUND);
    CreatedProxy created("P", settings);
    UuidVar serviceId;
    created.proxy()->GetProxyServiceId(serviceId);
    EXPECT_EQ(serviceId, CLSID_TamRuntimeService);
    EXPECT_EQ(created.proxy()->GetThreadingModel(), TMD_STA);
    // The maximum follows the model that was finally chosen. Had MTA been taken over, it would be
    // 0.
    EXPECT_EQ(created.proxy()->GetMaxThreads(), 1);
}

// The service id is fixed once the proxy exists. A later call returns HMI_S_OK whether the id is
// the same or another, so a caller learns from the warning, or by reading the id back, that
// nothing was changed.
TEST_F(ProxySettings, SetProxyServiceIdKeepsTheIdAndSaysWhy) {
    CreatedProxy created("P", settings);
    IHmiProxy* proxy = created.proxy();
    UuidVar current;
    proxy->GetProxyServiceId(current);
    EXPECT_EQ(proxy->SetProxyServiceId(current), HMI_S_OK);
    EXPECT_EQ(proxy->SetProxyServiceId(UuidVar(Uuid::createUuid())), HMI_S_OK);
    UuidVar after;
    proxy->GetProxyServiceId(after);
    EXPECT_EQ(after, current);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 3,
                              "ORTAProxy P: SetProxyServiceId with Id already set - same Id"),
              1u);
    EXPECT_EQ(capture.countAt("ITamHierarchy", 3,
                              "ORTAProxy P: SetProxyServiceId with Id already set - different Id"),
              1u);
}
