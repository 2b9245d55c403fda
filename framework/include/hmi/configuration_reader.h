// IConfigurationReader: the runtime's settings, by section and key. Every read returns a result
// code and leaves the default in `out` when the key is missing or has another type.
#pragma once

#include "hmi/number_vars.h"
#include "hmi/text_var.h"
#include "hmi/unknown.h"

namespace Hmi {

class IConfigurationReader : public IHmiUnknown {
  public:
    virtual unsigned int HasSection(const TextVar& section) = 0;                  // 4
    virtual unsigned int HasKey(const TextVar& section, const TextVar& key) = 0;  // 5
    virtual unsigned int ReadBool(const TextVar& section, const TextVar& key, bool defaultValue,
                                  bool& out) = 0;  // 6
    virtual unsigned int ReadUnsigned(const TextVar& section, const TextVar& key,
                                      const UIntegerVar& defaultValue, UIntegerVar& out) = 0;  // 7
    virtual unsigned int ReadInteger(const TextVar& section, const TextVar& key,
                                     const IntegerVar& defaultValue, IntegerVar& out) = 0;  // 8
    virtual unsigned int ReadUuid(const TextVar& section, const TextVar& key,
                                  const UuidVar& defaultValue, UuidVar& out) = 0;  // 9
    virtual unsigned int ReadText(const TextVar& section, const TextVar& key,
                                  const TextVar& defaultValue, TextVar& out) = 0;  // 10
};

}  // namespace Hmi
