// CountedRef: holds one counted reference on an object (anything with AddRef and Release) and
// gives it back at the end of its scope, on every path.
#pragma once

#include <utility>

namespace Hmi {

template <typename T>
class CountedRef {
  public:
    CountedRef() = default;
    CountedRef(const CountedRef& other) : m_object(other.m_object) {
        if (m_object != nullptr) {
            m_object->AddRef();
        }
    }
    CountedRef(CountedRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    CountedRef& operator=(CountedRef other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~CountedRef() { reset(); }

    // Takes over a reference the caller already owns.
    static CountedRef adopt(T* object) {
        CountedRef ref;
        ref.m_object = object;
        return ref;
    }
    // Adds a reference of its own.
    static CountedRef share(T* object) {
        if (object != nullptr) {
            object->AddRef();
        }
        return adopt(object);
    }

    T* get() const noexcept { return m_object; }
    T* operator->() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

    void reset() {
        if (T* object = std::exchange(m_object, nullptr)) {
            object->Release();
        }
    }
    // Gives the reference up to the caller without releasing it.
    T* detach() noexcept { return std::exchange(m_object, nullptr); }

  private:
    T* m_object = nullptr;
};

}  // namespace Hmi
