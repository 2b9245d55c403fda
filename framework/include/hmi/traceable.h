// ITraceable: an object that writes itself into a call trace.
#pragma once

#include "hmi/unknown.h"

namespace Hmi {

class TraceParameterStream;

class ITraceable : public IHmiUnknown {
  public:
    virtual unsigned int Trace(TraceParameterStream& stream) = 0;  // 4
};

}  // namespace Hmi
