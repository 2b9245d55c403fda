// The reports of failed RPC results and of answers nothing waits for.
#include <gtest/gtest.h>

#include <string>

#include "hierarchy/tam_hierarchy_methods.h"
#include "hmi/result_codes.h"
#include "hmi/time_var.h"
#include "hmi/trace_control.h"
#include "support/trace_capture.h"
#include "tests/module/proxy_fixture.h"
#include "tracing/call_description.h"

using namespace Hmi;
using namespace Hmi::Testing;

namespace {

// Calls the proxy's report functions directly, on a proxy that is created but not activated, so no
// RPC thread takes part and each trace record comes from the call under test.
class ErrorReports : public ::testing::Test {
  protected:
    ErrorReports() {
        // Level 5 is the highest level any report here is written at, so none is filtered out
        // unless a test lowers it.
        Tracing::SetModuleTrace("ITamHierarchy", 5, {"Activation"});
        address.ServiceId = UuidVar("08D0E730-93A9-4487-BFAF-59AF4767A73E");
        address.TargetSystemId = 4;
        address.ContextId = 9;
        // The expected texts for an unavailable service name the id that the proxy itself reports,
        // so it is read from there and not from address.
        created.proxy()->GetProxyServiceId(serviceId);
    }

    TraceCapture capture;
    CreatedProxy created{"P"};
    RpcAddress address;
    UuidVar serviceId;
};

}  // namespace

TEST_F(ErrorReports, EachKnownResultIsExplainedAtItsLevel) {
    const std::string shortDescription = FormatShortCallDescription(address).c_str();
    const std::string service = serviceId.toString().c_str();
    // One row per explained code. The codes for a service that is not available and one that is
    // not registered share a single wording.
    struct Case {
        unsigned int code;
        std::uint32_t level;
        std::string text;
    } cases[] = {
        {HMI_E_DUMMY_REDU_ANSWER, 5,
         "ORTAProxy P: Dummy passive redundant reply (DUMMY_REDU_ANSWER)"},
        {HMI_E_SERVICE_NOT_AVAILABLE, 3,
         "ORTAProxy P: Requested service struct Hmi::ITamHierarchy - " + service +
             " is not available. " + shortDescription},
        {HMI_E_SERVICE_NOT_REGISTERED, 3,
         "ORTAProxy P: Requested service struct Hmi::ITamHierarchy - " + service +
             " is not available. " + shortDescription},
        {HMI_E_DISTMAN_NOT_RUNNING, 3,
         "ORTAProxy P: DistMan not running, cannot access remote system 4. struct "
         "Hmi::ITamHierarchy " +
             shortDescription},
        {HMI_E_SYSTEM_NOT_AVAILABLE, 3,
         "ORTAProxy P: Remote system 4 not available. struct Hmi::ITamHierarchy " +
             shortDescription},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so the size of 1 below means one record for this code alone.
        capture.clear();
        const auto result = static_cast<std::int32_t>(c.code);
        EXPECT_EQ(created.proxy()->HandleRpcError(address, kHierarchyReadMethod, result), result);
        // An assertion, because the failure message of the next check reads texts()[0], which
        // needs at least one record.
        ASSERT_EQ(capture.size(), 1u) << std::hex << c.code;
        EXPECT_EQ(capture.countAt("ITamHierarchy", c.level, c.text), 1u) << capture.texts()[0];
    }
}

TEST_F(ErrorReports, OtherResultsAreReturnedWithoutAWord) {
    for (unsigned int code :
         {0u, 1u, 0x7FFFFFFFu, 0x80000006u, 0x8100602Bu, HMI_E_REQUEST_CANCELLED}) {
        // The codes are unsigned while results are signed 32-bit values; the cast keeps the bits,
        // so 0x80000006 becomes -2147483642. The list holds zero, positive and negative results.
        const auto result = static_cast<std::int32_t>(code);
        EXPECT_EQ(created.proxy()->HandleRpcError(address, kHierarchyReadMethod, result), result);
    }
    // Nothing is cleared inside the loop, so this one check covers all six codes.
    EXPECT_TRUE(capture.empty());
}

TEST_F(ErrorReports, ResultsAreNotWrittenBelowTheirLevel) {
    // Level 2 lies below both reports tried here: 3 for the unavailable system and 5 for the
    // redundant reply.
    Tracing::SetModuleTrace("ITamHierarchy", 2, {});
    created.proxy()->HandleRpcError(address, kHierarchyReadMethod,
                                    static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE));
    created.proxy()->HandleRpcError(address, kHierarchyReadMethod,
                                    static_cast<std::int32_t>(HMI_E_DUMMY_REDU_ANSWER));
    EXPECT_TRUE(capture.empty());
}

TEST_F(ErrorReports, MissingObjectsAreReportedByOperationType) {
    const std::string description = FormatCallDescription(address).c_str();
    const std::string requestMissing =
        "ORTAProxy P: Invalid RPC callback. Couldn't find appropriate request for context 9, "
        "method 257 !";
    // The operation type chooses the wording and isRequest only part of it: type 4 speaks of a
    // subscription although isRequest is true. For type 1 the result matters too, since an aborted
    // request is reported at level 4 instead of 2. Types 0 and 9 end in the "Unexpected Operation"
    // text.
    struct Case {
        bool isRequest;
        std::uint32_t operationType;
        std::int32_t result;
        std::uint32_t level;
        std::string text;
    } cases[] = {
        {true, 1, 0, 2, requestMissing},
        {true, 1, static_cast<std::int32_t>(IHmiRequest_ABORTED), 4,
         "ORTAProxy P: Unexpected RPC callback signals IHmiRequest_ABORTED. Couldn't find request "
         "for context 9, "
         "method 257 !"},
        {true, 2, 0, 2, requestMissing},
        {true, 4, 0, 2,
         "ORTAProxy P: Invalid RPC callback. Couldn't find appropriate subscription for context 9, "
         "method 257 !"},
        {false, 6, 0, 2,
         "ORTAProxy P: Invalid RPC indication. Couldn't find appropriate subscription for context "
         "9, method 257 !"},
        {true, 0, 0, 2, "ORTAProxy P: Unexpected Operation 0 for request " + description},
        {false, 0, 0, 2, "ORTAProxy P: Unexpected Operation 0 for subscription " + description},
        {false, 9, 0, 2, "ORTAProxy P: Unexpected Operation 9 for subscription " + description},
    };
    for (const Case& c : cases) {
        capture.clear();
        created.proxy()->HandleProxyObjectNotFound(c.isRequest, address, c.operationType,
                                                   kHierarchyReadMethod, c.result);
        // Two records per call: the entry line at index 0, then the report itself at index 1,
        // which the failure message below reads.
        ASSERT_EQ(capture.size(), 2u) << c.text;
        // The entry line follows isRequest alone, so the row with type 4 reads "Operation:4
        // request, " even though its report names a subscription.
        const std::string entry = std::string("ORTAProxy P: HandleProxyObjectNotFound Operation:") +
                                  std::to_string(c.operationType) +
                                  (c.isRequest ? " request, " : " subscription, ") + description;
        EXPECT_EQ(capture.texts()[0], entry);
        EXPECT_EQ(capture.countAt("ITamHierarchy", c.level, c.text), 1u) << capture.texts()[1];
    }
}

TEST_F(ErrorReports, ARepeatedWriteIsOnlyANote) {
    // The set request time is what makes this a repeated write: type 2 without it gave the level 2
    // report in the test above.
    address.Rqt = TimeVar::now();
    // A success and a failure are both tried, because the note must not depend on the result.
    for (std::int32_t result : {0, static_cast<std::int32_t>(HMI_E_SYSTEM_NOT_AVAILABLE)}) {
        capture.clear();
        created.proxy()->HandleProxyObjectNotFound(true, address, 2, kHierarchyReadMethod, result);
        EXPECT_EQ(
            capture.countAt(
                "ITamHierarchy", 5,
                "ORTAProxy P: For deja-vu write couldn't find appropriate request for context 9, "
                "method 257. Must have been processed already."),
            1u);
        EXPECT_EQ(capture.countAt("ITamHierarchy", 2), 0u);
    }
    // The note is written at 5, so level 4 hides it. With no flags set either, the entry line is
    // absent too and the capture stays empty.
    Tracing::SetModuleTrace("ITamHierarchy", 4, {});
    capture.clear();
    created.proxy()->HandleProxyObjectNotFound(true, address, 2, kHierarchyReadMethod, 0);
    EXPECT_TRUE(capture.empty());
}
