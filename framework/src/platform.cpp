/*
 * Wraps the operating system services the framework needs, with a Windows and a POSIX branch
 * inside each function: threads, loadable libraries, random bytes, host and terminal queries, and
 * running another program. Most failures come back as a plain value such as false, null, zero, -1
 * or an empty string; RandomBytes throws instead. Opening a library and looking up a symbol also
 * leave a text in a per-thread buffer, which LastLibraryError hands out. RunProgram builds on the
 * helpers above it: quoted arguments and owned handles on Windows, a null-terminated argument
 * vector elsewhere.
 */
#if defined(_WIN32)
#define _CRT_RAND_S  // rand_s: the system's cryptographic generator
#endif
#include "hmi/platform.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "program_arguments.h"

#if HMI_PLATFORM_WINDOWS
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so a child starts with this process's environment.
extern char** environ;
#endif

namespace Hmi {
namespace Platform {

namespace {

// A fixed array: nothing thread-local may need a destructor (see HMI_THREAD_LOCAL_DESTRUCTORS).
thread_local char t_lastError[512];

// Text longer than 511 characters is cut; snprintf still ends it with a zero.
void RememberLibraryError(const std::string& text) noexcept {
    std::snprintf(t_lastError, sizeof t_lastError, "%s", text.c_str());
}

}  // namespace

bool ThreadIsRunning(std::uint32_t threadId) {
#if HMI_PLATFORM_WINDOWS
    HANDLE thread = ::OpenThread(SYNCHRONIZE, FALSE, static_cast<DWORD>(threadId));
    if (thread == nullptr) {
        return false;
    }
    // A thread handle becomes signaled when its thread ends, so a wait of zero milliseconds that
    // times out means it still runs.
    const DWORD state = ::WaitForSingleObject(thread, 0);
    ::CloseHandle(thread);
    return state == WAIT_TIMEOUT;
#else
    // Threads go on running while the statics are destroyed at exit.
    static_cast<void>(threadId);
    // Every id counts as running here, so callers cannot use this branch to detect a finished
    // thread.
    return true;
#endif
}

// The thread keeps a reference to running, so the counter must outlive it; waiting for the count
// to drop is the way to know the task is gone. The task must not throw: an exception leaving a
// thread's function ends the process.
bool StartDetachedThread(std::function<void()> task, std::atomic<int>& running) {
    // Counted before the thread exists, so nobody can read a count that misses a thread already
    // started.
    running.fetch_add(1);
    try {
        // The thread's own function and its state are this library's code.
        std::thread([task = std::move(task), &running]() mutable {
            {
                const std::function<void()> own = std::move(task);
                own();
            }  // the caller's code and what it held go before the count says so
            running.fetch_sub(1);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        // The thread could not be started, so its own decrement will never run and the count is
        // taken back here.
        running.fetch_sub(1);
        return false;
    }
}

std::uint32_t CurrentThreadId() {
#if HMI_PLATFORM_WINDOWS
    return static_cast<std::uint32_t>(::GetCurrentThreadId());
#else
    // Cached per thread, so the system call is made once in each thread that asks.
    static thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
#endif
}

// Returns null on failure, with the reason kept for LastLibraryError on the same thread.
void* OpenLibrary(const char* path) {
#if HMI_PLATFORM_WINDOWS
    HMODULE handle = ::LoadLibraryA(path);
    if (handle == nullptr) {
        RememberLibraryError("LoadLibrary failed with error " + std::to_string(::GetLastError()));
    }
    return reinterpret_cast<void*>(handle);
#else
    // RTLD_NOW resolves the symbols while loading, so a missing function fails here and not at its
    // first call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror clears its message when read, so it is called once and the pointer kept.
        const char* error = ::dlerror();
        RememberLibraryError(error != nullptr ? error : "dlopen failed");
    }
    return handle;
#endif
}

void* LibrarySymbol(void* library, const char* name) {
    // Without this check a null handle could mean the default search scope to dlsym, as it does
    // with glibc, and find a symbol of some other library.
    if (library == nullptr) {
        RememberLibraryError("no library");
        return nullptr;
    }
#if HMI_PLATFORM_WINDOWS
    FARPROC symbol = ::GetProcAddress(reinterpret_cast<HMODULE>(library), name);
    if (symbol == nullptr) {
        RememberLibraryError(std::string("symbol not found: ") + name);
    }
    return reinterpret_cast<void*>(symbol);
#else
    ::dlerror();
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        RememberLibraryError(std::string("symbol not found: ") + name);
    }
    return symbol;
#endif
}

// A failed close is reported by the result alone; the stored error text is not touched.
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

// Points into the calling thread's own buffer: empty until a first failure, overwritten by the
// next one and not cleared by a success. Copy the text to keep it.
const char* LastLibraryError() {
    return t_lastError;
}

// Fills the whole buffer or throws; after a throw its first part may already be written. A size of
// zero writes nothing.
void RandomBytes(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
#if HMI_PLATFORM_WINDOWS
    while (size > 0) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) {
            throw std::runtime_error("rand_s failed");
        }
        // Each round yields the bytes of one unsigned int, so with four-byte values a size of 10
        // is filled in chunks of 4, 4 and 2.
        const std::size_t chunk = size < sizeof value ? size : sizeof value;
        std::memcpy(out, &value, chunk);
        out += chunk;
        size -= chunk;
    }
#else
    while (size > 0) {
        // getrandom may deliver fewer bytes than asked for, so the loop continues behind those
        // already there.
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            // A signal arrived before any byte was delivered; the same request is simply repeated.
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

#if HMI_PLATFORM_WINDOWS
namespace {

// One argument as the C runtime's command-line parser splits it again: quoted when it holds
// blanks or quotes, with the backslashes before a quote doubled.
void AppendArgument(std::string& line, const std::string& argument) {
    if (!line.empty()) {
        line += ' ';
    }
    // An empty argument takes the quoted path too: without its quotes it would vanish from the
    // command line and shift those after it.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    // Backslashes are held back until the next character shows whether they stand before a quote.
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubled for the backslashes themselves, plus one to escape the quote: one backslash
            // and a quote become three backslashes and a quote.
            line.append(backslashes * 2 + 1, '\\');
        } else {
            // Before any other character backslashes are literal and keep their number.
            line.append(backslashes, '\\');
        }
        line += c;
        backslashes = 0;
    }
    // The closing quote follows, so trailing backslashes are doubled too; otherwise the last one
    // would escape it and the argument would run on.
    line.append(backslashes * 2, '\\');
    line += '"';
}

// Closes its handle at the end of the scope, on early returns as well. Not copyable, since two
// owners would close the same handle twice.
class OwnedHandle {
  public:
    explicit OwnedHandle(HANDLE handle) : m_handle(handle) {}
    ~OwnedHandle() {
        if (Valid()) {
            ::CloseHandle(m_handle);
        }
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    // CreateFile signals failure with INVALID_HANDLE_VALUE, other calls with null; neither may be
    // closed.
    bool Valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }

  private:
    HANDLE m_handle;
};

}  // namespace
#endif

std::string HostName() {
    char name[256] = {};
#if HMI_PLATFORM_WINDOWS
    DWORD size = sizeof name;
    if (::GetComputerNameA(name, &size) == 0) {
        return std::string();
    }
#else
    // The last byte stays zero from the initialization, so a name that is cut off still ends
    // properly.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
#endif
    return name;
}

// Zero means the width is unknown, for instance because the stream is redirected to a file.
int TerminalColumns(std::FILE* stream) {
#if HMI_PLATFORM_WINDOWS
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || ::GetConsoleScreenBufferInfo(handle, &info) == 0) {
        return 0;
    }
    // Both edges belong to the window: Left 0 and Right 119 make 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
#endif
}

bool IsTerminal(std::FILE* stream) {
#if HMI_PLATFORM_WINDOWS
    return ::_isatty(::_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

std::string ExecutablePath() {
    // Paths longer than the first guess are rare; the buffer grows until the path fits.
    std::vector<char> buffer(1024);
    // Tries 1024, 2048 and so on up to 65536 bytes, then gives up with an empty string.
    while (buffer.size() <= 65536) {
#if HMI_PLATFORM_WINDOWS
        const DWORD length =
            ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::string();
        }
        // A path that was cut off reports the full buffer size, so only a smaller length proves
        // that it fitted.
        if (length < buffer.size()) {
            return std::string(buffer.data(), length);
        }
#else
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            return std::string();
        }
        // readlink cuts silently and adds no terminating zero, hence the strict comparison and the
        // explicit length.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
#endif
        buffer.resize(buffer.size() * 2);
    }
    return std::string();
}

// Blocks until the program ends and returns its exit code, or -1 when it could not be started or
// waited for. Its input is the null device, and both output files are created or emptied first.
// The first argument is used as the program's path, without a search through PATH.
int RunProgram(const std::vector<std::string>& arguments, const std::string& outputPath,
               const std::string& errorPath) {
    if (arguments.empty()) {
        return -1;
    }
#if HMI_PLATFORM_WINDOWS
    std::string commandLine;
    for (const std::string& argument : arguments) {
        AppendArgument(commandLine, argument);
    }
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    // Only inheritable handles may be named in the handle list below.
    inheritable.bInheritHandle = TRUE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const OwnedHandle input(::CreateFileA("NUL", GENERIC_READ, share, &inheritable, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    const OwnedHandle output(::CreateFileA(outputPath.c_str(), GENERIC_WRITE, share, &inheritable,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const OwnedHandle error(::CreateFileA(errorPath.c_str(), GENERIC_WRITE, share, &inheritable,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.Valid() || !output.Valid() || !error.Valid()) {
        return -1;
    }

    // The child inherits these three handles and no other: an inherited handle of our own
    // output pipe would keep whoever reads it waiting for as long as the child lives.
    HANDLE inherited[] = {input.Get(), output.Get(), error.Get()};
    // The first call just reports the size needed; the second sets the list up in a buffer of that
    // size.
    SIZE_T listSize = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listBuffer(listSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &listSize)) {
        return -1;
    }
    int status = -1;
    // The list refers to the inherited array instead of copying it, so the array must live until
    // the list is deleted.
    if (::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                    sizeof inherited, nullptr, nullptr)) {
        STARTUPINFOEXA startup{};
        // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT; with the
        // plain size the attribute list would not be accepted.
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = input.Get();
        startup.StartupInfo.hStdOutput = output.Get();
        startup.StartupInfo.hStdError = error.Get();
        startup.lpAttributeList = attributes;
        PROCESS_INFORMATION process{};
        if (::CreateProcessA(arguments.front().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                             &process)) {
            const OwnedHandle processHandle(process.hProcess);
            const OwnedHandle threadHandle(process.hThread);
            DWORD code = 0;
            if (::WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                ::GetExitCodeProcess(process.hProcess, &code)) {
                status = static_cast<int>(code);
            }
        }
    }
    ::DeleteProcThreadAttributeList(attributes);
    return status;
#else
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    std::vector<char*> argv = ArgumentVector(arguments);
    pid_t child = 0;
    // The chain stops at the first step that fails, and the actions are destroyed either way.
    // Descriptors 0, 1 and 2 are opened in the child, so this process's own streams stay as they
    // are.
    const bool spawned =
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        ::posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), flags, 0644) == 0 &&
        ::posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), flags, 0644) == 0 &&
        ::posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    if (!spawned) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait; giving up then would lose the exit status and leave the
    // child unreaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        // The shell's convention: a child ended by signal 9 gives 137.
        return 128 + WTERMSIG(status);
    }
    return -1;
#endif
}

}  // namespace Platform
}  // namespace Hmi
