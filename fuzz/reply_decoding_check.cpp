/*
 * Checks a decoder by a round trip: bytes are decoded into a collection, its records are copied
 * out, and the collection is traced, written and decoded a second time. The records of both
 * collections must match, and writing the second must repeat the first written blob. The steps run
 * in order and the first one that breaks gives the returned text, so later steps can rely on a
 * collection being there.
 */
#include "reply_decoding_check.h"

#include <vector>

#include "hierarchy/tam_hierarchy_data_collection.h"
#include "hierarchy/tam_hierarchy_data_collection_serializer.h"
#include "hmi/blob.h"
#include "hmi/blob_serialization_helper.h"
#include "hmi/char_string.h"
#include "hmi/result_codes.h"
#include "hmi/text_var.h"
#include "hmi/trace_parameter_stream.h"
#include "hmi/velo_identifier_var.h"
#include "tracing/call_trace.h"

namespace Hmi {
namespace Fuzzing {
namespace {

struct Values {
    VeloIdentifierVar id;
    CharString name;
    VeloIdentifierVar view;
    unsigned int errorCode = 0;

    bool operator==(const Values& other) const {
        return id.sameValue(other.id) && name == other.name && view.sameValue(other.view) &&
               errorCode == other.errorCode;
    }
};

// Holds the reference that a successful decoding hands out.
class Decoded {
  public:
    Decoded() = default;
    // A copy would release the same reference a second time in its destructor.
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    ~Decoded() {
        if (m_collection != nullptr) {
            m_collection->Release();
        }
    }

    // As the reply decoding does it: a new collection, a helper on the blob, one GetParameter
    // through the reader; the collection survives only when the read succeeded.
    unsigned int Decode(const BlobVar& blob) {
        // Call this once per object: a second success would replace m_collection without releasing
        // the earlier reference.
        auto* collection = new TamHierarchyDataCollection();
        BlobSerializationHelper helper(blob);
        WriteableTamHierarchyDataCollection serializer(collection);
        const unsigned int code = helper.GetParameter(serializer, true);
        if (!HmiFailed(code)) {
            // Taken while the serializer is still in scope, so that the collection has a reference
            // of its own before the locals go.
            collection->AddRef();
            m_collection = collection;
        }
        return code;
    }

    // Null until a decoding has succeeded; the pointer is lent without a reference, so it must not
    // outlive this object.
    TamHierarchyDataCollection* Get() const { return m_collection; }

  private:
    TamHierarchyDataCollection* m_collection = nullptr;
};

std::vector<Values> ReadValues(TamHierarchyDataCollection& collection) {
    std::vector<Values> values;
    IteratorHandle<ITamHierarchyData> it = collection.Begin();
    const IteratorHandle<ITamHierarchyData> end = collection.End();
    for (; it != end; it->Next()) {
        // No reference is added to the record; the iterators keep the collection, and with it the
        // record, alive during the walk.
        ITamHierarchyData* record = it->Get();
        Values v;
        TextVar name;
        record->GetId(v.id);
        record->GetName(name);
        record->GetView(v.view);
        record->GetErrorCode(v.errorCode);
        v.name = name.text();
        values.push_back(v);
    }
    return values;
}

unsigned int Encode(TamHierarchyDataCollection& collection, BlobVar& out) {
    BlobSerializationHelper helper;
    TamHierarchyDataCollectionSerializerTemplate<TamHierarchyDataCollection> serializer(
        &collection);
    const unsigned int code = helper.AddParameter(&serializer);
    // Fetched even when adding failed, so callers test the code before they look at `out`.
    helper.GetCBlob(out);
    return code;
}

}  // namespace

std::string CheckReplyDecoding(const std::uint8_t* data, std::size_t size) {
    const BlobVar input(data, size);
    Decoded first;
    const unsigned int code = first.Decode(input);
    if (HmiFailed(code)) {
        // Malformed input is expected and passes, but only with this one failure code.
        return code == HMI_E_PARAMETER ? std::string() : "a failed read gave another code";
    }

    std::vector<Values> records = ReadValues(*first.Get());
    if (records.size() != first.Get()->GetCount()) {
        return "the walk and the count disagree";
    }
    // The call trace prints whatever came in.
    for (TraceVerbosity verbosity : {TV_SHORT, TV_FULL}) {
        TraceParameterStream stream(verbosity);
        TraceInterfacePointer(stream, static_cast<ITamHierarchyDataConstCollection*>(first.Get()));
    }

    BlobVar written;
    if (HmiFailed(Encode(*first.Get(), written))) {
        return "a decoded collection cannot be written";
    }
    Decoded second;
    if (HmiFailed(second.Decode(written))) {
        return "a written collection cannot be read";
    }
    if (!(ReadValues(*second.Get()) == records)) {
        return "a written collection reads back different records";
    }
    BlobVar rewritten;
    // Compared with the first written blob, not with the input, so input that decodes but is laid
    // out differently still passes. Encode must stay on the left of the ||, since it fills
    // `rewritten` for the comparison.
    if (HmiFailed(Encode(*second.Get(), rewritten)) || !(rewritten.blob() == written.blob())) {
        return "the records read back do not write the same bytes";
    }
    return std::string();
}

}  // namespace Fuzzing
}  // namespace Hmi
