// IConfigurationReader over a table of (section, key) -> text or integer, recording every read.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hmi/configuration_reader.h"
#include "support/counted_object.h"

namespace Hmi {
namespace Testing {

// One call of the reader, in the order made.
struct ConfigurationRead {
    std::string operation;  // "ReadText", "ReadInteger", ...
    std::string section;
    std::string key;
};

// A key that is missing, or that holds the other kind of value, reads as HMI_E_NOT_FOUND with
// the default left in `out`. Texts answer ReadText and, when they name a UUID, ReadUuid;
// integers answer ReadInteger, ReadBool (non-zero is true) and, when not negative, ReadUnsigned.
// HasSection and HasKey answer HMI_S_OK or HMI_E_NOT_FOUND.
class TableConfigurationReader final : public CountedObject<IConfigurationReader> {
  public:
    // What a forced failure leaves in `out`.
    enum class FailureOutput { Default, TableValue };

    TableConfigurationReader();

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

    void setText(const std::string& section, const std::string& key, const std::string& value);
    void setInteger(const std::string& section, const std::string& key, int value);
    void remove(const std::string& section, const std::string& key);
    // Every read of the key answers `result`. With FailureOutput::TableValue the table's value
    // is left in `out` all the same (when it has the kind asked for), as a reader may do that
    // fails after writing.
    void forceFailure(const std::string& section, const std::string& key, unsigned int result,
                      FailureOutput output = FailureOutput::Default);

    std::vector<ConfigurationRead> reads() const;

  private:
    struct Entry {
        bool isText = false;
        std::string text;
        int integer = 0;
    };
    struct Failure {
        unsigned int result = HMI_S_OK;
        FailureOutput output = FailureOutput::Default;
    };
    using Key = std::pair<std::string, std::string>;

    ~TableConfigurationReader() override;

    // Records the read, then fills `out`: `convert` turns the table's entry into the value and
    // says false when the entry has another kind.
    template <typename Value, typename Convert>
    unsigned int read(const char* operation, const TextVar& section, const TextVar& key,
                      const Value& defaultValue, Value& out, Convert convert);

    mutable std::mutex m_mutex;
    std::map<Key, Entry> m_entries;
    std::map<Key, Failure> m_failures;
    std::vector<ConfigurationRead> m_reads;
};

}  // namespace Testing
}  // namespace Hmi
