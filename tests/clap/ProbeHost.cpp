#include "ProbeHost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace probe
{
namespace
{
// A plain variable, so it must be set before other threads start asking. The audio thread's id is
// atomic because it can change while callbacks arrive on other threads.
std::thread::id mainThreadId;
std::atomic<std::thread::id> audioThreadId;

// Every live host, for serveMainThread (main thread only).
std::vector<ProbeHost*> liveHosts;

// notAudioThread admits the main thread as well as threads the plug-in starts itself.
enum class Rule { anyThread, mainThread, notAudioThread };

// The table below is indexed by the Call value, so its rows must stay in the order of that enum. A
// row out of place would check one callback by another's rule and report the wrong name.
struct CallRule
{
    const char* name;
    Rule rule;
};

// What CLAP 1.1 allows each host callback.
constexpr CallRule kCallRules[ProbeHost::numCalls] = {
    { "get_extension", Rule::anyThread },
    { "request_restart", Rule::anyThread },
    { "request_process", Rule::anyThread },
    { "request_callback", Rule::anyThread },
    { "params.rescan", Rule::mainThread },
    { "params.clear", Rule::mainThread },
    { "params.request_flush", Rule::notAudioThread },
    { "latency.changed", Rule::mainThread },
    { "state.mark_dirty", Rule::mainThread },
    { "gui.resize_hints_changed", Rule::anyThread },
    { "gui.request_resize", Rule::anyThread },
    { "gui.request_show", Rule::anyThread },
    { "gui.request_hide", Rule::anyThread },
    { "gui.closed", Rule::anyThread },
    { "timer-support.register_timer", Rule::mainThread },
    { "timer-support.unregister_timer", Rule::mainThread },
    { "posix-fd-support.register_fd", Rule::mainThread },
    { "posix-fd-support.modify_fd", Rule::mainThread },
    { "posix-fd-support.unregister_fd", Rule::mainThread },
    { "log.log", Rule::anyThread },
};

using Clock = std::chrono::steady_clock;
} // namespace

void markMainThread()
{
    mainThreadId = std::this_thread::get_id();
}

bool onMainThread()
{
    return std::this_thread::get_id() == mainThreadId;
}

bool onAudioThread()
{
    // Before an AudioThread exists the stored id is the default one, which no running thread has,
    // so the answer is false.
    return std::this_thread::get_id() == audioThreadId.load();
}

//==============================================================================
AudioThread::AudioThread() : thread ([this] { loop(); })
{
    // The thread may already be running by now, but it only waits for work. No job can start
    // before run is called, so each job finds the id in place.
    audioThreadId = thread.get_id();
}

AudioThread::~AudioThread()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Set under the mutex so that the thread can't check its condition, miss the change and
        // then sleep through the notification.
        quit = true;
    }
    wake.notify_one();
    thread.join();
}

// Blocks the caller until the job has finished, which is why a bare pointer to it is enough. The
// main loop keeps being served in slices of 1 ms, so a job that waits for something on the main
// thread can still get it.
void AudioThread::run (const std::function<void()>& job)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Cleared before the job is handed over; a true left from the previous job would end the
        // wait below at once.
        done = false;
        pending = &job;
    }
    wake.notify_one();
    while (! done.load())
        serveMainThread (1);
}

void AudioThread::loop()
{
    for (;;)
    {
        const std::function<void()>* job = nullptr;
        {
            std::unique_lock<std::mutex> lock (mutex);
            // The condition also covers a notification sent before the wait began and a wake-up
            // without one.
            wake.wait (lock, [this] { return quit || pending != nullptr; });
            // Tested in place of quit, so a job handed over just before shutdown still runs before
            // the thread ends.
            if (pending == nullptr)
                return;
            job = pending;
            // Cleared under the lock so the job runs once; the call itself is made with the lock
            // released.
            pending = nullptr;
        }
        (*job)();
        done = true;
    }
}

//==============================================================================
void serveMainThread (int ms)
{
    // The deadline is tested at the end of the loop, so even 0 ms gives every live host one full
    // round.
    const auto deadline = Clock::now() + std::chrono::milliseconds (ms);
    // Parallel lists: owners[i] is the host that registered pollFds[i].
    std::vector<pollfd> pollFds;
    std::vector<ProbeHost*> owners;

    for (;;)
    {
        // Copies: a plug-in's callback may register or unregister.
        for (auto* host : std::vector<ProbeHost*> (liveHosts))
            host->serveRequests();

        // Built again each round because the callbacks may have changed the registrations.
        pollFds.clear();
        owners.clear();
        // Requests from other threads (request_callback, request_flush) wake nothing here, so
        // they are looked at every few milliseconds at least.
        auto wakeAt = std::min (deadline, Clock::now() + std::chrono::milliseconds (5));
        for (auto* host : liveHosts)
        {
            host->collectPollFds (pollFds, owners);
            wakeAt = std::min (wakeAt, host->nextTimerDue());
        }

        const auto now = Clock::now();
        // Rounded up, since 0.3 ms cut down to 0 would make the loop spin until the timer is due.
        // A time already past gives 0, and poll then returns at once.
        const auto timeout = wakeAt > now ? std::chrono::ceil<std::chrono::milliseconds> (wakeAt - now).count() : 0;
        // A callback may destroy a host, so each owner is looked up among the live ones again
        // before it is used.
        if (poll (pollFds.data(), (nfds_t) pollFds.size(), (int) timeout) > 0)
            for (size_t i = 0; i < pollFds.size(); ++i)
                if (pollFds[i].revents != 0
                    && std::find (liveHosts.begin(), liveHosts.end(), owners[i]) != liveHosts.end())
                    owners[i]->fdReady (pollFds[i].fd, pollFds[i].revents);

        // Walks a copy for the same reason, and skips hosts that have gone since it was taken.
        for (auto* host : std::vector<ProbeHost*> (liveHosts))
            if (std::find (liveHosts.begin(), liveHosts.end(), host) != liveHosts.end())
                host->fireDueTimers();

        if (Clock::now() >= deadline)
            break;
    }
}

uint64_t residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    // The second field counts pages: 2560 pages of 4096 bytes give 10485760. If the file can't be
    // read, the result is 0.
    statm >> size >> resident;
    return resident * (uint64_t) sysconf (_SC_PAGESIZE);
}

//==============================================================================
InputEvents::InputEvents()
{
    events.reserve (1024);
    // The callbacks find the object through this address, so it must not move while a plug-in
    // holds the list.
    list.ctx = this;
    list.size = [] (const clap_input_events* l) -> uint32_t {
        return (uint32_t) static_cast<const InputEvents*> (l->ctx)->events.size();
    };
    list.get = [] (const clap_input_events* l, uint32_t index) -> const clap_event_header* {
        const auto& self = *static_cast<const InputEvents*> (l->ctx);
        // An index past the end gives null and no read beyond the vector.
        return index < self.events.size() ? &self.events[index].header : nullptr;
    };
}

void InputEvents::insert (const AnyEvent& event)
{
    // Keeps the list sorted by time, as CLAP requires, whatever order the caller adds events in.
    // An event goes behind those of equal time: a new one at 10 in a list of 0, 10, 20 lands
    // between 10 and 20.
    const auto at = std::upper_bound (events.begin(), events.end(), event.header.time,
                                      [] (uint32_t time, const AnyEvent& e) { return time < e.header.time; });
    events.insert (at, event);
}

void InputEvents::paramValue (uint32_t time, clap_id id, double value)
{
    AnyEvent e;
    // Clears the whole event, so bytes that aren't set below hold zero and not stack contents.
    std::memset (&e, 0, sizeof (e));
    e.param.header = { sizeof (clap_event_param_value), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    e.param.param_id = id;
    e.param.cookie = nullptr;
    // The four -1 values match any note, port, channel and key, so the change applies to the
    // parameter as a whole.
    e.param.note_id = -1;
    e.param.port_index = -1;
    e.param.channel = -1;
    e.param.key = -1;
    e.param.value = value;
    insert (e);
}

void InputEvents::midi (uint32_t time, uint16_t port, uint8_t status, uint8_t data1, uint8_t data2)
{
    AnyEvent e;
    std::memset (&e, 0, sizeof (e));
    e.midi.header = { sizeof (clap_event_midi), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
    e.midi.port_index = port;
    e.midi.data[0] = status;
    e.midi.data[1] = data1;
    e.midi.data[2] = data2;
    insert (e);
}

OutputEvents::OutputEvents (size_t capacity)
{
    events.reserve (capacity);
    list.ctx = this;
    list.try_push = [] (const clap_output_events* l, const clap_event_header* h) -> bool {
        auto& self = *static_cast<OutputEvents*> (l->ctx);
        // A full list refuses the event and doesn't grow, so a push from the audio thread never
        // allocates and the plug-in meets a host that says no.
        if (h == nullptr || self.events.size() == self.events.capacity())
            return false;
        OutEvent e;
        e.type = h->type;
        e.time = h->time;
        // An event from another space is kept but marked, and its payload isn't read because its
        // layout is unknown here.
        e.wellFormed = h->space_id == CLAP_CORE_EVENT_SPACE_ID;
        if (e.wellFormed && h->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* v = reinterpret_cast<const clap_event_param_value*> (h);
            // The size must match the struct exactly; a mismatch clears the mark, yet the event
            // still enters the list.
            e.wellFormed = h->size == sizeof (clap_event_param_value);
            e.param = v->param_id;
            e.value = v->value;
        }
        else if (e.wellFormed && (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END))
        {
            e.wellFormed = h->size == sizeof (clap_event_param_gesture);
            e.param = reinterpret_cast<const clap_event_param_gesture*> (h)->param_id;
        }
        self.events.push_back (e);
        return true;
    };
}

//==============================================================================
InStream::InStream (std::function<int64_t (void*, uint64_t)> readFn) : read (std::move (readFn))
{
    // The function passed in decides each result, so a caller can imitate short reads, end of
    // stream or errors. Only positive results add to delivered, while calls counts every attempt.
    stream.ctx = this;
    stream.read = [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t {
        auto& self = *static_cast<InStream*> (s->ctx);
        ++self.calls;
        const auto result = self.read (buffer, size);
        if (result > 0)
            self.delivered += (uint64_t) result;
        return result;
    };
}

OutStream::OutStream (std::function<int64_t (const void*, uint64_t)> writeFn) : write (std::move (writeFn))
{
    stream.ctx = this;
    stream.write = [] (const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t {
        auto& self = *static_cast<OutStream*> (s->ctx);
        ++self.calls;
        // Without a function the stream accepts everything offered.
        const auto result = self.write ? self.write (buffer, size) : (int64_t) size;
        // Stores only what was reported as taken, and never more than was offered: a result of 10
        // for 4 bytes stores 4, though the plug-in still sees 10. Zero and negative results store
        // nothing.
        if (result > 0)
            self.bytes.insert (self.bytes.end(), static_cast<const uint8_t*> (buffer),
                               static_cast<const uint8_t*> (buffer) + std::min<uint64_t> ((uint64_t) result, size));
        return result;
    };
}

//==============================================================================
const char* ProbeHost::nameOf (Call call)
{
    return kCallRules[call].name;
}

// Counts the call whether or not it is allowed, and returns the verdict so that callbacks which
// change a registry can refuse on the wrong thread. The counters are kept per callback and read
// later by takeBreaches.
bool ProbeHost::called (Call call)
{
    ++calls[(size_t) call];
    const auto rule = kCallRules[call].rule;
    const bool allowed = rule == Rule::anyThread || (rule == Rule::mainThread && onMainThread())
                         || (rule == Rule::notAudioThread && ! onAudioThread());
    if (! allowed)
    {
        // One value is shared by all callbacks, so a report names the thread of the latest breach,
        // whichever callback that was.
        lastWrongThreadWasAudio = onAudioThread() ? 1 : 0;
        ++wrongThread[(size_t) call];
    }
    return allowed;
}

// Reports only what is new since the last call. With 5 breaches in total and 3 already reported,
// the text says 2; asking again straight away adds nothing for that callback.
std::vector<std::string> ProbeHost::takeBreaches()
{
    std::vector<std::string> result;
    for (int call = 0; call < numCalls; ++call)
        if (const int n = wrongThread[(size_t) call].load(), seen = reportedWrong[(size_t) call].exchange (n); n > seen)
            result.push_back (std::string ("host callback ") + kCallRules[call].name + " called "
                              + std::to_string (n - seen) + " time(s) on a thread it may not be called on (the "
                              + (lastWrongThreadWasAudio.load() != 0 ? "audio thread" : "plug-in's own thread") + ")");
    result.insert (result.end(), registryMisuse.begin(), registryMisuse.end());
    registryMisuse.clear();
    return result;
}

ProbeHost::ProbeHost (RunLoop runLoopOffered) : runLoop (runLoopOffered)
{
    host.clap_version = CLAP_VERSION;
    // The plug-in gets back to this object through its address, which liveHosts stores too, so a
    // ProbeHost must stay where it was built.
    host.host_data = this;
    host.name = "lumor-clap-probe";
    host.vendor = "Vantor";
    host.url = "https://www.vantor.audio/";
    host.version = "1.0.0";

    host.get_extension = [] (const clap_host* h, const char* id) -> const void* {
        auto& self = of (h);
        self.called (getExtension);
        // get_extension may be called on any thread, but this list has no lock, so only
        // main-thread queries are recorded.
        if (onMainThread())
            self.extensionsAsked.emplace_back (id != nullptr ? id : "(null)");
        if (id == nullptr)
            return nullptr;

        // These tables are shared by all hosts. Their lambdas capture nothing and find the right
        // object through the host pointer they are given.
        static const clap_host_thread_check threadCheck {
            [] (const clap_host*) { return onMainThread(); },
            [] (const clap_host*) { return onAudioThread(); },
        };
        static const clap_host_params params {
            [] (const clap_host* hh, clap_param_rescan_flags flags) {
                auto& s = of (hh);
                s.called (paramsRescan);
                // Flags add up over several calls, so a later rescan doesn't hide an earlier one.
                s.rescanFlags |= flags;
            },
            [] (const clap_host* hh, clap_id, clap_param_clear_flags) { of (hh).called (paramsClear); },
            [] (const clap_host* hh) {
                auto& s = of (hh);
                s.called (paramsRequestFlush);
                // Only noted here; serveRequests makes the flush later on the main thread, and
                // several requests before then become one.
                s.flushRequested = true;
            },
        };
        static const clap_host_latency latency { [] (const clap_host* hh) { of (hh).called (latencyChanged); } };
        static const clap_host_state state { [] (const clap_host* hh) { of (hh).called (stateMarkDirty); } };
        static const clap_host_gui gui {
            [] (const clap_host* hh) { of (hh).called (guiResizeHintsChanged); },
            [] (const clap_host* hh, uint32_t width, uint32_t height) {
                // Accepts any size but resizes nothing; the size is kept for the caller to
                // inspect.
                auto& s = of (hh);
                s.called (guiRequestResize);
                s.lastRequestedWidth = width;
                s.lastRequestedHeight = height;
                return true;
            },
            [] (const clap_host* hh) { return of (hh).called (guiRequestShow); },
            [] (const clap_host* hh) { return of (hh).called (guiRequestHide); },
            [] (const clap_host* hh, bool) { of (hh).called (guiClosed); },
        };
        static const clap_host_timer_support timers {
            [] (const clap_host* hh, uint32_t period, clap_id* timerId) {
                auto& s = of (hh);
                // On a wrong thread it refuses before touching the map, which has no lock and
                // belongs to the main thread.
                if (! s.called (timerRegister) || timerId == nullptr)
                    return false;
                *timerId = s.nextTimerId++;
                // The first tick comes one full period after registration. Ids only count up, so
                // an old id doesn't come to mean a newer timer.
                s.registeredTimers[*timerId] = { period, Clock::now() + std::chrono::milliseconds (period) };
                return true;
            },
            [] (const clap_host* hh, clap_id timerId) {
                auto& s = of (hh);
                if (! s.called (timerUnregister))
                    return false;
                if (s.registeredTimers.erase (timerId) == 0)
                {
                    s.registryMisuse.push_back ("unregister_timer of timer " + std::to_string (timerId)
                                                + ", which is not registered");
                    return false;
                }
                return true;
            },
        };
        // Imitates a host that has the extension but turns down every timer, so the plug-in has to
        // cope without one. The calls are still counted and checked.
        static const clap_host_timer_support refusedTimers {
            [] (const clap_host* hh, uint32_t, clap_id*) {
                of (hh).called (timerRegister);
                return false;
            },
            [] (const clap_host* hh, clap_id) {
                of (hh).called (timerUnregister);
                return false;
            },
        };
#if LUMOR_CLAP_HAS_POSIX_FD
        static const clap_host_posix_fd_support fdSupport {
            [] (const clap_host* hh, int fd, clap_posix_fd_flags_t flags) {
                auto& s = of (hh);
                // A second registration of the same fd is refused and leaves the first one's flags
                // as they were.
                if (! s.called (fdRegister) || s.registeredFds.count (fd) > 0)
                    return false;
                s.registeredFds[fd] = flags;
                return true;
            },
            [] (const clap_host* hh, int fd, clap_posix_fd_flags_t flags) {
                auto& s = of (hh);
                if (! s.called (fdModify))
                    return false;
                const auto found = s.registeredFds.find (fd);
                if (found == s.registeredFds.end())
                {
                    s.registryMisuse.push_back ("modify_fd of fd " + std::to_string (fd) + ", which is not registered");
                    return false;
                }
                found->second = flags;
                return true;
            },
            [] (const clap_host* hh, int fd) {
                auto& s = of (hh);
                if (! s.called (fdUnregister))
                    return false;
                if (s.registeredFds.erase (fd) == 0)
                {
                    s.registryMisuse.push_back ("unregister_fd of fd " + std::to_string (fd) + ", which is not registered");
                    return false;
                }
                return true;
            },
        };
#endif
#if LUMOR_PROBE_HAS_LOG
        // Plug-ins may log from any thread. Complaints that the host misbehaves are counted apart,
        // as they speak about this probe and not about the plug-in.
        static const clap_host_log logger {
            [] (const clap_host* hh, clap_log_severity severity, const char* message) {
                auto& s = of (hh);
                s.called (log);
                if (severity == CLAP_LOG_HOST_MISBEHAVING)
                    ++s.hostMisbehavingLogs;
                std::printf ("  plug-in log (severity %d): %s\n", (int) severity, message != nullptr ? message : "");
                std::fflush (stdout);
            },
        };
#endif

        const std::string name (id);
        if (name == CLAP_EXT_THREAD_CHECK)
            return &threadCheck;
        if (name == CLAP_EXT_PARAMS)
            return &params;
        if (name == CLAP_EXT_LATENCY)
            return &latency;
        if (name == CLAP_EXT_STATE)
            return &state;
        if (name == CLAP_EXT_GUI)
            return &gui;
        // The run loop setting picks one of three answers: working timers, timers that refuse, or
        // null. File descriptors are supported only in the first case.
        if (name == CLAP_EXT_TIMER_SUPPORT && self.runLoop == RunLoop::offered)
            return &timers;
        if (name == CLAP_EXT_TIMER_SUPPORT && self.runLoop == RunLoop::timersRefused)
            return &refusedTimers;
#if LUMOR_CLAP_HAS_POSIX_FD
        if (name == CLAP_EXT_POSIX_FD_SUPPORT && self.runLoop == RunLoop::offered)
            return &fdSupport;
#endif
#if LUMOR_PROBE_HAS_LOG
        if (name == CLAP_EXT_LOG)
            return &logger;
#endif
        return nullptr;
    };
    host.request_restart = [] (const clap_host* h) { of (h).called (requestRestart); };
    host.request_process = [] (const clap_host* h) { of (h).called (requestProcess); };
    host.request_callback = [] (const clap_host* h) {
        auto& self = of (h);
        self.called (requestCallback);
        // Sets a flag only, because the request may come from any thread while on_main_thread must
        // run on the main one.
        self.callbackRequested = true;
    };

    liveHosts.push_back (this);
}

ProbeHost::~ProbeHost()
{
    liveHosts.erase (std::remove (liveHosts.begin(), liveHosts.end(), this), liveHosts.end());
}

void ProbeHost::attach (const clap_plugin* p)
{
    plugin = p;
}

// Called after a successful init, since CLAP forbids asking a plug-in for extensions before that.
// The pointers are kept so the loop needn't ask in every round.
void ProbeHost::pluginInitialised()
{
    if (plugin == nullptr)
        return;
    pluginTimerSupport = plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT);
#if LUMOR_CLAP_HAS_POSIX_FD
    pluginFdSupport = plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT);
#endif
    pluginParams = plugin->get_extension (plugin, CLAP_EXT_PARAMS);
}

// Forgets the plug-in and returns what it left registered, for example "fd 7, timer 2 (30 ms)"; an
// empty string means nothing was left. The cached extension pointers go too, as they belong to the
// plug-in.
std::string ProbeHost::detach()
{
    std::string left;
    for (const auto& [fd, flags] : registeredFds)
        left += (left.empty() ? "" : ", ") + std::string ("fd ") + std::to_string (fd);
    for (const auto& [id, timer] : registeredTimers)
        left += (left.empty() ? "" : ", ") + std::string ("timer ") + std::to_string (id) + " ("
                + std::to_string (timer.period) + " ms)";
    registeredFds.clear();
    registeredTimers.clear();
    plugin = nullptr;
    pluginTimerSupport = pluginFdSupport = pluginParams = nullptr;
    callbackRequested = false;
    flushRequested = false;
    return left;
}

void ProbeHost::collectPollFds (std::vector<pollfd>& out, std::vector<ProbeHost*>& owners)
{
#if LUMOR_CLAP_HAS_POSIX_FD
    if (plugin == nullptr)
        return;
    for (const auto& [fd, flags] : registeredFds)
    {
        short events = 0;
        // Errors need no bit here, because poll reports POLLERR, POLLHUP and POLLNVAL unasked.
        events |= (flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0;
        events |= (flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0;
        out.push_back ({ fd, events, 0 });
        owners.push_back (this);
    }
#else
    (void) out;
    (void) owners;
#endif
}

void ProbeHost::fdReady (int fd, short revents)
{
#if LUMOR_CLAP_HAS_POSIX_FD
    const auto found = registeredFds.find (fd);
    // An earlier callback in the same round may have unregistered this fd after poll returned.
    if (found == registeredFds.end() || pluginFdSupport == nullptr)
        return;
    if ((revents & POLLNVAL) != 0)
    {
        registryMisuse.push_back ("fd " + std::to_string (fd) + " was closed while still registered");
        // Dropped from the map, or poll would return at once in each later round and the same
        // misuse would be reported again and again.
        registeredFds.erase (found);
        return;
    }
    clap_posix_fd_flags_t flags = 0;
    flags |= (revents & POLLIN) != 0 ? CLAP_POSIX_FD_READ : 0;
    flags |= (revents & POLLOUT) != 0 ? CLAP_POSIX_FD_WRITE : 0;
    flags |= (revents & (POLLERR | POLLHUP)) != 0 ? CLAP_POSIX_FD_ERROR : 0;
    static_cast<const clap_plugin_posix_fd_support*> (pluginFdSupport)->on_fd (plugin, fd, flags);
#else
    (void) fd;
    (void) revents;
#endif
}

Clock::time_point ProbeHost::nextTimerDue() const
{
    // With no timer to fire, the far future leaves the caller's minimum unchanged.
    auto next = Clock::time_point::max();
    if (plugin != nullptr && pluginTimerSupport != nullptr)
        for (const auto& [id, timer] : registeredTimers)
            next = std::min (next, timer.due);
    return next;
}

void ProbeHost::fireDueTimers()
{
    if (plugin == nullptr || pluginTimerSupport == nullptr)
        return;
    // The ids are gathered first, because on_timer may add or remove timers and so upset a walk
    // over the map. For the same reason each one is looked up again before it fires.
    std::vector<clap_id> due;
    const auto now = Clock::now();
    for (const auto& [id, timer] : registeredTimers)
        if (timer.due <= now)
            due.push_back (id);
    for (const auto id : due)
    {
        const auto found = registeredTimers.find (id);
        if (found == registeredTimers.end() || plugin == nullptr)
            continue;
        // Keeps a steady beat but doesn't replay missed ticks: with a 30 ms period and due at 100,
        // firing at 105 gives 130, while firing at 200 gives 200. It is set before the call, since
        // on_timer may erase the entry.
        found->second.due = std::max (found->second.due + std::chrono::milliseconds (found->second.period), now);
        static_cast<const clap_plugin_timer_support*> (pluginTimerSupport)->on_timer (plugin, id);
    }
}

void ProbeHost::serveRequests()
{
    if (plugin == nullptr)
        return;
    // The flag is cleared before the call, so a request made from inside on_main_thread stays set
    // for the next round.
    if (callbackRequested.exchange (false))
        plugin->on_main_thread (plugin);
    // While the plug-in is active, flush belongs to the audio thread. The test of active comes
    // first, so a request made then stays pending until deactivation.
    if (! active && pluginParams != nullptr && flushRequested.exchange (false))
    {
        InputEvents none;
        OutputEvents out;
        static_cast<const clap_plugin_params*> (pluginParams)->flush (plugin, none.get(), out.get());
        // Nothing is passed in; what the plug-in sends out is kept for the caller.
        flushedEvents.insert (flushedEvents.end(), out.events.begin(), out.events.end());
    }
}

//==============================================================================
Instance::Instance (const clap_plugin_factory& factory, const char* pluginId, ProbeHost::RunLoop runLoop) : host (runLoop)
{
    plugin = factory.create_plugin (&factory, host.clapHost(), pluginId);
    if (plugin == nullptr)
        return;
    // Attached before init, so the host already knows the plug-in when init calls back. If init
    // fails, plugin stays set and destroy still releases it.
    host.attach (plugin);
    initialised = plugin->init (plugin);
    if (initialised)
        host.pluginInitialised();
}

Instance::~Instance()
{
    // The list of leftovers is lost here; a caller who wants it calls destroy first, after which
    // this does nothing.
    destroy();
}

bool Instance::activate (double rate, uint32_t minFrames, uint32_t maxFrames)
{
    if (! ok() || active)
        return false;
    active = plugin->activate (plugin, rate, minFrames, maxFrames);
    // The host needs to know as well, because it holds back parameter flushes while the plug-in is
    // active.
    host.setActive (active);
    return active;
}

void Instance::deactivate()
{
    if (active)
        plugin->deactivate (plugin);
    active = false;
    host.setActive (false);
}

std::string Instance::destroy()
{
    // Makes a second call harmless; it returns an empty string.
    if (plugin == nullptr)
        return {};
    deactivate();
    plugin->destroy (plugin);
    plugin = nullptr;
    // Detached only after the plug-in's own destroy, so timers and fds it unregisters there aren't
    // reported as left behind.
    return host.detach();
}
} // namespace probe
