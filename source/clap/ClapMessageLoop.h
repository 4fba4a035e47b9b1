#pragma once

#include <clap/clap.h>
#include <clap/ext/timer-support.h>

#include <juce_events/juce_events.h>

#include <memory>
#include <vector>

namespace lumor::clap
{
// JUCE's message loop inside a CLAP host. JUCE wants one message thread; a plug-in in a host must
// use the host's main thread for that, and the host only calls a plug-in there when asked to: for
// a file descriptor (posix-fd-support) or a timer (timer-support). Each instance asks its host for
// a timer; JUCE's descriptors go to one instance's host at a time, and move on when it goes.
// While no instance has a host that offers either, JUCE's own background thread runs the loop,
// as its VST3 wrapper does.
class HostMessageLoop
{
public:
    HostMessageLoop();
    ~HostMessageLoop();

    // An instance's host and plug-in, on the main thread from the instance's init to its destroy.
    struct Client
    {
        const clap_host* host = nullptr;
        const clap_plugin* plugin = nullptr;
        const clap_host_timer_support* timers = nullptr;
        const void* fds = nullptr; // const clap_host_posix_fd_support*, when the headers have it
        clap_id timerId = CLAP_INVALID_ID;
        bool drivesLoop() const noexcept { return timers != nullptr || fds != nullptr; }
    };

    // Returns false when the host offers neither extension: the background thread then serves JUCE.
    bool attach (Client& client);
    void detach (Client& client);

    // The host's callbacks, forwarded by the plug-in.
    void onTimer (Client& client, clap_id timerId);
    void onFd (int fd);

    static constexpr uint32_t kTimerPeriodMs = 10;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace lumor::clap
