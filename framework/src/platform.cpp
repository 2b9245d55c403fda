#if defined(_WIN32)
#define _CRT_RAND_S  // rand_s: the system's cryptographic generator
#endif
#include "hmi/platform.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <cerrno>
#include <string>

#if HMI_PLATFORM_WINDOWS
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Hmi {
namespace Platform {

namespace {
thread_local std::string t_lastError;
}

std::uint32_t CurrentThreadId() {
#if HMI_PLATFORM_WINDOWS
    return static_cast<std::uint32_t>(::GetCurrentThreadId());
#else
    static thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
#endif
}

void* OpenLibrary(const char* path) {
#if HMI_PLATFORM_WINDOWS
    HMODULE handle = ::LoadLibraryA(path);
    if (handle == nullptr) {
        t_lastError = "LoadLibrary failed with error " + std::to_string(::GetLastError());
    }
    return reinterpret_cast<void*>(handle);
#else
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        t_lastError = error != nullptr ? error : "dlopen failed";
    }
    return handle;
#endif
}

void* LibrarySymbol(void* library, const char* name) {
    if (library == nullptr) {
        t_lastError = "no library";
        return nullptr;
    }
#if HMI_PLATFORM_WINDOWS
    FARPROC symbol = ::GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    if (symbol == nullptr) {
        t_lastError = std::string("symbol not found: ") + name;
    }
    return reinterpret_cast<void*>(symbol);
#else
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        t_lastError = std::string("symbol not found: ") + name;
    }
    return symbol;
#endif
}

bool CloseLibrary(void* library) {
    if (library == nullptr) {
        return false;
    }
#if HMI_PLATFORM_WINDOWS
    return ::FreeLibrary(reinterpret_cast<HMODULE>(library)) != 0;
#else
    return ::dlclose(library) == 0;
#endif
}

const char* LastLibraryError() { return t_lastError.c_str(); }

void RandomBytes(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
#if HMI_PLATFORM_WINDOWS
    while (size > 0) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            throw std::runtime_error("rand_s failed");
        }
        const std::size_t chunk = size < sizeof value ? size : sizeof value;
        std::memcpy(out, &value, chunk);
        out += chunk;
        size -= chunk;
    }
#else
    while (size > 0) {
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("getrandom failed");
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
#endif
}

const char* SharedLibrarySuffix() {
#if HMI_PLATFORM_WINDOWS
    return ".dll";
#else
    return ".so";
#endif
}

}  // namespace Platform
}  // namespace Hmi
