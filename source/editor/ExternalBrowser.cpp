#include "ExternalBrowser.h"

#include <string>
#include <vector>

#if JUCE_LINUX
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <sys/resource.h>
 #include <sys/stat.h>
 #include <sys/syscall.h>
 #include <sys/wait.h>
 #include <unistd.h>

extern char** environ;
#endif

namespace vt
{
namespace
{
bool isAsciiLetterOrDigit (juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
} // namespace

bool isMakerSiteUrl (const juce::String& url)
{
    // Long enough for any page of the site; a longer one is not something the page sends.
    constexpr int maxLength = 512;
    if (url.length() > maxLength)
        return false;

    const juce::String host (LUMOR_MAKER_HOST);
    juce::String rest;
    bool onTheSite = false;
    for (const auto& root : { "https://" + host + "/", "https://www." + host + "/" })
    {
        if (url.startsWith (root))
        {
            rest = url.substring (root.length());
            onTheSite = true;
        }
    }
    if (! onTheSite)
        return false;

    bool inQuery = false;
    for (const auto c : rest)
    {
        if (isAsciiLetterOrDigit (c) || c == '-' || c == '.' || c == '_' || c == '~')
            continue;
        if (c == '/' && ! inQuery)
            continue;
        if (c == '?' && ! inQuery)
        {
            inQuery = true;
            continue;
        }
        if ((c == '=' || c == '&') && inQuery)
            continue;
        return false;
    }
    return true;
}

juce::StringArray browserCommandFor (const juce::String& url)
{
    return { "xdg-open", url };
}

#if JUCE_LINUX
namespace
{
bool isExecutableFile (const std::string& path)
{
    struct stat info {};
    return stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode) && access (path.c_str(), X_OK) == 0;
}

// As execvp would, but here, before the fork: the child may only make async-signal-safe calls.
// Empty PATH entries (the current folder) are skipped.
std::string findProgram (const juce::String& name)
{
    const std::string program = name.toStdString();
    if (program.find ('/') != std::string::npos)
        return isExecutableFile (program) ? program : std::string();

    const char* path = std::getenv ("PATH");
    juce::StringArray folders;
    folders.addTokens (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ":", "");
    for (const auto& folder : folders)
    {
        if (folder.isEmpty())
            continue;
        const auto candidate = folder.toStdString() + "/" + program;
        if (isExecutableFile (candidate))
            return candidate;
    }
    return {};
}

int highestDescriptorToClose()
{
    struct rlimit limit {};
    if (getrlimit (RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 65535;
    return (int) std::min<rlim_t> (limit.rlim_cur, 1 << 20) - 1;
}
} // namespace

bool launchDetached (const juce::StringArray& argv)
{
    if (argv.isEmpty())
        return false;
    const auto program = findProgram (argv[0]);
    if (program.empty())
        return false;

    std::vector<std::string> arguments;
    for (const auto& a : argv)
        arguments.push_back (a.toStdString());
    std::vector<char*> pointers;
    for (auto& a : arguments)
        pointers.push_back (a.data());
    pointers.push_back (nullptr);

    const int devNull = open ("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        return false;
    const int lastDescriptor = highestDescriptorToClose();

    // Two forks: the middle process ends at once and is reaped here, so the program is adopted by
    // init and never becomes our zombie, and this call returns without waiting for it (xdg-open
    // may run as long as the browser it starts).
    const pid_t middle = fork();
    if (middle < 0)
    {
        close (devNull);
        return false;
    }

    if (middle == 0)
    {
        // Only async-signal-safe calls from here on: another thread may have held any lock at the
        // moment of the fork.
        const pid_t programPid = fork();
        if (programPid != 0)
            _exit (programPid > 0 ? 0 : 1);

        setsid();
        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            sigaction (s, &defaultAction, nullptr); // an ignored SIGPIPE or SIGCHLD would outlive exec

        dup2 (devNull, STDIN_FILENO);
        dup2 (devNull, STDOUT_FILENO);
        dup2 (devNull, STDERR_FILENO);
        if (syscall (SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int fd = 3; fd <= lastDescriptor; ++fd)
                close (fd);

        execve (program.c_str(), pointers.data(), environ);
        _exit (127);
    }

    close (devNull);
    int status = 0;
    pid_t reaped;
    do
        reaped = waitpid (middle, &status, 0);
    while (reaped < 0 && errno == EINTR);

    // ECHILD: the host reaps its children itself (SIGCHLD ignored or handled); the middle process
    // is gone either way.
    if (reaped < 0)
        return errno == ECHILD;
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
#else
bool launchDetached (const juce::StringArray&)
{
    return false;
}
#endif
} // namespace vt
