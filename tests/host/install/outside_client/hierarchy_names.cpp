/*
 * Collects the hierarchy names that a read delivers in one or more callbacks and lets another
 * thread wait for the last one. OnGetHierarchies appends names and keeps a failure code under the
 * mutex; the answer with moreFollows 0 sets m_last and wakes WaitLast. Names and Failure return
 * copies taken under the same mutex. Since m_last is not set back, one object serves one read. The
 * object counts its own references and deletes itself with the last.
 */
#include "hierarchy_names.h"

#include "hierarchy/collection_iterator.h"
#include "hierarchy/tam_hierarchy_data_interfaces.h"
#include "hmi/interface_ids.h"
#include "hmi/result_codes.h"
#include "hmi/text_var.h"

int HierarchyNames::AddRef() {
    return ++m_references;
}

int HierarchyNames::Release() {
    // The new count is kept in a local because no member may be touched after the delete.
    const int remaining = --m_references;
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

unsigned int HierarchyNames::QueryInterface(const Hmi::UuidVar& iid, Hmi::IHmiUnknown** out) {
    if (out == nullptr) {
        return Hmi::HMI_E_POINTER;
    }
    if (iid == Hmi::IID_IHmiUnknown) {
        // The caller gets a reference of its own and must release it.
        AddRef();
        *out = this;
        return Hmi::HMI_S_OK;
    }
    *out = nullptr;
    return Hmi::HMI_E_NOINTERFACE;
}

unsigned int HierarchyNames::OnGetHierarchies(std::int32_t hmiErrorCode, std::uint32_t /*systemId*/,
                                              Hmi::ITamHierarchyDataConstCollection* collection,
                                              std::uint32_t moreFollows) {
    // Gathered before the lock, so that no call into the collection runs with the mutex held.
    std::vector<std::string> names;
    if (collection != nullptr) {
        Hmi::IteratorHandle<Hmi::ITamHierarchyData> it = collection->Begin();
        const Hmi::IteratorHandle<Hmi::ITamHierarchyData> end = collection->End();
        for (; it != end; it->Next()) {
            Hmi::TextVar name;
            it->Get()->GetName(name);
            names.emplace_back(name.c_str());
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.insert(m_names.end(), names.begin(), names.end());
    // A later failure does not replace the first, and names that came with a failed answer are
    // kept.
    if (Hmi::HmiFailed(static_cast<unsigned int>(hmiErrorCode)) && m_failure == 0) {
        m_failure = hmiErrorCode;
    }
    if (moreFollows == 0) {
        m_last = true;
        m_changed.notify_all();
    }
    return Hmi::HMI_S_OK;
}

bool HierarchyNames::WaitLast(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate returns at once when the last answer came before the wait, and false after a
    // timeout.
    return m_changed.wait_for(lock, timeout, [this] { return m_last; });
}

std::vector<std::string> HierarchyNames::Names() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
}

std::int32_t HierarchyNames::Failure() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}
