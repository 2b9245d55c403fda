// BlobSerializationHelper: writes a blob as a sequence of typed parameters, or reads one back.
// The typed AddParameter and GetParameter operations count the parameters and keep the first
// failure (its parameter number and HMI_E_PARAMETER); GetErrorCode reports it.
#pragma once

#include <cstdint>

#include "hmi/blob.h"
#include "hmi/blob_stream.h"
#include "hmi/char_string.h"
#include "hmi/platform.h"
#include "hmi/serializable.h"
#include "hmi/trace_library.h"
#include "hmi/variable.h"

namespace Hmi {

namespace SerializationTrace {
// The engine of serialization failures (subsystem "VeloBase", module "Serialization").
HMI_FRAMEWORK_API Tracing::TraceEngine& Engine();
}  // namespace SerializationTrace

class HMI_FRAMEWORK_API BlobSerializationHelper {
  public:
    // A helper that writes.
    explicit BlobSerializationHelper(const char* name = nullptr);
    // A helper that reads `blob`, which must outlive it.
    explicit BlobSerializationHelper(const BlobVar& blob, const char* name = nullptr);
    ~BlobSerializationHelper();

    BlobSerializationHelper(const BlobSerializationHelper&) = delete;
    BlobSerializationHelper& operator=(const BlobSerializationHelper&) = delete;

    unsigned int AddParameter(unsigned int value);
    unsigned int AddParameter(ISerializable* value);
    unsigned int AddParameter(const Variable& value);
    unsigned int GetParameter(unsigned int& value, bool reportFailure);
    unsigned int GetParameter(ISerializable& value, bool reportFailure);
    unsigned int GetParameter(Variable& value, bool reportFailure);

    // Appends the parameters of a blob written by another helper, unchanged.
    unsigned int AppendSerializedBlob(const BlobVar& blob);
    // Negative (as a signed value) once an operation has failed.
    unsigned int GetErrorCode() const noexcept { return m_errorCode; }
    // Copies what has been written into `out`.
    unsigned int GetCBlob(BlobVar& out);
    // The same, handing the written bytes over to `out` without a copy; the helper holds nothing
    // afterwards.
    unsigned int TakeCBlob(BlobVar& out);

    // Negative when no parameter can be written (a reading helper) or read (a writing helper)
    // now; `operation` names the caller in the failure trace.
    unsigned int CheckCanSerialize(const char* operation);
    unsigned int CheckCanDeserialize(const char* operation);
    void StoreNestedParameters(const BlobVar* blob);
    void CheckRetrieveNestedParameters();

    // The stream the typed operations use: the pointed-to one when set, else the embedded one.
    BlobStream& Stream() noexcept { return m_nested != nullptr ? *m_nested : m_stream; }
    // Points the typed operations at another stream (null: back to the embedded one).
    void UseStream(BlobStream* stream) noexcept { m_nested = stream; }

    const CharString& GetName() const noexcept { return m_name; }
    std::uint32_t GetParameterCount() const noexcept { return m_counter; }
    std::uint32_t GetFailedParameter() const noexcept { return m_failedParameter; }

  private:
    // The common steps of the typed operations around one stream call.
    template <typename WriteValue>
    unsigned int Add(WriteValue write);
    template <typename ReadValue>
    unsigned int Get(ReadValue read, bool reportFailure);
    unsigned int FailAdd();
    unsigned int FailGet(bool reportFailure);
    unsigned int WrongState(const char* operation, const char* format);

    CharString m_name;
    BlobStream m_stream;
    BlobStream* m_nested = nullptr;
    std::uint32_t m_counter = 0;
    std::uint32_t m_failedParameter = 0;
    unsigned int m_errorCode = 0;
    bool m_reading;
};

}  // namespace Hmi
