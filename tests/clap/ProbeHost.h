// The host side of lumor_clap_probe: a clap_host with the extensions a plug-in of ours may ask
// for, the thread rules each host callback carries, the main thread's run loop (file descriptors
// and timers registered by plug-ins), an audio thread, event lists and streams.
#pragma once

#include <clap/clap.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
// lumor_clap_headers tells which optional extensions the headers have; only CLAP 1.1.6's have log.h.
#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
    #include <clap/ext/audio-ports-config.h>
#endif
#if LUMOR_CLAP_HAS_TAIL
    #include <clap/ext/tail.h>
#endif
#if LUMOR_CLAP_HAS_POSIX_FD
    #include <clap/ext/posix-fd-support.h>
#endif
#if __has_include(<clap/ext/log.h>)
    #include <clap/ext/log.h>
    #define LUMOR_PROBE_HAS_LOG 1
#else
    #define LUMOR_PROBE_HAS_LOG 0
#endif

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace probe
{
//==============================================================================
// The main thread is the one that called markMainThread(); the audio thread is AudioThread's.
void markMainThread();
bool onMainThread();
bool onAudioThread();

// Runs jobs on a thread of its own, the probe's audio thread. The caller (the main thread)
// serves its run loop while it waits, as a host's main thread keeps running beside its audio.
class AudioThread
{
public:
    AudioThread();
    ~AudioThread();

    void run (const std::function<void()>& job);

private:
    void loop();

    std::mutex mutex;
    std::condition_variable wake;
    const std::function<void()>* pending = nullptr;
    std::atomic<bool> done { false };
    bool quit = false;
    std::thread thread;
};

// Serves every live host's registered file descriptors and timers and its requested main-thread
// callbacks (and flushes of an inactive plug-in) for about `ms` milliseconds.
void serveMainThread (int ms);

//==============================================================================
// An event a plug-in pushed to the host, in a simplified copy.
struct OutEvent
{
    uint16_t type = 0;
    uint32_t time = 0;
    clap_id param = CLAP_INVALID_ID;
    double value = 0.0;
    bool wellFormed = true; // core event space, and the size its type has
};

class InputEvents
{
public:
    InputEvents();
    void clear() { events.clear(); }
    // Kept in time order; an event at an equal time goes after those already there.
    void paramValue (uint32_t time, clap_id id, double value);
    void midi (uint32_t time, uint16_t port, uint8_t status, uint8_t data1, uint8_t data2);
    const clap_input_events* get() const { return &list; }
    size_t size() const { return events.size(); }

private:
    union AnyEvent
    {
        clap_event_header header;
        clap_event_param_value param;
        clap_event_midi midi;
    };
    void insert (const AnyEvent& event);

    std::vector<AnyEvent> events;
    clap_input_events list;
};

// Takes what a plug-in pushes, up to a fixed capacity (no allocation on the audio thread).
class OutputEvents
{
public:
    explicit OutputEvents (size_t capacity = 4096);
    const clap_output_events* get() const { return &list; }
    std::vector<OutEvent> events;

private:
    clap_output_events list;
};

//==============================================================================
struct InStream
{
    explicit InStream (std::function<int64_t (void*, uint64_t)> readFn);
    std::function<int64_t (void*, uint64_t)> read;
    uint64_t delivered = 0;
    uint64_t calls = 0;
    clap_istream stream;
};

struct OutStream
{
    // Without a function every write is taken whole.
    explicit OutStream (std::function<int64_t (const void*, uint64_t)> writeFn = {});
    std::function<int64_t (const void*, uint64_t)> write;
    std::vector<uint8_t> bytes;
    uint64_t calls = 0;
    clap_ostream stream;
};

//==============================================================================
// One host per plug-in instance, as a host gives each of its plug-ins a clap_host of its own.
class ProbeHost
{
public:
    // The host callbacks, each with the thread it may be called on.
    enum Call
    {
        getExtension,
        requestRestart,
        requestProcess,
        requestCallback,
        paramsRescan,
        paramsClear,
        paramsRequestFlush,
        latencyChanged,
        stateMarkDirty,
        guiResizeHintsChanged,
        guiRequestResize,
        guiRequestShow,
        guiRequestHide,
        guiClosed,
        timerRegister,
        timerUnregister,
        fdRegister,
        fdModify,
        fdUnregister,
        log,
        numCalls
    };
    static const char* nameOf (Call call);

    // What the host offers to run a plug-in's main-thread work: timer-support and posix-fd-support,
    // neither, or timer-support whose register_timer always fails (and no posix-fd-support).
    enum class RunLoop
    {
        offered,
        none,
        timersRefused
    };
    explicit ProbeHost (RunLoop runLoop = RunLoop::offered);
    ~ProbeHost();
    ProbeHost (const ProbeHost&) = delete;
    ProbeHost& operator= (const ProbeHost&) = delete;

    const clap_host* clapHost() const { return &host; }

    // The plug-in this host serves; its timer and fd extensions are looked up once it is initialised.
    void attach (const clap_plugin* plugin);
    void pluginInitialised();
    // Drops the plug-in, and with it whatever it left registered; returns a description of that.
    std::string detach();
    void setActive (bool isActive) { active = isActive; }

    // How often each callback came, and how often on a thread it may not be called on.
    int count (Call call) const { return calls[(size_t) call].load(); }
    int wrongThreadCount (Call call) const { return wrongThread[(size_t) call].load(); }
    // One line for every callback that broke its thread rule, and for every misuse of the fd and
    // timer registry (an fd closed while registered, unregistering what is not registered), since
    // the last take.
    std::vector<std::string> takeBreaches();

    struct Timer
    {
        uint32_t period;
        std::chrono::steady_clock::time_point due;
    };
    const std::map<int, uint32_t>& fds() const { return registeredFds; }
    const std::map<clap_id, Timer>& timers() const { return registeredTimers; }

    // Every params.rescan's flags, or-ed together.
    std::atomic<uint32_t> rescanFlags { 0 };
    // Out events from flushes the host made after request_flush (main thread).
    std::vector<OutEvent> flushedEvents;
    std::vector<std::string> extensionsAsked;
    std::atomic<int> hostMisbehavingLogs { 0 };
    uint32_t lastRequestedWidth = 0, lastRequestedHeight = 0;

    // What serveMainThread does for this host.
    void collectPollFds (std::vector<pollfd>& out, std::vector<ProbeHost*>& owners);
    void fdReady (int fd, short revents);
    void fireDueTimers();
    void serveRequests();
    std::chrono::steady_clock::time_point nextTimerDue() const;

private:
    bool called (Call call);
    static ProbeHost& of (const clap_host* h) { return *static_cast<ProbeHost*> (h->host_data); }

    clap_host host;
    const clap_plugin* plugin = nullptr;
    const void* pluginTimerSupport = nullptr;
    const void* pluginFdSupport = nullptr;
    const void* pluginParams = nullptr;
    bool active = false;
    RunLoop runLoop = RunLoop::offered;

    std::array<std::atomic<int>, numCalls> calls {}, wrongThread {}, reportedWrong {};
    std::atomic<int> lastWrongThreadWasAudio { 0 };
    std::atomic<bool> callbackRequested { false }, flushRequested { false };
    std::vector<std::string> registryMisuse;
    std::map<int, uint32_t> registeredFds;
    std::map<clap_id, Timer> registeredTimers;
    clap_id nextTimerId = 1;
};

//==============================================================================
// A plug-in instance with its own host: created and initialised on construction, destroyed by
// destroy() or the destructor. Extension pointers are null where the plug-in offers none.
class Instance
{
public:
    Instance (const clap_plugin_factory& factory, const char* pluginId, ProbeHost::RunLoop runLoop = ProbeHost::RunLoop::offered);
    ~Instance();

    bool ok() const { return plugin != nullptr && initialised; }
    bool activate (double rate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool isActive() const { return active; }
    // Destroys the plug-in; returns what it left registered with its host ("" when nothing).
    std::string destroy();

    ProbeHost host;
    const clap_plugin* plugin = nullptr;
    bool initialised = false;

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return plugin != nullptr ? static_cast<const Extension*> (plugin->get_extension (plugin, id)) : nullptr;
    }

private:
    bool active = false;
};

// Resident memory of this process in bytes.
uint64_t residentBytes();
} // namespace probe
