// ORTAMetaInfoMap: the call context of a request, text keys with text values in two maps. One map
// is written here and sent with the calls (the outgoing map), the other is filled from what the
// other end sends back and read here (the incoming map). Which is which depends on the side:
//
//                 outgoing        incoming       missing key
//   proxy side    m_requestInfo   m_replyInfo    0x8040901c
//   service side  m_replyInfo     m_requestInfo  0x8050901c
//
// The incoming map is filled by RPC threads while the holder of the context may read it, so it is
// guarded by a mutex of its own. The outgoing map takes no lock: it is written before the calls
// are sent and read once, when they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "hmi/annotated_mutex.h"
#include "hmi/request_interfaces.h"
#include "hmi/text_var.h"

namespace Hmi {

class ORTAMetaInfoMap : public ICallContext {
  public:
    using ValueMap = std::map<TextVar, TextVar, TextVarLess>;

    explicit ORTAMetaInfoMap(bool isProxySide = true) : m_isProxySide(isProxySide) {}
    ~ORTAMetaInfoMap() override;

    ORTAMetaInfoMap(const ORTAMetaInfoMap&) = delete;
    ORTAMetaInfoMap& operator=(const ORTAMetaInfoMap&) = delete;

    int AddRef() override;                                                        // 0
    int Release() override;                                                       // 1
    unsigned int QueryInterface(const UuidVar& iid, IHmiUnknown** out) override;  // 2
    unsigned int GetValue(const TextVar& key, TextVar& value) override;           // 4
    unsigned int SetValue(const TextVar& key, const TextVar& value) override;     // 5
    unsigned int GetAllValues(TextVar& text) override;                            // 6
    unsigned int GetContextKind() override { return 1; }                          // 7

    bool IsProxySide() const noexcept { return m_isProxySide; }

    // What the calls carry. Read without a lock, by the one thread that sends.
    const ValueMap& OutgoingValues() const noexcept {
        return m_isProxySide ? m_requestInfo : m_replyInfo;
    }
    // Takes one entry of a header from the other end: inserted, or overwriting an earlier value.
    void SetIncomingValue(const TextVar& key, const TextVar& value);

  private:
    ValueMap& Outgoing() noexcept { return m_isProxySide ? m_requestInfo : m_replyInfo; }
    // Which map is guarded depends on the side, so the lock is asked for here, not on the maps.
    ValueMap& Incoming() noexcept HMI_REQUIRES(m_incomingLock) {
        return m_isProxySide ? m_replyInfo : m_requestInfo;
    }

    std::atomic<std::uint32_t> m_refCount{0};
    bool m_isProxySide;
    // The outgoing one of the two (Outgoing) takes no lock; the incoming one (Incoming) is read
    // and written under m_incomingLock only.
    ValueMap m_requestInfo;
    ValueMap m_replyInfo;
    Mutex m_incomingLock;
};

}  // namespace Hmi
