/*
 * Turns a result code into readable text by looking it up in a constant table. getDescription asks
 * Find for the entry and then picks one of three forms: number only, name only, or name, number
 * and meaning. Nothing here changes after compilation, so calls need no order or lock.
 */
#include "hmi/error_text.h"

#include "hmi/result_codes.h"

namespace Hmi {

namespace {

// Both texts are literals that live as long as the program, so entries own nothing.
struct KnownCode {
    unsigned int code;
    const char* name;
    const char* meaning;
};

// A code missing here is still described, but only by its number. The name is a separate literal
// and must be kept equal to the constant beside it.
constexpr KnownCode kKnownCodes[] = {
    {HMI_S_OK, "HMI_S_OK", "success"},
    {HMI_E_POINTER, "HMI_E_POINTER", "null out-pointer"},
    {HMI_E_NOINTERFACE, "HMI_E_NOINTERFACE", "interface not supported, nothing created"},
    {HMI_E_WRONG_STATE, "HMI_E_WRONG_STATE",
     "wrong state: not activated, or nothing left to abort"},
    {IHmiRequest_ABORTED, "IHmiRequest_ABORTED", "the request has been aborted"},
    {HMI_E_CLASS_NOT_AVAILABLE, "HMI_E_CLASS_NOT_AVAILABLE", "class id not served by this module"},
    {HMI_E_ADDRESS_PRECONDITION, "HMI_E_ADDRESS_PRECONDITION",
     "a precondition on the RPC address failed"},
    {HMI_E_PRECONDITION, "HMI_E_PRECONDITION", "precondition failed"},
    {HMI_E_REQUEST_EXISTS, "HMI_E_REQUEST_EXISTS",
     "a request with this context id is registered already"},
    {HMI_E_REQUEST_CANCELLED, "HMI_E_REQUEST_CANCELLED", "the request was cancelled as a whole"},
    {HMI_E_NO_SYSTEM, "HMI_E_NO_SYSTEM", "the request has no system to send to"},
    {HMI_E_NOT_FOUND, "HMI_E_NOT_FOUND", "entry not found on the proxy side"},
    {HMI_E_STORE_FAILED, "HMI_E_STORE_FAILED",
     "storing a sub-request or the call-context map failed"},
    {HMI_E_SERVICE_KEY_NOT_FOUND, "HMI_E_SERVICE_KEY_NOT_FOUND",
     "call-context key not found on the service side"},
    {HMI_E_PARAMETER, "HMI_E_PARAMETER", "writing or reading a typed parameter failed"},
    {HMI_E_HIERARCHY_READ, "HMI_E_HIERARCHY_READ",
     "initializing or executing the hierarchy read failed"},
    {HMI_E_DUMMY_REDU_ANSWER, "HMI_E_DUMMY_REDU_ANSWER",
     "dummy answer of a passive redundant partner"},
    {HMI_E_SERVICE_NOT_AVAILABLE, "HMI_E_SERVICE_NOT_AVAILABLE", "requested service not available"},
    {HMI_E_DISTMAN_NOT_RUNNING, "HMI_E_DISTMAN_NOT_RUNNING",
     "distribution manager not running, the remote system cannot be accessed"},
    {HMI_E_SYSTEM_NOT_AVAILABLE, "HMI_E_SYSTEM_NOT_AVAILABLE", "remote system not available"},
    {HMI_E_SERVICE_NOT_REGISTERED, "HMI_E_SERVICE_NOT_REGISTERED",
     "requested service not available (not registered)"},
};

// Searches from the top, so if two entries had the same value the first would win. The result
// points into the static table and must not be freed; null means the code is not listed.
const KnownCode* Find(unsigned int code) noexcept {
    for (const KnownCode& known : kKnownCodes) {
        if (known.code == code) {
            return &known;
        }
    }
    return nullptr;
}

}  // namespace

// With full off, HMI_E_POINTER gives just its name; with it on, the number and "null out-pointer"
// follow.
CharString ErrorText::getDescription(unsigned int code, bool full) {
    CharString text;
    const KnownCode* known = Find(code);
    if (known == nullptr) {
        // Padded to eight digits, so an unlisted code 31 reads 0x0000001F; full makes no
        // difference here.
        text.format("0x%08X", code);
    } else if (full) {
        text.format("%s (0x%08X): %s", known->name, code, known->meaning);
    } else {
        text = known->name;
    }
    return text;
}

}  // namespace Hmi
