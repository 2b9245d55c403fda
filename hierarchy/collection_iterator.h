// ICollectionIterator<T>: a position in a collection of T that holds the collection alive, and
// IteratorHandle<T>, the value that hands such an iterator out without a heap allocation.
//
//   IteratorHandle<ITamHierarchyData> it = collection->Begin();
//   const IteratorHandle<ITamHierarchyData> end = collection->End();
//   for (; it != end; it->Next()) {
//       ITamHierarchyData* record = it->Get();  // no reference added
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace Hmi {

template <typename T>
class ICollectionIterator {
  public:
    // Releases the collection. An iterator built in a caller's buffer is destroyed in place and
    // not deleted.
    virtual ~ICollectionIterator() = default;  // 0
    // Moves to the next element; there is no bound check, so never step past the end.
    virtual void Next() = 0;  // 1
    // The element at the position; no reference is added.
    virtual T* Get() = 0;             // 2
    virtual T* GetConst() const = 0;  // 3
    // Same collection and same position. `other` is taken to be of the same class.
    virtual bool Equals(const ICollectionIterator& other) const = 0;  // 4
    virtual const void* GetContainer() const = 0;                     // 5
    // A copy at the same position, with a reference of its own on the collection: built in
    // `buffer` (pointer-aligned) when that is not null and holds the iterator, else allocated.
    virtual ICollectionIterator* Clone(void* buffer, std::size_t size) const = 0;  // 6

  protected:
    ICollectionIterator() = default;
    ICollectionIterator(const ICollectionIterator&) = default;
    ICollectionIterator& operator=(const ICollectionIterator&) = default;
};

// The pointer to the iterator, then room for one iterator of three machine words. The first word
// of that room tells where the iterator lives: an iterator built there has its table pointer in
// it (bit 0 clear); the value 1 means the handle is empty or its iterator is on the heap.
template <typename T>
class IteratorHandle {
  public:
    static constexpr std::size_t kBufferSize = 3 * sizeof(void*);

    IteratorHandle() noexcept { MarkNotInPlace(); }

    // Copies through Clone, in place when the iterator fits.
    IteratorHandle(const IteratorHandle& other) {
        MarkNotInPlace();
        CloneFrom(other);
    }

    IteratorHandle& operator=(const IteratorHandle& other) {
        if (this != &other) {
            Reset();
            CloneFrom(other);
        }
        return *this;
    }

    ~IteratorHandle() { Reset(); }

    // Builds an iterator of class `Iterator` in the buffer; the handle owns it from then on.
    template <typename Iterator, typename... Args>
    Iterator* Emplace(Args&&... args) {
        static_assert(sizeof(Iterator) <= kBufferSize, "the iterator does not fit the handle");
        static_assert(alignof(Iterator) <= alignof(void*), "the buffer is pointer-aligned");
        Reset();
        Iterator* iterator =
            new (static_cast<void*>(m_buffer)) Iterator(std::forward<Args>(args)...);
        m_iterator = iterator;
        return iterator;
    }

    // Destroys the iterator, if any; the handle is empty afterwards.
    void Reset() noexcept {
        ICollectionIterator<T>* iterator = m_iterator;
        const bool inPlace = InPlace();
        m_iterator = nullptr;
        if (inPlace) {
            iterator->~ICollectionIterator<T>();  // the buffer is ours, nothing to free
        } else {
            delete iterator;
        }
        MarkNotInPlace();
    }

    ICollectionIterator<T>* Iterator() const noexcept { return m_iterator; }
    ICollectionIterator<T>* operator->() const noexcept { return m_iterator; }
    ICollectionIterator<T>& operator*() const noexcept { return *m_iterator; }
    bool Empty() const noexcept { return m_iterator == nullptr; }

    // True when the iterator lives in the handle's own buffer.
    bool InPlace() const noexcept { return (BufferWord() & 1u) == 0; }

    // Two empty handles are equal; otherwise both iterators must be of one collection and at
    // one position.
    bool operator==(const IteratorHandle& other) const {
        if (m_iterator == nullptr || other.m_iterator == nullptr) {
            return m_iterator == other.m_iterator;
        }
        return m_iterator->Equals(*other.m_iterator);
    }
    bool operator!=(const IteratorHandle& other) const { return !(*this == other); }

  private:
    std::uintptr_t BufferWord() const noexcept {
        std::uintptr_t word = 0;
        std::memcpy(&word, m_buffer, sizeof word);
        return word;
    }

    void MarkNotInPlace() noexcept {
        const std::uintptr_t one = 1;
        std::memcpy(m_buffer, &one, sizeof one);
    }

    // Clone either builds in the buffer (and so overwrites the word 1) or allocates.
    void CloneFrom(const IteratorHandle& other) {
        if (other.m_iterator != nullptr) {
            m_iterator = other.m_iterator->Clone(m_buffer, kBufferSize);
        }
    }

    ICollectionIterator<T>* m_iterator = nullptr;
    alignas(void*) unsigned char m_buffer[kBufferSize];
};

}  // namespace Hmi
