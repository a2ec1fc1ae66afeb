#pragma once

// A child process that a test starts and always stops, and a virtual X display of the test's own.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lumo::test
{

using Clock = std::chrono::steady_clock;

/** A child process that is killed and reaped if the test leaves early. */
struct Child
{
    pid_t pid = -1;

    ~Child() { stop (SIGKILL); }

    /** The exit status once the process has ended within `timeout`, or nothing. */
    std::optional<int> waitForExit (std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;

        while (pid > 0 && Clock::now() < deadline)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return std::nullopt;
    }

    void stop (int signal)
    {
        if (pid <= 0)
            return;

        kill (pid, signal);
        waitForExit (std::chrono::seconds (5));
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }
};

/** Xvfb on a display number it picks itself (-displayfd), so that parallel runs never clash. */
inline std::optional<std::string> startVirtualDisplay (Child& server)
{
    int fds[2];
    if (pipe (fds) != 0)
        return std::nullopt;

    server.pid = fork();
    if (server.pid == 0)
    {
        // The server goes with the test, even where the test dies before it can stop it.
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        close (fds[0]);
        const int devNull = open ("/dev/null", O_WRONLY);
        dup2 (devNull, STDOUT_FILENO);
        dup2 (devNull, STDERR_FILENO);
        const auto fd = std::to_string (fds[1]);
        execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                static_cast<char*> (nullptr));
        _exit (127);
    }

    close (fds[1]);
    std::string number;
    pollfd ready { fds[0], POLLIN, 0 };

    while (poll (&ready, 1, 10000) > 0)
    {
        char c = 0;
        if (read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }

    close (fds[0]);
    if (number.empty())
        return std::nullopt;
    return ":" + number;
}

} // namespace lumo::test
