// The module's two exported functions, under these undecorated names.
#pragma once

#include "hmi/char_string.h"
#include "hmi/configuration_reader.h"
#include "hmi/platform.h"
#include "hmi/unknown.h"
#include "hmi/uuid.h"

#if defined(HMI_MODULE_BUILD)
#define HMI_MODULE_API HMI_DLL_EXPORT
#else
#define HMI_MODULE_API
#endif

extern "C" {

// Builds a configured proxy for `classId` and hands out its IHmiUnknown reference.
HMI_MODULE_API unsigned int Create(const Hmi::Uuid& classId, const Hmi::CharString& instanceName,
                                   const Hmi::CharString& text, Hmi::IConfigurationReader* reader,
                                   Hmi::IHmiUnknown** out);

// 1 while no proxy has been delivered, else 0.
HMI_MODULE_API unsigned int CanUnloadAssembly();

using HmiCreateFunction = unsigned int (*)(const Hmi::Uuid&, const Hmi::CharString&,
                                           const Hmi::CharString&, Hmi::IConfigurationReader*,
                                           Hmi::IHmiUnknown**);
using HmiCanUnloadAssemblyFunction = unsigned int (*)();
}
