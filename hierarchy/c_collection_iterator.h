// CCollectionIterator: the iterator that a collection hands out, a position in the collection's
// vector of elements plus a counted reference on the collection, so that an iterator alone
// keeps the collection alive.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

#include "hierarchy/collection_iterator.h"
#include "hmi/unknown.h"

namespace Hmi {

// Iterators come from new or are built in a handle's buffer; no pool of their own.
struct NoAllocator {};

// `VectorIterator` walks elements that derive from T. `Allocator` says where heap copies come
// from; `ChunkSize` is kept for allocators that pool iterators and is not read with NoAllocator.
template <typename VectorIterator, typename T, typename Allocator, std::size_t ChunkSize>
class CCollectionIterator final : public ICollectionIterator<T> {
  public:
    CCollectionIterator(VectorIterator position, IHmiUnknown* container) noexcept
        : m_position(position), m_container(container) {
        if (m_container != nullptr) {
            m_container->AddRef();
        }
    }

    CCollectionIterator(const CCollectionIterator& other) noexcept
        : CCollectionIterator(other.m_position, other.m_container) {}
    CCollectionIterator& operator=(const CCollectionIterator&) = delete;

    ~CCollectionIterator() override {
        if (IHmiUnknown* container = std::exchange(m_container, nullptr)) {
            container->Release();
        }
    }

    void Next() override { ++m_position; }

    // The collection is read-only once filled; the elements' only mutable state is the count
    // they share with it, so handing out a non-const pointer changes nothing stored here.
    T* Get() override { return GetConst(); }
    T* GetConst() const override { return const_cast<T*>(static_cast<const T*>(&*m_position)); }

    bool Equals(const ICollectionIterator<T>& other) const override {
        if (other.GetContainer() != GetContainer()) {
            return false;
        }
        return static_cast<const CCollectionIterator&>(other).m_position == m_position;
    }

    const void* GetContainer() const override { return m_container; }

    ICollectionIterator<T>* Clone(void* buffer, std::size_t size) const override {
        if (buffer != nullptr && size >= sizeof(CCollectionIterator)) {
            return new (buffer) CCollectionIterator(*this);
        }
        return new CCollectionIterator(*this);
    }

  private:
    VectorIterator m_position;
    IHmiUnknown* m_container;
};

}  // namespace Hmi
