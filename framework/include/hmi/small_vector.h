// SmallVector<T, N>: a vector whose first N elements live inside the object itself, for lists
// that are made and dropped with every call and nearly always hold one element (a key list of
// one identifier, the one system of a request): those need no heap block at all. Beyond N the
// elements move to the heap as in std::vector. Elements must be nothrow move constructible.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Hmi {

template <typename T, std::size_t N>
class SmallVector {
    static_assert(N > 0, "a small vector keeps at least one element in place");
    static_assert(std::is_nothrow_move_constructible<T>::value,
                  "elements move between the inline room and the heap without throwing");

  public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() noexcept {}
    SmallVector(std::initializer_list<T> items) : SmallVector() {
        reserve(items.size());
        for (const T& item : items) {
            push_back(item);
        }
    }
    SmallVector(const SmallVector& other) : SmallVector() {
        reserve(other.m_size);
        for (const T& item : other) {
            push_back(item);
        }
    }
    SmallVector(SmallVector&& other) noexcept : SmallVector() { TakeFrom(other); }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            SmallVector copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            FreeAll();
            TakeFrom(other);
        }
        return *this;
    }
    ~SmallVector() { FreeAll(); }

    size_type size() const noexcept { return m_size; }
    size_type capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_size == 0; }
    // True while the elements live inside the object.
    bool inPlace() const noexcept { return m_data == Inline(); }

    T* data() noexcept { return m_data; }
    const T* data() const noexcept { return m_data; }
    iterator begin() noexcept { return m_data; }
    iterator end() noexcept { return m_data + m_size; }
    const_iterator begin() const noexcept { return m_data; }
    const_iterator end() const noexcept { return m_data + m_size; }
    const_iterator cbegin() const noexcept { return m_data; }
    const_iterator cend() const noexcept { return m_data + m_size; }

    T& operator[](size_type index) noexcept { return m_data[index]; }
    const T& operator[](size_type index) const noexcept { return m_data[index]; }
    T& at(size_type index) {
        CheckIndex(index);
        return m_data[index];
    }
    const T& at(size_type index) const {
        CheckIndex(index);
        return m_data[index];
    }
    T& front() noexcept { return m_data[0]; }
    T& back() noexcept { return m_data[m_size - 1]; }
    const T& front() const noexcept { return m_data[0]; }
    const T& back() const noexcept { return m_data[m_size - 1]; }

    void reserve(size_type count) {
        if (count > m_capacity) {
            Relocate(count, nullptr);
        }
    }

    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (m_size == m_capacity) {
            // The new element is built before the old ones move: its arguments may be one of
            // them.
            const size_type grown = m_capacity * 2 > m_size + 1 ? m_capacity * 2 : m_size + 1;
            T* fresh = Allocate(grown);
            try {
                new (static_cast<void*>(fresh + m_size)) T(std::forward<Args>(args)...);
            } catch (...) {
                ::operator delete(fresh);
                throw;
            }
            Relocate(grown, fresh);
        } else {
            new (static_cast<void*>(m_data + m_size)) T(std::forward<Args>(args)...);
        }
        ++m_size;
        return back();
    }

    // Removes the element at `position`; the ones after it keep their order.
    iterator erase(const_iterator position) noexcept {
        T* at = m_data + (position - m_data);
        for (T* next = at + 1; next != end(); ++next) {
            *(next - 1) = std::move(*next);
        }
        back().~T();
        --m_size;
        return at;
    }

    void pop_back() noexcept {
        back().~T();
        --m_size;
    }

    // Destroys the elements; the room stays.
    void clear() noexcept {
        for (T* item = m_data; item != m_data + m_size; ++item) {
            item->~T();
        }
        m_size = 0;
    }

    void swap(SmallVector& other) noexcept {
        SmallVector held(std::move(other));
        other = std::move(*this);
        *this = std::move(held);
    }

  private:
    T* Inline() noexcept { return reinterpret_cast<T*>(m_inline); }
    const T* Inline() const noexcept { return reinterpret_cast<const T*>(m_inline); }

    static T* Allocate(size_type count) {
        if (count > static_cast<size_type>(-1) / sizeof(T)) {
            throw std::length_error("SmallVector too long");
        }
        return static_cast<T*>(::operator new(count * sizeof(T)));
    }

    void CheckIndex(size_type index) const {
        if (index >= m_size) {
            throw std::out_of_range("SmallVector index out of range");
        }
    }

    // Moves the elements to room for `count` (`fresh` if given, else a new block).
    void Relocate(size_type count, T* fresh) {
        T* target = fresh != nullptr ? fresh : Allocate(count);
        for (size_type i = 0; i < m_size; ++i) {
            new (static_cast<void*>(target + i)) T(std::move(m_data[i]));
            m_data[i].~T();
        }
        if (!inPlace()) {
            ::operator delete(m_data);
        }
        m_data = target;
        m_capacity = count;
    }

    void FreeAll() noexcept {
        clear();
        if (!inPlace()) {
            ::operator delete(m_data);
            m_data = Inline();
            m_capacity = N;
        }
    }

    // This object is empty and in place.
    void TakeFrom(SmallVector& other) noexcept {
        if (other.inPlace()) {
            for (size_type i = 0; i < other.m_size; ++i) {
                new (static_cast<void*>(Inline() + i)) T(std::move(other.m_data[i]));
                other.m_data[i].~T();
            }
            m_size = other.m_size;
        } else {
            m_data = other.m_data;
            m_capacity = other.m_capacity;
            m_size = other.m_size;
            other.m_data = other.Inline();
            other.m_capacity = N;
        }
        other.m_size = 0;
    }

    T* m_data = Inline();
    size_type m_size = 0;
    size_type m_capacity = N;
    alignas(T) unsigned char m_inline[N * sizeof(T)];
};

}  // namespace Hmi
