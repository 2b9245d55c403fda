/*
 * Settles a proxy's values one after the other, starting from the defaults of the result and
 * replacing each where the section has something usable. Two lookup helpers give null for a null
 * section, a missing key or a value of another type, so all three cases end in the same default.
 * The threading model has to be settled before the thread counts, because the default maximum
 * depends on it.
 */
#include "host/settings/effective_settings.h"

#include "hmi/char_string.h"
#include "hmi/uuid.h"

namespace Hmi {
namespace Host {

namespace {

// The pointer leads into the section itself and holds only while that entry stays in place.
const std::string* Text(const ProxySection* section, const char* key) {
    if (section == nullptr) {
        return nullptr;
    }
    const auto found = section->find(key);
    if (found == section->end()) {
        return nullptr;
    }
    return std::get_if<std::string>(&found->second);
}

const std::int32_t* Integer(const ProxySection* section, const char* key) {
    if (section == nullptr) {
        return nullptr;
    }
    const auto found = section->find(key);
    if (found == section->end()) {
        return nullptr;
    }
    return std::get_if<std::int32_t>(&found->second);
}

}  // namespace

EffectiveProxySettings EffectiveSettings(const std::string& instance, const ProxySection* section) {
    EffectiveProxySettings effective;
    effective.instance = instance;

    UuidVar serviceId;
    if (const std::string* text = Text(section, "ProxyServiceId")) {
        serviceId = UuidVar(text->c_str());
    }
    // Decided by the UUID that came out and not by the key's presence, so text that gives no
    // usable id falls back just as a missing key does.
    effective.serviceIdIsDefault = !serviceId.isTrue();
    if (effective.serviceIdIsDefault) {
        serviceId = UuidVar(kRuntimeServiceClassId);
    }
    effective.serviceId = serviceId.toString().c_str();

    if (const std::string* text = Text(section, "ProxyInstanceId")) {
        const UuidVar proxyId(text->c_str());
        if (proxyId.isTrue()) {
            effective.proxyId = proxyId.toString().c_str();
        }
    }

    if (const std::string* text = Text(section, "ThreadingModel")) {
        // Empty text counts as STA and is not reported as unknown. Any other unmatched text is
        // kept in `unknownModel` while the model stays at its STA default.
        const CharString model(text->c_str());
        if (model.empty() || model.icmp("STA") == 0) {
            effective.model = TMD_STA;
        } else if (model.icmp("MTA") == 0) {
            effective.model = TMD_MTA;
        } else if (model.icmp("MTAPLUS") == 0) {
            effective.model = TMD_MTAPLUS;
        } else {
            effective.unknownModel = *text;
        }
    }

    std::int32_t minimum = 0;
    if (const std::int32_t* value = Integer(section, "MinThreads")) {
        minimum = *value;
    }
    // The 0 for the other models is no final value: the limit below lifts it to the minimum. MTA
    // with MinThreads 4 and no MaxThreads ends as 4 and 4; STA with MinThreads 3 alone ends as 3
    // and 3.
    std::int32_t maximum = effective.model == TMD_STA ? 1 : 0;
    if (const std::int32_t* value = Integer(section, "MaxThreads")) {
        maximum = *value;
    }
    // The minimum is limited first, so that the maximum, raised to it next, cannot stay negative
    // either: -2 and -5 become 0 and 0.
    if (minimum < 0) {
        minimum = 0;
    }
    if (maximum < minimum) {
        maximum = minimum;
    }
    effective.minThreads = minimum;
    effective.maxThreads = maximum;
    return effective;
}

}  // namespace Host
}  // namespace Hmi
