// JUCE's message thread for plug-ins needs its X11 window system.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "ClapMessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>
#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>

#if LUMOR_CLAP_HAS_POSIX_FD
#include <clap/ext/posix-fd-support.h>
#endif

#include <algorithm>

namespace lumor::clap
{
class HostMessageLoop::Impl final : private juce::LinuxEventLoopInternal::Listener
{
public:
    Impl() { juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this); }

    ~Impl() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        jassert (clients.empty());
    }

    bool attach (Client& client)
    {
        const auto* host = client.host;
        if (auto* timers = static_cast<const clap_host_timer_support*> (host->get_extension (host, CLAP_EXT_TIMER_SUPPORT));
            timers != nullptr && timers->register_timer != nullptr && timers->unregister_timer != nullptr)
            client.timers = timers;
#if LUMOR_CLAP_HAS_POSIX_FD
        if (auto* fds = static_cast<const clap_host_posix_fd_support*> (host->get_extension (host, CLAP_EXT_POSIX_FD_SUPPORT));
            fds != nullptr && fds->register_fd != nullptr && fds->unregister_fd != nullptr)
            client.fds = fds;
#endif
        // A timer the host won't give is no timer: with no descriptors either, nothing would run
        // JUCE's messages, so its own thread goes on serving them.
        if (client.timers != nullptr && ! client.timers->register_timer (host, kTimerPeriodMs, &client.timerId))
        {
            client.timers = nullptr;
            client.timerId = CLAP_INVALID_ID;
        }
        if (! client.drivesLoop())
            return false;

        takeOverMessageThread();
        clients.push_back (&client);
        refreshFds();
        return true;
    }

    void detach (Client& client)
    {
        const auto it = std::find (clients.begin(), clients.end(), &client);
        if (it == clients.end())
            return;

        if (client.timerId != CLAP_INVALID_ID)
            client.timers->unregister_timer (client.host, client.timerId);
        client.timerId = CLAP_INVALID_ID;
        if (fdOwner == &client)
            releaseFds();
        clients.erase (it);
        refreshFds();

        // No host serves JUCE any more: its own thread takes the loop back for whoever is left.
        if (clients.empty() && ! messageThread->isRunning())
            messageThread->start();
    }

    static void dispatchPendingMessages()
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            return;
        // Bounded, so that a descriptor that stays ready can't keep the host's main thread here.
        for (int i = 0; i < 256; ++i)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                break;
    }

private:
    void takeOverMessageThread()
    {
        auto* mm = juce::MessageManager::getInstance();
        if (mm->isThisTheMessageThread())
            return;
        if (messageThread->isRunning())
            messageThread->stop();
        mm->setCurrentThreadAsMessageThread();
    }

    void fdCallbacksChanged() override
    {
        // Descriptors come and go on the message thread; one added elsewhere is still served by
        // the timer's dispatch, which polls them all.
        if (juce::MessageManager::existsAndIsCurrentThread())
            refreshFds();
    }

    // JUCE's descriptors, registered with the first host that takes them.
    void refreshFds()
    {
#if LUMOR_CLAP_HAS_POSIX_FD
        Client* owner = nullptr;
        for (auto* c : clients)
            if (c->fds != nullptr)
            {
                owner = c;
                break;
            }
        if (owner != fdOwner)
            releaseFds();
        fdOwner = owner;
        if (fdOwner == nullptr)
            return;

        const auto* fds = static_cast<const clap_host_posix_fd_support*> (fdOwner->fds);
        auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
        std::sort (wanted.begin(), wanted.end());
        for (const int fd : registeredFds)
            if (! std::binary_search (wanted.begin(), wanted.end(), fd))
                fds->unregister_fd (fdOwner->host, fd);
        std::vector<int> kept;
        for (const int fd : wanted)
            if (std::binary_search (registeredFds.begin(), registeredFds.end(), fd)
                || fds->register_fd (fdOwner->host, fd, CLAP_POSIX_FD_READ))
                kept.push_back (fd);
        registeredFds = std::move (kept);
#endif
    }

    void releaseFds()
    {
#if LUMOR_CLAP_HAS_POSIX_FD
        if (fdOwner != nullptr)
            for (const int fd : registeredFds)
                static_cast<const clap_host_posix_fd_support*> (fdOwner->fds)->unregister_fd (fdOwner->host, fd);
#endif
        registeredFds.clear();
        fdOwner = nullptr;
    }

    juce::SharedResourcePointer<juce::detail::MessageThread> messageThread;
    std::vector<Client*> clients;
    Client* fdOwner = nullptr;
    std::vector<int> registeredFds; // sorted
};

HostMessageLoop::HostMessageLoop() : impl (std::make_unique<Impl>()) {}
HostMessageLoop::~HostMessageLoop() = default;

bool HostMessageLoop::attach (Client& client) { return impl->attach (client); }
void HostMessageLoop::detach (Client& client) { impl->detach (client); }

void HostMessageLoop::onTimer (Client& client, clap_id timerId)
{
    if (timerId == client.timerId)
        Impl::dispatchPendingMessages();
}

void HostMessageLoop::onFd (int fd)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}
} // namespace lumor::clap
