// One test case in a child process of its own, so that a crash is that case's failure, not the
// test program's: the program is started again with the given arguments and killed when it takes
// longer than the timeout. The child's exit status says what happened; `meaningOfExit` names the
// non-zero ones a test program gives.
#pragma once

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace lumor::test
{
// Returns 0 when the child exited with 0, else 1; `outcome` says how it ended.
inline int runCaseInChild (std::vector<std::string> args, int timeoutSeconds, const std::function<std::string (int)>& meaningOfExit,
                           std::string& outcome)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    pid_t pid = 0;
    if (args.empty() || posix_spawn (&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    {
        outcome = "could not start";
        return 1;
    }
    int status = 0;
    for (int i = 0; i < timeoutSeconds * 10; ++i)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            if (WIFSIGNALED (status))
                outcome = std::string ("crashed (") + strsignal (WTERMSIG (status)) + ")";
            else if (WIFEXITED (status))
                outcome = WEXITSTATUS (status) == 0 ? std::string ("held") : meaningOfExit (WEXITSTATUS (status));
            else
                outcome = "ended oddly";
            return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? 0 : 1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    kill (pid, SIGKILL);
    waitpid (pid, &status, 0);
    outcome = "did not return within " + std::to_string (timeoutSeconds) + " s";
    return 1;
}
} // namespace lumor::test
