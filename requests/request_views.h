// The pieces under a request's three tables that let them share one reference count.
//
// The primary table (the framework's ORTAProxyMultiRequestBase) answers AddRef and Release with
// uint32; IHmiRequest and ICallContext inherit them from IHmiUnknown, which answers int. One C++
// function cannot override both, so the count lives in CountedMultiRequest under the primary
// table, and each secondary table gets a thin UnknownView whose AddRef and Release forward to it.
// Destruction needs nothing of the kind: the destructor is virtual in all three.
#pragma once

#include <atomic>
#include <cstdint>

#include "hmi/multi_object.h"

namespace Hmi {
namespace Detail {

class CountedMultiRequest : public ORTAProxyMultiRequestBase {
  public:
    std::uint32_t AddRef() final { return m_refCount.fetch_add(1) + 1; }  // 1
    std::uint32_t Release() final {                                       // 2
        const std::uint32_t remaining = m_refCount.fetch_sub(1) - 1;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

    std::uint32_t RefCount() const noexcept { return m_refCount.load(); }

  protected:
    explicit CountedMultiRequest(std::uint32_t contextId) : ORTAProxyMultiRequestBase(contextId) {}

    std::atomic<std::uint32_t> m_refCount{0};
};

// `Interface` seen on `Request`, which derives from this view and from CountedMultiRequest.
template <class Interface, class Request>
class UnknownView : public Interface {
  public:
    int AddRef() final { return static_cast<int>(Whole().CountedMultiRequest::AddRef()); }
    int Release() final { return static_cast<int>(Whole().CountedMultiRequest::Release()); }

  private:
    Request& Whole() noexcept { return static_cast<Request&>(*this); }
};

}  // namespace Detail
}  // namespace Hmi
