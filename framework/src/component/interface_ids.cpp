/*
 * Defines the ids by which components ask for interfaces, each parsed from its text during static
 * initialization. A malformed text gives the null id without an error, so two such ids would
 * compare equal. Static initializers in other source files must not use these objects, since the
 * order across files is not fixed.
 */
#include "hmi/interface_ids.h"

namespace Hmi {

// Fixed for good: components built against earlier versions compare against these texts.
const UuidVar IID_IHmiUnknown("067A9196-04ED-488B-AD44-3FB88D72539C");
const UuidVar IID_IHmiComponent("9273FB4C-BFE7-44FF-A299-6BC6D7F7FDEA");
const UuidVar IID_IHmiProxy("DD0F7C53-AD05-4882-880C-9802235848A2");
const UuidVar IID_IRpcTargetCallback("AD45ADDE-2953-4C56-AA46-87B77EC4D0CC");
const UuidVar IID_IEventCallback("465AE928-17A4-4F37-A7A6-7FFB9F3E40C1");
const UuidVar IID_ISecondaryFactory("49D0560E-77BC-4B83-9373-2ED788A84E5A");
const UuidVar IID_IRegisterTarget("3E9FCC53-0756-4F36-93CC-D0AB36E646A3");
const UuidVar IID_ITraceable("A28FD12E-4A88-4554-B2AC-A364B07A9FE7");
const UuidVar IID_IHmiRuntimeInfo("7FFD6784-3CA5-46F0-9E35-66C3D6E0E0D7");
const UuidVar IID_IRpcCall("3E8A25C0-E5B4-42C5-A5A8-E42A0A183BA1");
const UuidVar IID_IHmiRequest("9C61060F-F89B-493F-9C5F-B64678E001A8");
const UuidVar IID_ICallContext("EB3A79EA-BEF9-459C-BAE2-9EEDE0926A9B");
const UuidVar IID_IConfigurationReader("8FD5C82E-B67A-47B9-906F-CEDACC3A22F9");

}  // namespace Hmi
