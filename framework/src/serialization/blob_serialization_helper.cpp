/*
 * Writes a call's parameters one after another into a blob stream, or reads them back in the same
 * order; the constructor fixes the direction for the helper's whole life. The AddParameter and
 * GetParameter overloads only choose a stream operation and pass it to Add or Get, which check the
 * direction, count the parameter and record a failure. The first error is sticky: later calls
 * return it, writing stops, but reading goes on. A writer's result is fetched with GetCBlob or
 * TakeCBlob.
 */
#include "hmi/blob_serialization_helper.h"

#include "hmi/result_codes.h"

namespace Hmi {
namespace {

// The level is the low three bits of Level(), so higher bits do not count: 0x9 masks to 1 and
// stays silent, 0xA masks to 2 and is traced.
constexpr std::uint32_t kLevelField = 0x7u;
constexpr std::uint32_t kFailureLevel = 2;

bool FailuresTraced(const Tracing::TraceEngine& engine) noexcept {
    return (engine.Level() & kLevelField) >= kFailureLevel;
}

// A level-2 message with the helper's name as %1 and `second` (filled by the caller, taken over
// here) as %2.
void WriteFailure(const Tracing::TraceEngine& engine, const char* format, const CharString& name,
                  TraceParam& second) {
    TraceParam params[2] = {};
    trace_param_init(&params[0], TPK_TEXT, name.c_str());
    // A plain copy of the struct; the clear below covers both entries, so callers must not clear
    // theirs again.
    params[1] = second;
    trace_engine_write(engine.m_handle, 0, 0, kFailureLevel, format, 0, 2, params);
    trace_param_clear(params, 2);
}

}  // namespace

BlobSerializationHelper::BlobSerializationHelper(const char* name)
    : m_name(name), m_reading(false) {}

// The stream reads the blob's bytes in place, so the blob must outlive this helper and stay
// unchanged meanwhile.
BlobSerializationHelper::BlobSerializationHelper(const BlobVar& blob, const char* name)
    : m_name(name), m_stream(blob.data(), blob.size()), m_reading(true) {}

BlobSerializationHelper::~BlobSerializationHelper() = default;

// A call in the wrong direction is not counted, but one after a failure is. If parameter 2 fails,
// the next call moves m_counter to 3, writes nothing and returns the stored error, while
// m_failedParameter stays 2.
template <typename WriteValue>
unsigned int BlobSerializationHelper::Add(WriteValue write) {
    const unsigned int check = CheckCanSerialize("AddParameter");
    if (HmiFailed(check)) {
        return check;
    }
    if (m_counter == 1) {
        StoreNestedParameters(nullptr);
    }
    ++m_counter;
    if (HmiFailed(m_errorCode)) {
        return m_errorCode;  // nothing more is written once a parameter has failed
    }
    if (write(Stream())) {
        return m_errorCode;
    }
    return FailAdd();
}

// After an earlier failure even a successful read returns that first error, so the code does not
// tell whether this value arrived.
template <typename ReadValue>
unsigned int BlobSerializationHelper::Get(ReadValue read, bool reportFailure) {
    const unsigned int check = CheckCanDeserialize("GetParameter");
    if (HmiFailed(check)) {
        return check;
    }
    CheckRetrieveNestedParameters();
    ++m_counter;
    // Read even after a failure, so that the caller's later values still arrive where they can.
    if (read(Stream())) {
        return m_errorCode;
    }
    return FailGet(reportFailure);
}

unsigned int BlobSerializationHelper::AddParameter(unsigned int value) {
    return Add([value](BlobStream& stream) { return stream.WriteUInt32(value); });
}

// The stream refuses a null object, which then counts as a failed parameter.
unsigned int BlobSerializationHelper::AddParameter(ISerializable* value) {
    return Add([value](BlobStream& stream) { return stream.Write(value); });
}

unsigned int BlobSerializationHelper::AddParameter(const Variable& value) {
    return Add([&value](BlobStream& stream) { return stream.Write(value); });
}

// A failed read of this kind changes neither value nor the stream's position, so the next read
// starts at the same bytes.
unsigned int BlobSerializationHelper::GetParameter(unsigned int& value, bool reportFailure) {
    return Get([&value](BlobStream& stream) { return stream.ReadUInt32(value); }, reportFailure);
}

// The type tag in the stream must equal the object's own, or the read fails before the object sees
// any content.
unsigned int BlobSerializationHelper::GetParameter(ISerializable& value, bool reportFailure) {
    return Get([&value](BlobStream& stream) { return stream.Read(value); }, reportFailure);
}

// The variable must already have the kind that was written; an IntegerVar cannot receive a text.
unsigned int BlobSerializationHelper::GetParameter(Variable& value, bool reportFailure) {
    return Get([&value](BlobStream& stream) { return stream.Read(value); }, reportFailure);
}

// Needs no test for an earlier error, because Add returns before writing once one is stored.
unsigned int BlobSerializationHelper::FailAdd() {
    const Tracing::TraceEngine& engine = SerializationTrace::Engine();
    if (FailuresTraced(engine)) {
        TraceParam number = {};
        trace_param_init(&number, TPK_UINT32, &m_counter);
        WriteFailure(engine, "%1Failure AddParameter[%2]", m_name, number);
    }
    m_failedParameter = m_counter;
    m_errorCode = HMI_E_PARAMETER;
    return m_errorCode;
}

// reportFailure only silences the trace message; the error and the parameter's number are recorded
// regardless.
unsigned int BlobSerializationHelper::FailGet(bool reportFailure) {
    if (HmiFailed(m_errorCode)) {
        return m_errorCode;  // the first failure stays
    }
    const Tracing::TraceEngine& engine = SerializationTrace::Engine();
    if (reportFailure && FailuresTraced(engine)) {
        TraceParam number = {};
        trace_param_init(&number, TPK_UINT32, &m_counter);
        WriteFailure(engine, "%1Failure GetParameter[%2]", m_name, number);
    }
    m_failedParameter = m_counter;
    m_errorCode = HMI_E_PARAMETER;
    return m_errorCode;
}

// The misuse sticks like a failed parameter: after GetParameter on a writing helper, later
// AddParameter calls write nothing. m_failedParameter is left alone, since no parameter was
// processed.
unsigned int BlobSerializationHelper::WrongState(const char* operation, const char* format) {
    if (!HmiFailed(m_errorCode)) {
        const Tracing::TraceEngine& engine = SerializationTrace::Engine();
        if (FailuresTraced(engine)) {
            TraceParam name = {};
            trace_param_init(&name, TPK_TEXT, operation != nullptr ? operation : "");
            WriteFailure(engine, format, m_name, name);
        }
        m_errorCode = HMI_E_WRONG_STATE;
    }
    return m_errorCode;
}

unsigned int BlobSerializationHelper::CheckCanSerialize(const char* operation) {
    return m_reading ? WrongState(operation, "%1%2 on a helper that reads") : HMI_S_OK;
}

unsigned int BlobSerializationHelper::CheckCanDeserialize(const char* operation) {
    return m_reading ? HMI_S_OK : WrongState(operation, "%1%2 on a helper that writes");
}

// Other writers keep every parameter after the first in a nested list; ours writes all of them
// flat into one stream, so there is nothing to store.
void BlobSerializationHelper::StoreNestedParameters(const BlobVar* /*blob*/) {}

// The reading side of the same: the parameters follow each other in the one stream.
void BlobSerializationHelper::CheckRetrieveNestedParameters() {}

// The bytes go in unchecked and must already be encoded values. m_counter does not move, however
// many values they hold.
unsigned int BlobSerializationHelper::AppendSerializedBlob(const BlobVar& blob) {
    const unsigned int check = CheckCanSerialize("AppendSerializedBlob");
    if (HmiFailed(check)) {
        return check;
    }
    if (!HmiFailed(m_errorCode)) {
        Stream().AppendEncoded(blob.data(), blob.size());
    }
    return m_errorCode;
}

// The stream keeps its bytes, so more parameters can follow. After a failed parameter, out still
// receives what was written before it, together with the error code.
unsigned int BlobSerializationHelper::GetCBlob(BlobVar& out) {
    const unsigned int check = CheckCanSerialize("GetCBlob");
    if (HmiFailed(check)) {
        return check;
    }
    const std::vector<std::uint8_t>& written = Stream().Written();
    out.blob().assign(written.data(), written.size());
    return m_errorCode;
}

// Moves the buffer out instead of copying it. The stream is empty afterwards, but the counter and
// any error remain.
unsigned int BlobSerializationHelper::TakeCBlob(BlobVar& out) {
    const unsigned int check = CheckCanSerialize("TakeCBlob");
    if (HmiFailed(check)) {
        return check;
    }
    out.blob().bytes() = Stream().TakeWritten();
    return m_errorCode;
}

}  // namespace Hmi
