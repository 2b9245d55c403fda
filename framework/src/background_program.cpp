/*
 * Runs one child process at a time and hands its standard output to the caller line by line; on
 * Windows each operation just reports failure. Start sets m_process and m_output, where -1 means
 * no child and no open pipe. ReadLine moves bytes from the pipe through m_pending, and Wait or
 * Stop collects the exit status and frees the object for another Start. No lock guards these
 * members, so callers must not overlap their calls.
 */
#include "hmi/platform.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "program_arguments.h"

#if !HMI_PLATFORM_WINDOWS
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; Start passes it on so that the child inherits the
// environment.
extern char** environ;
#endif

namespace Hmi {
namespace Platform {

#if HMI_PLATFORM_WINDOWS

BackgroundProgram::~BackgroundProgram() = default;

bool BackgroundProgram::Start(const std::vector<std::string>& /*arguments*/,
                              const std::string& /*errorPath*/, std::string& error) {
    error = "starting a program in the background is not available on this system";
    return false;
}

bool BackgroundProgram::Running() const noexcept {
    return false;
}

bool BackgroundProgram::ReadLine(std::string& /*line*/, std::chrono::milliseconds /*timeout*/) {
    return false;
}

int BackgroundProgram::Stop(bool /*kill*/) {
    return -1;
}

int BackgroundProgram::Wait(std::chrono::milliseconds /*timeout*/) {
    return -1;
}

bool BackgroundProgram::Signal(bool /*terminate*/) {
    return false;
}

#else

namespace {

// Folds a waitpid status into one number, as shells do: exit code 3 gives 3, death by SIGKILL (9)
// gives 128 + 9 = 137.
int ExitStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

BackgroundProgram::~BackgroundProgram() {
    Stop(true);
}

bool BackgroundProgram::Start(const std::vector<std::string>& arguments,
                              const std::string& errorPath, std::string& error) {
    // m_process stays set until Wait or Stop has collected the child, so even one that has ended
    // by itself blocks a new Start.
    if (arguments.empty() || m_process != -1) {
        error = arguments.empty() ? "no program named" : "a program runs already";
        return false;
    }
    int pipeEnds[2] = {-1, -1};
    // Close-on-exec keeps both ends out of the started program; only the copy made as descriptor 1
    // survives there. A stray write end in another process would keep ReadLine from seeing the end
    // of the output.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    std::vector<char*> argv = ArgumentVector(arguments);
    pid_t child = 0;
    // The file actions run in the child in the order added, before the program starts. posix_spawn
    // does not search PATH, so the first argument must be a usable path. The parent's write end is
    // closed afterwards, or the pipe would never report its end.
    const int spawned =
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1) == 0 &&
                (errorPath.empty() ||
                 ::posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(),
                                                    O_WRONLY | O_CREAT | O_TRUNC, 0644) == 0)
            ? ::posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), environ)
            : errno;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        error = "cannot start " + arguments.front() + ": " + std::strerror(spawned);
        return false;
    }
    m_process = child;
    m_output = pipeEnds[0];
    // Text left from an earlier child would otherwise be read as output of this one.
    m_pending.clear();
    return true;
}

bool BackgroundProgram::Running() const noexcept {
    return m_process != -1;
}

bool BackgroundProgram::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    // One deadline covers all rounds, so a child that trickles bytes without a newline cannot
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered text goes first, so a complete line is returned even with a zero timeout:
        // "a\nb" yields "a" and leaves "b".
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return true;
        }
        if (m_output == -1) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{m_output, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::read(m_output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the end of the output, and a read error is treated alike; with m_output at -1,
        // later calls serve only buffered lines.
        if (got <= 0) {
            ::close(m_output);
            m_output = -1;
            continue;
        }
        m_pending.append(buffer, static_cast<std::size_t>(got));
    }
}

// Asks without blocking every 5 ms, and at least once even for a zero timeout. After a timeout the
// child is still held and Wait may be called again. Nothing drains the pipe here, so a child
// blocked on a full pipe will not end until its output is read.
int BackgroundProgram::Wait(std::chrono::milliseconds timeout) {
    if (m_process == -1) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_process, &status, WNOHANG);
        if (done == m_process) {
            m_process = -1;
            if (m_output != -1) {
                ::close(m_output);
                m_output = -1;
            }
            return ExitStatus(status);
        }
        // The child can no longer be waited for; its id is forgotten so that no later signal goes
        // to an unrelated process.
        if (done < 0 && errno != EINTR) {
            m_process = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Only sends the signal; the child still has to be collected by Wait or Stop. The test for -1
// matters, because kill(-1, ...) addresses every process the caller may signal.
bool BackgroundProgram::Signal(bool terminate) {
    return m_process != -1 && ::kill(m_process, terminate ? SIGTERM : SIGINT) == 0;
}

// Blocks until the child is gone, so with SIGTERM a child that ignores the signal holds up the
// caller. One that had already exited still yields its own exit code.
int BackgroundProgram::Stop(bool kill) {
    if (m_process == -1) {
        return -1;
    }
    ::kill(m_process, kill ? SIGKILL : SIGTERM);
    int status = 0;
    while (::waitpid(m_process, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    m_process = -1;
    if (m_output != -1) {
        ::close(m_output);
        m_output = -1;
    }
    return status == -1 ? -1 : ExitStatus(status);
}

#endif

}  // namespace Platform
}  // namespace Hmi
