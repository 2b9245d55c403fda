// Everything that differs between compilers and operating systems lives here and only here:
// symbol export, the 32-bit id of the current thread, loading a shared library, the running
// program's path, starting a program (waiting for it, or in the background), whether a stream is
// a terminal, the compiler's spelling of a function signature (used to name interface types),
// the processor's hint for a spinning wait, and the annotations of the compiler's lock checks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#if defined(_MSC_VER)
#include <intrin.h>
#elif defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#if defined(_WIN32)
#define HMI_PLATFORM_WINDOWS 1
#define HMI_DLL_EXPORT __declspec(dllexport)
#define HMI_DLL_IMPORT __declspec(dllimport)
#define HMI_HIDDEN
#else
#define HMI_PLATFORM_WINDOWS 0
#define HMI_DLL_EXPORT __attribute__((visibility("default")))
#define HMI_DLL_IMPORT __attribute__((visibility("default")))
#define HMI_HIDDEN __attribute__((visibility("hidden")))
#endif

// The framework library is a shared library of its own; HMI_FRAMEWORK_BUILD is defined only
// while it is being built.
#if defined(HMI_FRAMEWORK_BUILD)
#define HMI_FRAMEWORK_API HMI_DLL_EXPORT
#else
#define HMI_FRAMEWORK_API HMI_DLL_IMPORT
#endif

// The full signature of the enclosing function, as the compiler spells it.
#if defined(_MSC_VER)
#define HMI_PRETTY_FUNCTION __FUNCSIG__
#else
#define HMI_PRETTY_FUNCTION __PRETTY_FUNCTION__
#endif

// printf-style argument checking where the compiler supports it. MinGW's "printf" checks the
// Microsoft dialect (no %zu, %lld), but its C++ runtime formats with the C99 one.
#if defined(__MINGW32__)
#define HMI_PRINTF_FORMAT(fmtIndex, firstArg) \
    __attribute__((format(gnu_printf, fmtIndex, firstArg)))
#elif defined(__GNUC__) || defined(__clang__)
#define HMI_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define HMI_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

// 1 while AddressSanitizer instruments the build: memory kept for reuse would hide a use after
// free from it.
#if defined(__SANITIZE_ADDRESS__)
#define HMI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HMI_ADDRESS_SANITIZER 1
#endif
#endif
#if !defined(HMI_ADDRESS_SANITIZER)
#define HMI_ADDRESS_SANITIZER 0
#endif

// 1 where the destructor of a thread_local object runs safely at its thread's end. MinGW-w64
// runs it after the thread's emulated thread-local storage has been freed, which corrupts the
// heap: there thread-local objects must be trivially destructible.
#if defined(__MINGW32__)
#define HMI_THREAD_LOCAL_DESTRUCTORS 0
#else
#define HMI_THREAD_LOCAL_DESTRUCTORS 1
#endif

// Clang's thread safety analysis (-Wthread-safety): which lock guards which field, and which
// functions take, leave or need it. Empty for compilers without it (GCC, MSVC); used through the
// wrappers of hmi/annotated_mutex.h, as the standard library's mutexes carry none.
#if defined(__clang__)
#define HMI_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HMI_THREAD_ANNOTATION(x)
#endif
#define HMI_CAPABILITY(name) HMI_THREAD_ANNOTATION(capability(name))
#define HMI_SCOPED_CAPABILITY HMI_THREAD_ANNOTATION(scoped_lockable)
#define HMI_GUARDED_BY(lock) HMI_THREAD_ANNOTATION(guarded_by(lock))
#define HMI_PT_GUARDED_BY(lock) HMI_THREAD_ANNOTATION(pt_guarded_by(lock))
#define HMI_ACQUIRED_BEFORE(...) HMI_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define HMI_REQUIRES(...) HMI_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define HMI_REQUIRES_SHARED(...) HMI_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define HMI_ACQUIRE(...) HMI_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define HMI_ACQUIRE_SHARED(...) HMI_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define HMI_RELEASE(...) HMI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define HMI_RELEASE_SHARED(...) HMI_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define HMI_RELEASE_GENERIC(...) HMI_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define HMI_TRY_ACQUIRE(...) HMI_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define HMI_EXCLUDES(...) HMI_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define HMI_ASSERT_CAPABILITY(lock) HMI_THREAD_ANNOTATION(assert_capability(lock))
#define HMI_RETURN_CAPABILITY(lock) HMI_THREAD_ANNOTATION(lock_returned(lock))
#define HMI_NO_THREAD_SAFETY_ANALYSIS HMI_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace Hmi {
namespace Platform {

// Tells the processor that the caller spins on a value another thread will change: it saves
// power and leaves the core's other hardware thread the room to make that change.
inline void CpuRelax() noexcept {
#if defined(_MSC_VER) || defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

// The operating system's id of the calling thread, as a 32-bit number.
HMI_FRAMEWORK_API std::uint32_t CurrentThreadId();

// Shared libraries: open by path, look a symbol up, close. Null / false on failure;
// LastLibraryError describes the most recent failure of this thread.
HMI_FRAMEWORK_API void* OpenLibrary(const char* path);
HMI_FRAMEWORK_API void* LibrarySymbol(void* library, const char* name);
HMI_FRAMEWORK_API bool CloseLibrary(void* library);
HMI_FRAMEWORK_API const char* LastLibraryError();

// Fills `size` bytes from the operating system's cryptographic random source.
HMI_FRAMEWORK_API void RandomBytes(void* buffer, std::size_t size);

// File name of a shared library called `name` on this platform ("libname.so", "name.dll").
HMI_FRAMEWORK_API const char* SharedLibrarySuffix();

// The absolute path of the running program's file; empty when the system does not tell.
HMI_FRAMEWORK_API std::string ExecutablePath();

// False when the thread with this id has ended: on Windows the process's exit ends every other
// thread before the statics of a library are destroyed. True when it runs or cannot be told.
HMI_FRAMEWORK_API bool ThreadIsRunning(std::uint32_t threadId);

// Runs `task` on a new thread that nobody joins. `running` goes up before the thread starts and
// down once the task has returned and everything it held is gone; from then on the thread runs
// only this library's code, so a library whose code the task was may be unloaded once the count
// it passed is back to 0. False, with `running` as it was and the task dropped, when no thread
// could be started.
HMI_FRAMEWORK_API bool StartDetachedThread(std::function<void()> task, std::atomic<int>& running);

// Runs the program `arguments[0]` (a path, not looked up in PATH) with the other arguments, each
// passed as it is, without a shell. Its standard input is empty; its standard output and error go
// to the files `outputPath` and `errorPath`, created or emptied. Waits for it and returns its exit
// status: 128 + the signal's number when a signal ended it, -1 when it could not be started.
HMI_FRAMEWORK_API int RunProgram(const std::vector<std::string>& arguments,
                                 const std::string& outputPath, const std::string& errorPath);

// The name of this machine; empty when the system does not tell.
HMI_FRAMEWORK_API std::string HostName();

// The columns of the terminal that the stream is; 0 when it is none or does not tell.
HMI_FRAMEWORK_API int TerminalColumns(std::FILE* stream);

// True when the stream is a terminal (a console on Windows), not a file or a pipe.
HMI_FRAMEWORK_API bool IsTerminal(std::FILE* stream);

// A program started in the background, without a shell: its standard input empty, its standard
// output on a pipe that the starter reads line by line, its standard error to a file (or, for an
// empty path, the starter's own). Ended and waited for at the latest by the destructor. Not
// available on Windows, where Start fails.
class HMI_FRAMEWORK_API BackgroundProgram {
  public:
    BackgroundProgram() = default;
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Starts `arguments[0]` (a path) with the other arguments; false with `error` set.
    bool Start(const std::vector<std::string>& arguments, const std::string& errorPath,
               std::string& error);
    bool Running() const noexcept;
    // The next line of its standard output, without its end; false at the output's end or when
    // `timeout` ran out first.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout);
    // Asks it to end (SIGTERM; with `kill` SIGKILL) and waits for it. Its exit status as
    // RunProgram tells it; -1 when none was running.
    int Stop(bool kill);
    // Waits up to `timeout` for it to end by itself; its exit status, -1 when it still runs.
    int Wait(std::chrono::milliseconds timeout);
    // Sends it SIGINT, as Ctrl-C would, or SIGTERM, without waiting; false when none runs.
    bool Signal(bool terminate);

  private:
    int m_process = -1;
    int m_output = -1;
    std::string m_pending;  // read, not yet returned
};

}  // namespace Platform
}  // namespace Hmi
