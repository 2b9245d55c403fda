// Readable names of result codes.
#pragma once

#include "hmi/char_string.h"
#include "hmi/platform.h"

namespace Hmi {

class HMI_FRAMEWORK_API ErrorText {
  public:
    // The short name of a known code ("HMI_S_OK", "IHmiRequest_ABORTED", ...) or its hexadecimal
    // text ("0x8000ABCD"). With `full`: "NAME (0x........): what it means".
    static CharString getDescription(unsigned int code, bool full = false);
};

}  // namespace Hmi
