/*
 * Records the answers to one read call as they arrive and lets other threads wait for the last one
 * or query what has come so far. Each callback is copied outside the lock, then entered into the
 * list, the counters and the progress snapshot under one lock, so readers see these agree. The
 * first callback with moreFollows 0 marks the call finished and releases WaitFinal; later ones are
 * still recorded, but counted separately. The observer runs last, after the lock is released.
 */
#include "host/run/reply_collector.h"

#include <utility>

#include "hierarchy/collection_iterator.h"
#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/text_var.h"
#include "hmi/velo_identifier_var.h"

namespace Hmi {
namespace Host {

namespace {

void CopyIdentifier(const VeloIdentifierVar& from, std::uint32_t (&to)[6]) {
    for (std::size_t i = 0; i < 6; ++i) {
        to[i] = from.component(i);
    }
}

// Deep-copies each entry into plain values, so the records stay usable after the callback has
// returned and the collection is gone.
std::vector<HierarchyRecord> CopyRecords(ITamHierarchyDataConstCollection& collection) {
    std::vector<HierarchyRecord> records;
    records.reserve(collection.GetCount());
    IteratorHandle<ITamHierarchyData> it = collection.Begin();
    const IteratorHandle<ITamHierarchyData> end = collection.End();
    for (; it != end; it->Next()) {
        ITamHierarchyData* data = it->Get();
        HierarchyRecord record;
        VeloIdentifierVar id;
        TextVar name;
        VeloIdentifierVar view;
        data->GetId(id);
        data->GetName(name);
        data->GetView(view);
        data->GetErrorCode(record.error);
        CopyIdentifier(id, record.id);
        // The length comes from the text itself, so assign does not have to search for a
        // terminator.
        record.name.assign(name.c_str(), name.text().length());
        CopyIdentifier(view, record.view);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

ReplyCollector::ReplyCollector(bool keepRecords, Observer observer)
    : Counted<ITamHierarchyReadReply>(IID_IHmiUnknown),
      m_keepRecords(keepRecords),
      m_observer(std::move(observer)) {}

unsigned int ReplyCollector::OnGetHierarchies(std::int32_t hmiErrorCode, std::uint32_t systemId,
                                              ITamHierarchyDataConstCollection* dataConstCollection,
                                              std::uint32_t moreFollows) {
    // Taken before the copying and the wait for the lock, so neither adds to the measured answer
    // time.
    const auto now = std::chrono::steady_clock::now();
    CallbackRecord callback;
    callback.hmiErrorCode = hmiErrorCode;
    callback.systemId = systemId;
    callback.moreFollows = moreFollows;
    callback.hasCollection = dataConstCollection != nullptr;
    // The collection is valid for this call only: copied, not kept.
    if (dataConstCollection != nullptr && m_keepRecords) {
        callback.records = CopyRecords(*dataConstCollection);
    }
    const std::uint64_t records =
        dataConstCollection != nullptr ? dataConstCollection->GetCount() : 0;
    std::size_t index = 0;
    {
        LockGuard lock(m_mutex);
        if (HmiFailed(static_cast<unsigned int>(hmiErrorCode))) {
            // Tested before the increment below, so only the first failure sets the code and
            // system; later ones just raise the count.
            if (m_failed == 0) {
                m_progress.firstFailure = hmiErrorCode;
                m_progress.firstFailureSystem = systemId;
            }
            m_progress.failedCallbacks = ++m_failed;
        }
        m_callbacks.push_back(callback);
        index = m_callbacks.size();
        if (index == 1) {
            m_progress.firstCallback = now;
        }
        m_progress.callbacks = index;
        m_progress.records += records;
        // Must run before m_finished is set below, or the first final callback would count as
        // coming after itself. With moreFollows 1, 0, 0 the result is three callbacks, two finals
        // and one after the final.
        if (m_finished) {
            ++m_afterFinal;
        }
        if (moreFollows == 0) {
            ++m_finals;
        }
        if (moreFollows == 0 && !m_finished) {
            m_finished = true;
            m_progress.finished = true;
            m_progress.finalCallback = now;
        }
        m_changed.notify_all();
    }
    // Outside the lock: an observer may deactivate the proxy, which delivers further callbacks
    // on this very thread.
    if (m_observer) {
        // Gets the local copy, not the list element, which a further callback could move by
        // growing the list. A thread in WaitFinal may already have returned before the observer
        // has seen the final callback.
        m_observer(callback, index);
    }
    return HMI_S_OK;
}

// Loops because every callback notifies, not just the final one. On timeout the flag is read again
// under the lock, so a final answer that arrives right at the deadline still gives true.
bool ReplyCollector::WaitFinal(std::chrono::steady_clock::time_point deadline) {
    UniqueLock lock(m_mutex);
    while (!m_finished) {
        if (lock.WaitUntil(m_changed, deadline) == std::cv_status::timeout) {
            return m_finished;
        }
    }
    return true;
}

bool ReplyCollector::Finished() {
    LockGuard lock(m_mutex);
    return m_finished;
}

std::vector<CallbackRecord> ReplyCollector::Callbacks() {
    LockGuard lock(m_mutex);
    return m_callbacks;
}

std::size_t ReplyCollector::CallbackCount() {
    LockGuard lock(m_mutex);
    return m_callbacks.size();
}

ReplyProgress ReplyCollector::Progress() {
    LockGuard lock(m_mutex);
    return m_progress;
}

std::size_t ReplyCollector::Finals() {
    LockGuard lock(m_mutex);
    return m_finals;
}

std::size_t ReplyCollector::AfterFinal() {
    LockGuard lock(m_mutex);
    return m_afterFinal;
}

std::size_t ReplyCollector::FailedCallbacks() {
    LockGuard lock(m_mutex);
    return m_failed;
}

}  // namespace Host
}  // namespace Hmi
