/*
 * Answers typed lookups from an in-memory map of sections, each a map from key to a value holding
 * an integer or text. The Read methods go through Find, check which kind the value holds and then
 * write `out` on both paths: the converted value with HMI_S_OK, or the caller's default with
 * HMI_E_NOT_FOUND. The map is const, so lookups take no lock.
 */
#include "host/runtime/configuration_reader.h"

#include <utility>

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"

namespace Hmi {
namespace Host {

SettingsConfigurationReader::SettingsConfigurationReader(
    std::map<std::string, ProxySection> sections)
    : Counted<IConfigurationReader>(IID_IConfigurationReader), m_sections(std::move(sections)) {}

// Gives null for a missing section as well as a missing key, so callers cannot tell the two apart.
// The pointer refers into m_sections and stays valid as long as the reader lives.
const SettingValue* SettingsConfigurationReader::Find(const TextVar& section,
                                                      const TextVar& key) const {
    const auto found = m_sections.find(section.c_str());
    if (found == m_sections.end()) {
        return nullptr;
    }
    const auto value = found->second.find(key.c_str());
    return value == found->second.end() ? nullptr : &value->second;
}

unsigned int SettingsConfigurationReader::HasSection(const TextVar& section) {
    return m_sections.count(section.c_str()) != 0 ? HMI_S_OK : HMI_E_NOT_FOUND;
}

// Looks at presence only, not at the kind of value: a key holding text gives HMI_S_OK here, yet
// ReadInteger on it still returns the default.
unsigned int SettingsConfigurationReader::HasKey(const TextVar& section, const TextVar& key) {
    return Find(section, key) != nullptr ? HMI_S_OK : HMI_E_NOT_FOUND;
}

// Booleans are stored as integers: 0 reads as false and any other number, such as 2 or -1, as
// true. Text is not interpreted, so it gives the default.
unsigned int SettingsConfigurationReader::ReadBool(const TextVar& section, const TextVar& key,
                                                   bool defaultValue, bool& out) {
    const SettingValue* value = Find(section, key);
    if (value == nullptr || !std::holds_alternative<std::int32_t>(*value)) {
        out = defaultValue;
        return HMI_E_NOT_FOUND;
    }
    out = std::get<std::int32_t>(*value) != 0;
    return HMI_S_OK;
}

unsigned int SettingsConfigurationReader::ReadUnsigned(const TextVar& section, const TextVar& key,
                                                       const UIntegerVar& defaultValue,
                                                       UIntegerVar& out) {
    const SettingValue* value = Find(section, key);
    // The order matters: the null test guards the dereference, and the kind test guards std::get,
    // which throws on the wrong alternative. A negative number is refused because the cast below
    // would wrap it, turning -1 into the largest unsigned value.
    if (value == nullptr || !std::holds_alternative<std::int32_t>(*value) ||
        std::get<std::int32_t>(*value) < 0) {
        out = defaultValue;
        return HMI_E_NOT_FOUND;
    }
    out = UIntegerVar(static_cast<unsigned int>(std::get<std::int32_t>(*value)));
    return HMI_S_OK;
}

unsigned int SettingsConfigurationReader::ReadInteger(const TextVar& section, const TextVar& key,
                                                      const IntegerVar& defaultValue,
                                                      IntegerVar& out) {
    const SettingValue* value = Find(section, key);
    // Negative numbers pass here, so a stored -5 reads as -5, while ReadUnsigned gives its default
    // for the same key.
    if (value == nullptr || !std::holds_alternative<std::int32_t>(*value)) {
        out = defaultValue;
        return HMI_E_NOT_FOUND;
    }
    out = IntegerVar(std::get<std::int32_t>(*value));
    return HMI_S_OK;
}

unsigned int SettingsConfigurationReader::ReadUuid(const TextVar& section, const TextVar& key,
                                                   const UuidVar& defaultValue, UuidVar& out) {
    const SettingValue* value = Find(section, key);
    Uuid parsed;
    // Text that does not parse as a UUID is treated like a missing key, and `parsed` is used only
    // after parse has succeeded.
    if (value == nullptr || !std::holds_alternative<std::string>(*value) ||
        !Uuid::parse(std::get<std::string>(*value).c_str(), parsed)) {
        out = defaultValue;
        return HMI_E_NOT_FOUND;
    }
    out = UuidVar(parsed);
    return HMI_S_OK;
}

unsigned int SettingsConfigurationReader::ReadText(const TextVar& section, const TextVar& key,
                                                   const TextVar& defaultValue, TextVar& out) {
    const SettingValue* value = Find(section, key);
    if (value == nullptr || !std::holds_alternative<std::string>(*value)) {
        out = defaultValue;
        return HMI_E_NOT_FOUND;
    }
    const std::string& text = std::get<std::string>(*value);
    out.setText(text.data(), text.size());
    return HMI_S_OK;
}

}  // namespace Host
}  // namespace Hmi
