// The runtime's settings reader over the proxy sections of the settings file. A key that is
// missing, or that holds the other kind of value, reads as HMI_E_NOT_FOUND and leaves the default
// in `out`, so the proxy falls back exactly as it would on a runtime without that setting.
#pragma once

#include <map>
#include <string>

#include "hmi/configuration_reader.h"
#include "host/counted.h"
#include "host/settings/settings.h"

namespace Hmi {
namespace Host {

class SettingsConfigurationReader final : public Counted<IConfigurationReader> {
  public:
    explicit SettingsConfigurationReader(std::map<std::string, ProxySection> sections);

    unsigned int HasSection(const TextVar& section) override;
    unsigned int HasKey(const TextVar& section, const TextVar& key) override;
    unsigned int ReadBool(const TextVar& section, const TextVar& key, bool defaultValue,
                          bool& out) override;
    unsigned int ReadUnsigned(const TextVar& section, const TextVar& key,
                              const UIntegerVar& defaultValue, UIntegerVar& out) override;
    unsigned int ReadInteger(const TextVar& section, const TextVar& key,
                             const IntegerVar& defaultValue, IntegerVar& out) override;
    unsigned int ReadUuid(const TextVar& section, const TextVar& key, const UuidVar& defaultValue,
                          UuidVar& out) override;
    unsigned int ReadText(const TextVar& section, const TextVar& key, const TextVar& defaultValue,
                          TextVar& out) override;

  private:
    ~SettingsConfigurationReader() override = default;

    const SettingValue* Find(const TextVar& section, const TextVar& key) const;

    // Written once, before the reader is handed out; read from any thread after that.
    const std::map<std::string, ProxySection> m_sections;
};

}  // namespace Host
}  // namespace Hmi
