/*
 * Answers configuration reads from an in-memory table that setText and setInteger fill, and logs
 * each query for reads(). The five typed methods hand a small conversion to the shared template
 * read, which looks up the key, lets a forced failure take precedence and otherwise delivers the
 * converted value or the default. HasSection and HasKey look at the entries alone, so forced
 * failures do not affect them. One mutex guards entries, failures and log, so a test may change
 * the table while other threads read.
 */
#include "support/table_configuration_reader.h"

#include <optional>

#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"

namespace Hmi {
namespace Testing {

TableConfigurationReader::TableConfigurationReader() : CountedObject({IID_IConfigurationReader}) {}

TableConfigurationReader::~TableConfigurationReader() = default;

// Copies the entry and the failure out in one locked step and converts after unlocking, so a call
// works on one consistent state even if the table changes meanwhile.
template <typename Value, typename Convert>
unsigned int TableConfigurationReader::read(const char* operation, const TextVar& section,
                                            const TextVar& key, const Value& defaultValue,
                                            Value& out, Convert convert) {
    const Key tableKey(section.c_str(), key.c_str());
    std::optional<Entry> entry;
    std::optional<Failure> failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logged before the lookup, so reads of missing keys and forced failures appear as well.
        m_reads.push_back({operation, tableKey.first, tableKey.second});
        if (auto it = m_entries.find(tableKey); it != m_entries.end()) {
            entry = it->second;
        }
        if (auto it = m_failures.find(tableKey); it != m_failures.end()) {
            failure = it->second;
        }
    }

    out = defaultValue;
    if (failure) {
        // With the integer 5 in the table, a forced TableValue failure makes ReadInteger leave 5
        // in `out` and still return the forced result. A missing entry or one of the other kind
        // leaves the default.
        if (failure->output == FailureOutput::TableValue && entry && !convert(*entry, out)) {
            out = defaultValue;
        }
        return failure->result;
    }
    if (!entry || !convert(*entry, out)) {
        // A conversion may have written to `out` before refusing: ReadBool on a text entry stores
        // false, so a default of true has to be put back.
        out = defaultValue;
        return HMI_E_NOT_FOUND;
    }
    return HMI_S_OK;
}

unsigned int TableConfigurationReader::HasSection(const TextVar& section) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reads.push_back({"HasSection", section.c_str(), ""});
    // A section exists only through its entries: once its last key is removed it is no longer
    // found, and a forced failure alone does not create it.
    for (const auto& item : m_entries) {
        if (item.first.first == section.c_str()) {
            return HMI_S_OK;
        }
    }
    return HMI_E_NOT_FOUND;
}

unsigned int TableConfigurationReader::HasKey(const TextVar& section, const TextVar& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reads.push_back({"HasKey", section.c_str(), key.c_str()});
    // Either kind of entry counts, so a key holding "abc" is present here although ReadInteger
    // answers HMI_E_NOT_FOUND for it.
    return m_entries.count(Key(section.c_str(), key.c_str())) != 0 ? HMI_S_OK : HMI_E_NOT_FOUND;
}

unsigned int TableConfigurationReader::ReadBool(const TextVar& section, const TextVar& key,
                                                bool defaultValue, bool& out) {
    return read("ReadBool", section, key, defaultValue, out, [](const Entry& entry, bool& value) {
        value = entry.integer != 0;
        return !entry.isText;
    });
}

unsigned int TableConfigurationReader::ReadUnsigned(const TextVar& section, const TextVar& key,
                                                    const UIntegerVar& defaultValue,
                                                    UIntegerVar& out) {
    return read("ReadUnsigned", section, key, defaultValue, out,
                [](const Entry& entry, UIntegerVar& value) {
                    // Without the sign check, -1 would turn into the largest unsigned value
                    // instead of reading as not found.
                    if (entry.isText || entry.integer < 0) {
                        return false;
                    }
                    value.setValue(static_cast<unsigned int>(entry.integer));
                    return true;
                });
}

unsigned int TableConfigurationReader::ReadInteger(const TextVar& section, const TextVar& key,
                                                   const IntegerVar& defaultValue,
                                                   IntegerVar& out) {
    return read("ReadInteger", section, key, defaultValue, out,
                [](const Entry& entry, IntegerVar& value) {
                    if (entry.isText) {
                        return false;
                    }
                    value.setValue(entry.integer);
                    return true;
                });
}

unsigned int TableConfigurationReader::ReadUuid(const TextVar& section, const TextVar& key,
                                                const UuidVar& defaultValue, UuidVar& out) {
    return read("ReadUuid", section, key, defaultValue, out,
                [](const Entry& entry, UuidVar& value) {
                    Uuid parsed;
                    // Parsing goes into a local, so `out` changes only when the text is a UUID.
                    if (!entry.isText || !Uuid::parse(entry.text.c_str(), parsed)) {
                        return false;
                    }
                    value.setValue(parsed);
                    return true;
                });
}

unsigned int TableConfigurationReader::ReadText(const TextVar& section, const TextVar& key,
                                                const TextVar& defaultValue, TextVar& out) {
    return read("ReadText", section, key, defaultValue, out,
                [](const Entry& entry, TextVar& value) {
                    if (!entry.isText) {
                        return false;
                    }
                    value.setText(entry.text.c_str(), entry.text.size());
                    return true;
                });
}

void TableConfigurationReader::setText(const std::string& section, const std::string& key,
                                       const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Creates the entry or reuses the existing one, so a later set replaces the value and may
    // change its kind. The field of the other kind is cleared with it.
    Entry& entry = m_entries[Key(section, key)];
    entry.isText = true;
    entry.text = value;
    entry.integer = 0;
}

void TableConfigurationReader::setInteger(const std::string& section, const std::string& key,
                                          int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = m_entries[Key(section, key)];
    entry.isText = false;
    entry.text.clear();
    entry.integer = value;
}

void TableConfigurationReader::remove(const std::string& section, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both maps are cleared, so the key then reads as plainly missing. Setting a new value does
    // not lift a forced failure; this does.
    m_entries.erase(Key(section, key));
    m_failures.erase(Key(section, key));
}

void TableConfigurationReader::forceFailure(const std::string& section, const std::string& key,
                                            unsigned int result, FailureOutput output) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The key needs no entry to fail, and a second call for it replaces the first.
    m_failures[Key(section, key)] = Failure{result, output};
}

std::vector<ConfigurationRead> TableConfigurationReader::reads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy is made under the lock, so the caller gets a snapshot that later reads do not
    // alter.
    return m_reads;
}

}  // namespace Testing
}  // namespace Hmi
