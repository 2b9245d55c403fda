// Result codes: unsigned 32-bit, the high bit marks a failure, 0 is success.
#pragma once

namespace Hmi {

constexpr unsigned int HMI_S_OK = 0;
constexpr unsigned int HMI_E_POINTER = 0x80000006u;        // null out-pointer
constexpr unsigned int HMI_E_NOINTERFACE = 0x80000009u;    // interface not supported
constexpr unsigned int HMI_E_WRONG_STATE = 0x8000000Au;    // not activated; nothing to abort
constexpr unsigned int IHmiRequest_ABORTED = 0x8000000Eu;  // the request has been aborted
constexpr unsigned int HMI_E_CLASS_NOT_AVAILABLE = 0x8020800Fu;
constexpr unsigned int HMI_E_ADDRESS_PRECONDITION = 0x80409004u;
constexpr unsigned int HMI_E_PRECONDITION = 0x8040900Bu;
constexpr unsigned int HMI_E_REQUEST_EXISTS = 0x8040900Cu;
constexpr unsigned int HMI_E_REQUEST_CANCELLED = 0x8040900Eu;
constexpr unsigned int HMI_E_NO_SYSTEM = 0x80409014u;
constexpr unsigned int HMI_E_NOT_FOUND = 0x8040901Cu;
constexpr unsigned int HMI_E_STORE_FAILED = 0x8040901Du;
constexpr unsigned int HMI_E_SERVICE_KEY_NOT_FOUND = 0x8050901Cu;
constexpr unsigned int HMI_E_PARAMETER = 0x8060900Bu;
constexpr unsigned int HMI_E_HIERARCHY_READ = 0x80465068u;
constexpr unsigned int HMI_E_DUMMY_REDU_ANSWER = 0x8100602Au;
constexpr unsigned int HMI_E_SERVICE_NOT_AVAILABLE = 0x81006164u;
constexpr unsigned int HMI_E_DISTMAN_NOT_RUNNING = 0x81006165u;
constexpr unsigned int HMI_E_SYSTEM_NOT_AVAILABLE = 0x81006166u;
constexpr unsigned int HMI_E_SERVICE_NOT_REGISTERED = 0x81006167u;

// The reply bit that a service sets on the method number of its answers.
constexpr unsigned int HMI_REPLY_BIT = 0x80000000u;

constexpr bool HmiFailed(unsigned int result) noexcept {
    return (result & 0x80000000u) != 0;
}
constexpr bool HmiSucceeded(unsigned int result) noexcept {
    return !HmiFailed(result);
}

}  // namespace Hmi
