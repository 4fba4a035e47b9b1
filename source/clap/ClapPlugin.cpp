/*
 * Puts a JUCE audio processor behind CLAP's C interface. The host calls plain function tables,
 * whose entries find their instance through plugin_data and hand over to a Plugin method working
 * on the one processor that init makes. Parameter values and MIDI from the host go into the
 * processor before a block is rendered; changes made inside the plug-in are queued by the listener
 * callbacks and leave at the end of process or flush. The active flag decides whether process may
 * run, which thread flush belongs to and whether the channel layout may change.
 */
#include "ClapPlugin.h"

#include "ClapEditor.h"
#include "HostText.h"
#include "StateChunk.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#if __has_include(<clap/ext/render.h>)
    #include <clap/ext/render.h>
    // Guards both the render table and its branch in extension(), so headers without render.h
    // build a plug-in that simply doesn't offer it.
    #define LUMOR_CLAP_HAS_RENDER 1
#endif
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/timer-support.h>
#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
#include <clap/ext/audio-ports-config.h>
#endif
#if LUMOR_CLAP_HAS_TAIL
#include <clap/ext/tail.h>
#endif
#if LUMOR_CLAP_HAS_POSIX_FD
#include <clap/ext/posix-fd-support.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumor::clap
{
namespace
{
namespace params = ondeval::params;

// Set while a change that came from the host is being applied, so that it isn't sent back.
thread_local bool applyingHostChange = false;

// Relies on the constructor having stored this in plugin_data; the reference is good until destroy
// deletes the instance.
Plugin& self (const clap_plugin* plugin) { return *static_cast<Plugin*> (plugin->plugin_data); }

// Cuts the text to fit and always ends it with a zero: "Stereo" into 4 bytes becomes "Ste" and the
// terminator. With no room at all it writes nothing, since capacity - 1 would wrap round to a huge
// size.
void copyText (char* destination, size_t capacity, const char* text)
{
    if (capacity == 0)
        return;
    std::strncpy (destination, text, capacity - 1);
    // strncpy leaves out the terminator when the text fills the space it was given, so the last
    // byte is set by hand.
    destination[capacity - 1] = 0;
}

// Not const all the way: older CLAP headers declare the descriptor's list as const char**.
const char* kFeatures[] = { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION,
                                  CLAP_PLUGIN_FEATURE_STEREO, CLAP_PLUGIN_FEATURE_MONO, nullptr };
} // namespace

// Name, maker, site, version and description as the build gives them to the VST3 and LV2 (the
// JucePlugin_ values of the shared code); the id is the CLAP's own and never changes.
const clap_plugin_descriptor Plugin::descriptor {
    CLAP_VERSION_INIT,
    "audio.vantor.the-lumor",
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    JucePlugin_ManufacturerWebsite,
    "",
    "",
    JucePlugin_VersionString,
    JucePlugin_Desc,
    kFeatures,
};

// The C tables a host calls, each entry handing over to the instance. Each entry first names the
// thread CLAP gives it.
struct Tables
{
    // Called before an entry does its work, so that a call from the wrong thread is caught before
    // it touches the instance's state.
    static void on (const clap_plugin* p, Thread rule, const char* entry) { self (p).expectThread (rule, entry); }

    // There is one port each way in both configurations; choosing a configuration changes only the
    // input's channel count, which audioPortInfo reports.
    static inline const clap_plugin_audio_ports audioPorts {
        [] (const clap_plugin* p, bool) -> uint32_t {
            on (p, Thread::main, "audio_ports.count");
            return 1;
        },
        [] (const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info) {
            on (p, Thread::main, "audio_ports.get");
            return info != nullptr && self (p).audioPortInfo (index, isInput, *info);
        },
    };

#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
    // The two layouts a host may choose from. Each id equals its index, and selectPortConfig reads
    // the same numbers: 0 is stereo in, 1 is mono in, and the output is stereo in both.
    static inline const clap_plugin_audio_ports_config audioPortsConfig {
        [] (const clap_plugin* p) -> uint32_t {
            on (p, Thread::main, "audio_ports_config.count");
            return 2;
        },
        [] (const clap_plugin* p, uint32_t index, clap_audio_ports_config* config) {
            on (p, Thread::main, "audio_ports_config.get");
            if (config == nullptr || index > 1)
                return false;
            const bool mono = index == 1;
            *config = {};
            config->id = index;
            copyText (config->name, sizeof (config->name), mono ? "Mono in, stereo out" : "Stereo");
            config->input_port_count = 1;
            config->output_port_count = 1;
            config->has_main_input = true;
            config->main_input_channel_count = mono ? 1 : 2;
            config->main_input_port_type = mono ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
            config->has_main_output = true;
            config->main_output_channel_count = 2;
            config->main_output_port_type = CLAP_PORT_STEREO;
            return true;
        },
        [] (const clap_plugin* p, clap_id configId) {
            on (p, Thread::main, "audio_ports_config.select");
            return self (p).selectPortConfig (configId);
        },
    };
#endif

    // One MIDI input and no output. MIDI is the only dialect named, which matches applyHostEvents:
    // it collects CLAP_EVENT_MIDI on port 0 and passes over CLAP's own note events.
    static inline const clap_plugin_note_ports notePorts {
        [] (const clap_plugin* p, bool isInput) -> uint32_t {
            on (p, Thread::main, "note_ports.count");
            return isInput ? 1 : 0;
        },
        [] (const clap_plugin* p, uint32_t index, bool isInput, clap_note_port_info* info) {
            on (p, Thread::main, "note_ports.get");
            if (info == nullptr || ! isInput || index != 0)
                return false;
            *info = {};
            info->id = 0;
            info->supported_dialects = CLAP_NOTE_DIALECT_MIDI;
            info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
            copyText (info->name, sizeof (info->name), "MIDI In");
            return true;
        },
    };

    // The entries test the host's pointers here, so the Plugin methods behind them can take
    // references. An index counts rows of the parameter table, while an id is the lasting name
    // looked up by slotForId.
    static inline const clap_plugin_params parameters {
        [] (const clap_plugin* p) -> uint32_t {
            on (p, Thread::main, "params.count");
            return params::kNumParameters;
        },
        [] (const clap_plugin* p, uint32_t index, clap_param_info* info) {
            on (p, Thread::main, "params.get_info");
            return info != nullptr && self (p).parameterInfo (index, *info);
        },
        [] (const clap_plugin* p, clap_id id, double* value) {
            on (p, Thread::main, "params.get_value");
            return value != nullptr && self (p).parameterValue (id, *value);
        },
        [] (const clap_plugin* p, clap_id id, double value, char* text, uint32_t capacity) {
            on (p, Thread::main, "params.value_to_text");
            return text != nullptr && self (p).valueToText (id, value, text, capacity);
        },
        [] (const clap_plugin* p, clap_id id, const char* text, double* value) {
            on (p, Thread::main, "params.text_to_value");
            return text != nullptr && value != nullptr && self (p).textToValue (id, text, *value);
        },
        [] (const clap_plugin* p, const clap_input_events* in, const clap_output_events* out) {
            // The audio thread while active, the main thread otherwise.
            on (p, self (p).active.load() ? Thread::audio : Thread::main, "params.flush");
            self (p).flush (in, out);
        },
    };

    static inline const clap_plugin_state state {
        [] (const clap_plugin* p, const clap_ostream* stream) {
            on (p, Thread::main, "state.save");
            return stream != nullptr && self (p).saveState (*stream);
        },
        [] (const clap_plugin* p, const clap_istream* stream) {
            on (p, Thread::main, "state.load");
            return stream != nullptr && self (p).loadState (*stream);
        },
    };

    static inline const clap_plugin_latency latency { [] (const clap_plugin* p) -> uint32_t {
        on (p, Thread::main, "latency.get");
        return self (p).latencySamples();
    } };
#if LUMOR_CLAP_HAS_RENDER
    // Offline rendering may run at its own oversampling factor.
    static inline const clap_plugin_render render {
        [] (const clap_plugin* p) {
            on (p, Thread::main, "render.has_hard_realtime_requirement");
            return false;
        },
        [] (const clap_plugin* p, clap_plugin_render_mode mode) {
            on (p, Thread::main, "render.set");
            // Any mode other than offline counts as real time.
            return self (p).setRenderMode (mode == CLAP_RENDER_OFFLINE);
        },
    };
#endif
#if LUMOR_CLAP_HAS_TAIL
    static inline const clap_plugin_tail tail { [] (const clap_plugin* p) -> uint32_t {
        on (p, Thread::mainOrAudio, "tail.get");
        return 0;
    } };
#endif

    // The whole client is handed on, since the loop compares the timer id with the one this
    // instance registered and ignores others. There is no loop to call before init has made it.
    static inline const clap_plugin_timer_support timerSupport {
        [] (const clap_plugin* p, clap_id timerId) {
            on (p, Thread::main, "timer_support.on_timer");
            auto& plugin = self (p);
            if (plugin.messageLoop != nullptr)
                (*plugin.messageLoop)->onTimer (plugin.loopClient, timerId);
        },
    };

#if LUMOR_CLAP_HAS_POSIX_FD
    static inline const clap_plugin_posix_fd_support fdSupport {
        [] (const clap_plugin* p, int fd, clap_posix_fd_flags_t) {
            on (p, Thread::main, "posix_fd_support.on_fd");
            auto& plugin = self (p);
            if (plugin.messageLoop != nullptr)
                (*plugin.messageLoop)->onFd (fd);
        },
    };
#endif

    // Checks the thread and gives the editor, or null while none exists. The gui entries that use
    // it then answer false, so a host may call them before gui.create or after gui.destroy.
    static EditorWindow* editorOf (const clap_plugin* p, const char* entry)
    {
        on (p, Thread::main, entry);
        return self (p).editor.get();
    }

    static inline const clap_plugin_gui gui {
        [] (const clap_plugin* p, const char* api, bool floating) {
            on (p, Thread::main, "gui.is_api_supported");
            return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! floating;
        },
        [] (const clap_plugin* p, const char** api, bool* floating) {
            on (p, Thread::main, "gui.get_preferred_api");
            if (api == nullptr || floating == nullptr)
                return false;
            *api = CLAP_WINDOW_API_X11;
            *floating = false;
            return true;
        },
        [] (const clap_plugin* p, const char* api, bool floating) {
            on (p, Thread::main, "gui.create");
            return self (p).createEditor (api, floating);
        },
        [] (const clap_plugin* p) {
            on (p, Thread::main, "gui.destroy");
            self (p).destroyEditor();
        },
        [] (const clap_plugin* p, double scale) {
            auto* editor = editorOf (p, "gui.set_scale");
            return editor != nullptr && editor->setScale (scale);
        },
        [] (const clap_plugin* p, uint32_t* width, uint32_t* height) {
            auto* editor = editorOf (p, "gui.get_size");
            return editor != nullptr && width != nullptr && height != nullptr && editor->getSize (*width, *height);
        },
        [] (const clap_plugin* p) {
            auto* editor = editorOf (p, "gui.can_resize");
            return editor != nullptr && editor->canResize();
        },
        [] (const clap_plugin* p, clap_gui_resize_hints* hints) {
            auto* editor = editorOf (p, "gui.get_resize_hints");
            return editor != nullptr && hints != nullptr && editor->getResizeHints (*hints);
        },
        [] (const clap_plugin* p, uint32_t* width, uint32_t* height) {
            auto* editor = editorOf (p, "gui.adjust_size");
            return editor != nullptr && width != nullptr && height != nullptr && editor->adjustSize (*width, *height);
        },
        [] (const clap_plugin* p, uint32_t width, uint32_t height) {
            auto* editor = editorOf (p, "gui.set_size");
            return editor != nullptr && editor->setSize (width, height);
        },
        [] (const clap_plugin* p, const clap_window* window) {
            auto* editor = editorOf (p, "gui.set_parent");
            return editor != nullptr && window != nullptr && editor->setParent (*window);
        },
        [] (const clap_plugin* p, const clap_window*) {
            // A transient window matters only to floating editors, and createEditor makes none.
            on (p, Thread::main, "gui.set_transient");
            return false;
        },
        [] (const clap_plugin* p, const char*) { on (p, Thread::main, "gui.suggest_title"); },
        [] (const clap_plugin* p) {
            auto* editor = editorOf (p, "gui.show");
            return editor != nullptr && editor->show (true);
        },
        [] (const clap_plugin* p) {
            auto* editor = editorOf (p, "gui.hide");
            return editor != nullptr && editor->show (false);
        },
    };
};

// Only fills in the C struct with functions that find the instance again through plugin_data. The
// host's extensions aren't asked for here, because CLAP allows that only from init on; the
// processor and JUCE's set-up wait for init too.
Plugin::Plugin (const clap_host* hostIn) : host (hostIn)
{
    using T = Tables;
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    // Checked inside, once the host's thread-check is known.
    plugin.init = [] (const clap_plugin* p) { return self (p).init(); };
    plugin.destroy = [] (const clap_plugin* p) {
        // The check has to come first: after destroy returns, the instance no longer exists.
        T::on (p, Thread::main, "destroy");
        self (p).destroy();
    };
    plugin.activate = [] (const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFramesIn) {
        T::on (p, Thread::main, "activate");
        return self (p).activate (rate, minFrames, maxFramesIn);
    };
    plugin.deactivate = [] (const clap_plugin* p) {
        T::on (p, Thread::main, "deactivate");
        self (p).deactivate();
    };
    // The processor runs whatever the host sends between activate and deactivate; a host that
    // forgets start_processing still gets its audio processed rather than left unwritten.
    plugin.start_processing = [] (const clap_plugin* p) {
        T::on (p, Thread::audio, "start_processing");
        return true;
    };
    plugin.stop_processing = [] (const clap_plugin* p) { T::on (p, Thread::audio, "stop_processing"); };
    plugin.reset = [] (const clap_plugin* p) {
        T::on (p, Thread::audio, "reset");
        if (self (p).processor != nullptr)
            self (p).processor->reset();
    };
    plugin.process = [] (const clap_plugin* p, const clap_process* process) {
        T::on (p, Thread::audio, "process");
        return process != nullptr ? self (p).process (*process) : CLAP_PROCESS_ERROR;
    };
    // Any thread.
    plugin.get_extension = [] (const clap_plugin* p, const char* id) { return id != nullptr ? self (p).extension (id) : nullptr; };
    // Nothing is deferred to this callback, so it does no more than check its thread.
    plugin.on_main_thread = [] (const clap_plugin* p) { T::on (p, Thread::main, "on_main_thread"); };
}

Plugin::~Plugin() = default;

// Stops the program when the host calls an entry on a thread CLAP doesn't allow for it. Without
// both build switches the body is empty, which is why the parameters are marked as possibly
// unused.
void Plugin::expectThread ([[maybe_unused]] Thread rule, [[maybe_unused]] const char* entry) const
{
#if LUMOR_CLAP_CHECK_THREADS && LUMOR_CLAP_HAS_THREAD_CHECK
    // Nothing can be checked before init has asked for the host's thread-check, or with a host
    // that has none.
    if (hostThreadCheck == nullptr)
        return;
    const bool main = hostThreadCheck->is_main_thread (host), audio = hostThreadCheck->is_audio_thread (host);
    // For example, process called on the main thread gives main true and audio false; the rule is
    // audio, so right is false and the call is reported.
    const bool right = rule == Thread::main ? main : (rule == Thread::audio ? audio : main || audio);
    if (! right)
    {
        std::fprintf (stderr, "THE LUMOR: the host called %s off the %s thread\n", entry,
                      rule == Thread::main ? "main" : (rule == Thread::audio ? "audio" : "main or audio"));
        std::abort();
    }
#endif
}

// Sets up in an order that destroy undoes backwards: JUCE itself, the shared message loop, the
// host's extensions, then the processor and its tables. Returns false without changing the set-up
// if the instance already has a processor.
bool Plugin::init()
{
#if LUMOR_CLAP_HAS_THREAD_CHECK
    // The table is kept only if both functions are there, so expectThread can call them without
    // testing each one.
    if (hostThreadCheck == nullptr)
        if (auto* check = static_cast<const clap_host_thread_check*> (host->get_extension (host, CLAP_EXT_THREAD_CHECK));
            check != nullptr && check->is_main_thread != nullptr && check->is_audio_thread != nullptr)
            hostThreadCheck = check;
#endif
    expectThread (Thread::main, "init");
    // Once only: a second init would attach the instance to the message loop twice.
    if (processor != nullptr)
        return false;
    // Comes before anything else of JUCE's, since the message loop and the processor both need its
    // message manager; destroy lets it go last.
    juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    // The shared pointer gives every instance in the process the same loop. It is held through a
    // unique_ptr so that it can be made after the initialiser above and released before it.
    messageLoop = std::make_unique<juce::SharedResourcePointer<HostMessageLoop>>();
    loopClient.host = host;
    loopClient.plugin = &plugin;
    // Attaching may make this thread JUCE's message thread, so it happens before the processor is
    // built. False means the host offers neither timers nor descriptors; createEditor then refuses
    // to make an editor.
    hostDrivesMessageLoop = (*messageLoop)->attach (loopClient);

    // An extension that lacks a function called from here is treated as missing altogether. Later
    // code then needs only the one null test on the table; the same goes for latency and gui
    // below.
    hostParams = static_cast<const clap_host_params*> (host->get_extension (host, CLAP_EXT_PARAMS));
    if (hostParams != nullptr && (hostParams->rescan == nullptr || hostParams->request_flush == nullptr))
        hostParams = nullptr;
    hostLatency = static_cast<const clap_host_latency*> (host->get_extension (host, CLAP_EXT_LATENCY));
    if (hostLatency != nullptr && hostLatency->changed == nullptr)
        hostLatency = nullptr;
    hostGui = static_cast<const clap_host_gui*> (host->get_extension (host, CLAP_EXT_GUI));
    if (hostGui != nullptr && hostGui->request_resize == nullptr)
        hostGui = nullptr;

    processor = std::make_unique<OndevalMiniProcessor>();
    // A slot's index is its row in kParameterTable; parameterInfo depends on the two staying in
    // step.
    for (size_t i = 0; i < slots.size(); ++i)
        slots[i] = { processor->orderedParams[i], params::kClapIds[i] };
    // Maps JUCE's parameter index to our table row, the way back that the listener callbacks need.
    // If slots[0] holds the parameter JUCE numbers 3, entry 3 becomes 0; a parameter outside the
    // table keeps -1 and is never sent to the host.
    tableIndexOf.assign ((size_t) processor->getParameters().size(), -1);
    for (auto* parameter : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            for (size_t i = 0; i < slots.size(); ++i)
                if (slots[i].parameter == ranged)
                    tableIndexOf[(size_t) parameter->getParameterIndex()] = (int) i;
    // Starts in stereo, as configuration 0. The listener is added only afterwards, so nothing the
    // set-up changes is reported to the host as a change by the user.
    selectPortConfig (0);
    processor->addListener (this);
    return true;
}

// Takes down what init built, in reverse, and frees the object. Each step copes with its part
// being absent, so this also works when init was never called.
void Plugin::destroy()
{
    // The editor holds a reference to the processor and has to go before it.
    destroyEditor();
    if (processor != nullptr)
    {
        processor->removeListener (this);
        processor.reset();
    }
    // Detaching takes back the host's timer and any descriptors registered through this host,
    // which would otherwise go on calling an instance that is gone.
    if (messageLoop != nullptr)
    {
        (*messageLoop)->detach (loopClient);
        messageLoop.reset();
    }
    juceInitialiser.reset();
    // Nothing may touch a member after this line; the clap_plugin struct the host holds goes with
    // it.
    delete this;
}

// Gets everything process needs ready, so that the audio thread finds its buffers already
// allocated. Returns false and leaves the instance inactive when a value is out of range.
bool Plugin::activate (double sampleRate, uint32_t, uint32_t maxFramesIn)
{
    // Written as not greater than zero so that a NaN rate is refused too; "rate <= 0" would let it
    // through. The upper limit is 1048576 frames, which keeps the casts to int below within range.
    if (processor == nullptr || maxFramesIn == 0 || ! (sampleRate > 0.0) || maxFramesIn > (1u << 20))
        return false;
    maxFrames = maxFramesIn;
    // Two channels whatever the input layout, because the output is always stereo.
    buffer.setSize (2, (int) maxFrames);
    // applyHostEvents drops events beyond this same size, so the MIDI buffer doesn't grow on the
    // audio thread.
    midi.ensureSize (kMidiBytesReserved);
    processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
    processor->prepareToPlay (sampleRate, (int) maxFrames);
    // A host hears of a new latency only while activating us.
    if (processor->getLatencySamples() != latencyToldToHost)
    {
        // Remembers what the host was last told, so an unchanged latency isn't announced again:
        // with 0 told and 64 now, the host hears of it once, and a later activation still at 64
        // stays silent.
        latencyToldToHost = processor->getLatencySamples();
        if (hostLatency != nullptr)
            hostLatency->changed (host);
    }
    // Set last, when all is prepared. While it is still false, a latency change made by
    // prepareToPlay doesn't make audioProcessorChanged ask for a restart; the comparison above has
    // dealt with it.
    active.store (true);
    return true;
}

uint32_t Plugin::latencySamples() const
{
    // A negative latency would turn into a huge unsigned number, so it is held at 0.
    return processor != nullptr ? (uint32_t) std::max (0, processor->getLatencySamples()) : 0;
}

bool Plugin::setRenderMode (bool offline)
{
    processor->setNonRealtime (offline);
    return true;
}

// The latency changed (the oversampling was chosen, or the render mode changed it) while the host
// runs us: it can take the new one only by deactivating and activating us again.
void Plugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // Compares with the value the host knows, not with the previous one: if 64 was told, a change
    // to 128 asks for a restart, but a change that leaves it at 64 doesn't. The restart leads back
    // to activate, which announces the new value.
    if (details.latencyChanged && active.load() && processor->getLatencySamples() != latencyToldToHost
        && host->request_restart != nullptr)
        host->request_restart (host);
}

void Plugin::deactivate()
{
    // The exchange lets releaseResources run once for each successful activate; a call with
    // nothing active does nothing.
    if (! active.exchange (false))
        return;
    processor->releaseResources();
}

// Hands out addresses of static tables without looking at the instance's state, so it needs no
// lock on any thread, and the answer to a given id is the same throughout the instance's life.
const void* Plugin::extension (const char* id)
{
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };
    if (is (CLAP_EXT_AUDIO_PORTS))
        return &Tables::audioPorts;
#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
    if (is (CLAP_EXT_AUDIO_PORTS_CONFIG))
        return &Tables::audioPortsConfig;
#endif
    if (is (CLAP_EXT_NOTE_PORTS))
        return &Tables::notePorts;
    if (is (CLAP_EXT_PARAMS))
        return &Tables::parameters;
    if (is (CLAP_EXT_STATE))
        return &Tables::state;
    if (is (CLAP_EXT_LATENCY))
        return &Tables::latency;
#if LUMOR_CLAP_HAS_RENDER
    if (is (CLAP_EXT_RENDER))
        return &Tables::render;
#endif
#if LUMOR_CLAP_HAS_TAIL
    if (is (CLAP_EXT_TAIL))
        return &Tables::tail;
#endif
    if (is (CLAP_EXT_TIMER_SUPPORT))
        return &Tables::timerSupport;
#if LUMOR_CLAP_HAS_POSIX_FD
    if (is (CLAP_EXT_POSIX_FD_SUPPORT))
        return &Tables::fdSupport;
#endif
    // Offered to every host, since hosts remember what a scan found; the editor itself is made
    // only where JUCE's message thread is the host's main thread (createEditor).
    if (is (CLAP_EXT_GUI))
        return &Tables::gui;
    return nullptr;
}

//==============================================================================
clap_process_status Plugin::process (const clap_process& block)
{
    // Until activate has succeeded, maxFrames may be 0 and the loop below would never advance.
    if (processor == nullptr || ! active.load (std::memory_order_relaxed))
        return CLAP_PROCESS_ERROR;

    // Only the first port each way is used. A missing input is allowed and becomes silence, but
    // there must be a 32-bit output to write to.
    const auto* in = block.audio_inputs_count > 0 ? block.audio_inputs : nullptr;
    const auto* out = block.audio_outputs_count > 0 ? block.audio_outputs : nullptr;
    if (out == nullptr || out->data32 == nullptr || out->channel_count < 1)
        return CLAP_PROCESS_ERROR;

    midi.clear();
    // Runs before any audio, and refills the MIDI buffer that was just emptied.
    applyHostEvents (block.in_events, true);

    const uint32_t frames = block.frames_count;
    // With a mono input the second channel is cleared rather than copied, even if the host
    // supplies two.
    const uint32_t inputChannels = monoInput() ? 1u : 2u;
    // Normally one pass. A block longer than promised is cut up: 1200 frames with a maximum of 512
    // become 512, 512 and 176, so the prepared buffer is never overrun.
    for (uint32_t start = 0; start < frames; start += maxFrames)
    {
        const auto n = (int) std::min (maxFrames, frames - start);
        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            const float* source = in != nullptr && in->data32 != nullptr && ch < std::min (in->channel_count, inputChannels)
                                      ? in->data32[ch]
                                      : nullptr;
            // Input is copied before output is written, which lets a host use the same memory for
            // both.
            if (source != nullptr)
                buffer.copyFrom ((int) ch, 0, source + start, n);
            else
                buffer.clear ((int) ch, 0, n);
        }

        // Refers to the same samples without allocating, but shows the processor only the n frames
        // of this part.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        if (start == 0)
            processor->processBlock (view, midi);
        else
        {
            // Only a host that breaks its own maximum gets here: its MIDI went with the first part.
            midi.clear();
            processor->processBlock (view, midi);
        }

        // Output channels past the second repeat the right one, as min (ch, 1) stays at 1; a
        // one-channel output gets the left alone. Channels without memory are skipped.
        for (uint32_t ch = 0; ch < out->channel_count; ++ch)
            if (out->data32[ch] != nullptr)
                std::memcpy (out->data32[ch] + start, buffer.getReadPointer ((int) std::min (ch, 1u)), (size_t) n * sizeof (float));
    }

    // Sent after rendering, so changes the processor itself makes during the block go out with it.
    sendQueuedEvents (block.out_events);
    return CLAP_PROCESS_CONTINUE;
}

//==============================================================================
const Plugin::ParameterSlot* Plugin::slotForId (clap_id id) const noexcept
{
    // Ids are fixed names, not positions, so they are searched for; an unknown id gives null,
    // which callers must test.
    for (const auto& slot : slots)
        if (slot.id == id && slot.parameter != nullptr)
            return &slot;
    return nullptr;
}

// Describes one row to the host. The range and default are given in the parameter's own units, not
// JUCE's 0 to 1, so values passed to or from the host are converted elsewhere in this class.
bool Plugin::parameterInfo (uint32_t index, clap_param_info& info) const
{
    if (index >= slots.size() || slots[index].parameter == nullptr)
        return false;
    const auto& row = params::kParameterTable[index];
    // Cleared first, because the flags below are added one at a time to what is there.
    info = {};
    info.id = slots[index].id;
    info.cookie = slots[index].parameter;
    if (row.automatable)
        info.flags |= CLAP_PARAM_IS_AUTOMATABLE;
    if (row.kind == params::Kind::flag || row.kind == params::Kind::choice)
        info.flags |= CLAP_PARAM_IS_STEPPED;
    copyText (info.name, sizeof (info.name), row.name);
    copyText (info.module, sizeof (info.module), "");
    info.min_value = row.start;
    info.max_value = row.end;
    info.default_value = row.defaultValue;
    return true;
}

bool Plugin::parameterValue (clap_id id, double& value) const
{
    const auto* slot = slotForId (id);
    if (slot == nullptr)
        return false;
    // JUCE keeps the value between 0 and 1. On an even range from 0 to 10, a stored 0.25 reaches
    // the host as 2.5.
    value = slot->parameter->convertFrom0to1 (slot->parameter->getValue());
    return true;
}

bool Plugin::valueToText (clap_id id, double value, char* text, uint32_t capacity) const
{
    const auto* slot = slotForId (id);
    if (slot == nullptr || capacity == 0 || ! std::isfinite (value))
        return false;
    const auto& range = slot->parameter->getNormalisableRange();
    // Held within the range before converting, so a value beyond an end is shown as that end.
    const auto normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, (float) value));
    // The cap of 1024 also keeps a very large capacity from turning negative in the cast to int.
    const auto shown = slot->parameter->getText (normalised, (int) std::min (capacity, 1024u));
    copyText (text, capacity, shown.toRawUTF8());
    return true;
}

bool Plugin::textToValue (clap_id id, const char* text, double& value) const
{
    const auto* slot = slotForId (id);
    const auto checkedText = lumor::textFromHost (text);
    // On failure the host's value is left as it was.
    if (slot == nullptr || ! checkedText.has_value())
        return false;
    const auto normalised = slot->parameter->getValueForText (*checkedText);
    if (! std::isfinite (normalised))
        return false;
    // Text for a number outside the range ends at the nearer limit after this clamp to 0 to 1.
    value = slot->parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
    return true;
}

// A host's parameter values are all applied before the block, in their order, as JUCE's VST3
// wrapper applies its parameter queue; the processor reads its parameters once per block.
void Plugin::applyHostEvents (const clap_input_events* events, bool collectMidi)
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return;

    const uint32_t count = events->size (events);
    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = events->get (events, i);
        // Type numbers mean something only within their own event space, so the space is tested
        // before the type.
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;

        // The size is tested before the cast, since a shorter event wouldn't hold all the fields
        // read below.
        if (header->type == CLAP_EVENT_PARAM_VALUE && header->size >= sizeof (clap_event_param_value))
        {
            const auto& event = *reinterpret_cast<const clap_event_param_value*> (header);
            const auto* slot = slotForId (event.param_id);
            if (slot == nullptr || ! std::isfinite (event.value))
                continue;
            const auto& range = slot->parameter->getNormalisableRange();
            // The host sends plain units: on an even range from 0 to 10, a value of 12 is held at
            // 10 and becomes 1.0.
            const auto normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, (float) event.value));
            // As JUCE's VST3 wrapper does: a value that doesn't change isn't applied again.
            if (juce::approximatelyEqual (slot->parameter->getValue(), normalised))
                continue;
            // setValueNotifyingHost calls our own listener on this thread before it returns, and
            // the flag keeps that call from queueing an echo. Being per thread, it doesn't hide a
            // change the user makes in the editor at the same moment.
            const juce::ScopedValueSetter<bool> fromHost (applyingHostChange, true);
            slot->parameter->setValueNotifyingHost (normalised);
        }
        else if (collectMidi && header->type == CLAP_EVENT_MIDI && header->size >= sizeof (clap_event_midi))
        {
            const auto& event = *reinterpret_cast<const clap_event_midi*> (header);
            // A first byte below 0x80 isn't a status byte, so its length counts as 0 and the event
            // is dropped. A note-on, 0x90, gives 3.
            const int length = event.data[0] >= 0x80 ? juce::MidiMessage::getMessageLengthFromFirstByte (event.data[0]) : 0;
            // MidiBuffer grows when full: past what activate reserved, events are dropped instead.
            constexpr int kEventBytes = (int) (sizeof (int32_t) + sizeof (uint16_t)) + 3;
            // kEventBytes is 4 + 2 + 3 = 9: the time and length MidiBuffer stores with each event,
            // and the longest message accepted. Shorter messages are counted at 9 too, so the
            // reserve can't be exceeded.
            if (event.port_index != 0 || length < 1 || length > 3 || midi.data.size() + kEventBytes > kMidiBytesReserved)
                continue;
            // Keeps the time inside a block: with a maximum of 512, an event at 600 moves to 511.
            const auto time = (int) std::min (header->time, maxFrames > 0 ? maxFrames - 1 : 0u);
            midi.addEvent (event.data, length, time);
        }
    }
}

// Exchanges parameter changes when there is no audio block; MIDI is left out because nothing would
// play it.
void Plugin::flush (const clap_input_events* in, const clap_output_events* out)
{
    if (processor == nullptr)
        return;
    applyHostEvents (in, false);
    sendQueuedEvents (out);
}

// Adds one event for sendQueuedEvents to pick up. Several threads may change parameters while the
// queue allows one writer at a time, so writers take the lock; the reading side takes none and
// never waits for them.
void Plugin::queueForHost (OutgoingEvent event)
{
    {
        const juce::SpinLock::ScopedLockType lock (queueWriteLock);
        const auto write = queue.write (1);
        // A full queue has no room to offer, and the event is dropped.
        if (write.blockSize1 > 0)
            queued[(size_t) write.startIndex1] = event;
    }
    // Asked for outside the lock. Without it, a change made while the host isn't processing would
    // sit in the queue until the next block.
    if (hostParams != nullptr)
        hostParams->request_flush (host);
}

int Plugin::rowOf (int processorIndex) const noexcept
{
    // Anything outside the map gives -1, the same answer as a parameter that has no row, and the
    // listener callbacks ignore both.
    return processorIndex >= 0 && (size_t) processorIndex < tableIndexOf.size() ? tableIndexOf[(size_t) processorIndex] : -1;
}

void Plugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised)
{
    // Queued as JUCE's 0 to 1 value; the conversion to the host's units waits until it is sent.
    if (const int row = rowOf (index); row >= 0 && ! applyingHostChange)
        queueForHost ({ OutgoingEvent::Kind::value, row, normalised });
}

void Plugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (const int row = rowOf (index); row >= 0 && ! applyingHostChange)
        queueForHost ({ OutgoingEvent::Kind::gestureBegin, row, 0.0f });
}

void Plugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (const int row = rowOf (index); row >= 0 && ! applyingHostChange)
        queueForHost ({ OutgoingEvent::Kind::gestureEnd, row, 0.0f });
}

// A change from inside the plug-in reaches the host as one gesture: a value that arrives outside
// a gesture the plug-in opened is wrapped in a begin and an end of its own.
void Plugin::sendQueuedEvents (const clap_output_events* events)
{
    const auto pushGesture = [&] (uint16_t type, const ParameterSlot& slot) {
        clap_event_param_gesture event {};
        // Queued events carry no position within a block, so all go out at time 0, which also
        // keeps the output list in time order.
        event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
        event.param_id = slot.id;
        events->try_push (events, &event.header);
    };
    const auto pushValue = [&] (const ParameterSlot& slot, float normalised) {
        clap_event_param_value event {};
        event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        event.param_id = slot.id;
        event.cookie = slot.parameter;
        // The four values of -1 mean the change applies to the whole parameter, not to one note,
        // port, channel or key.
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = slot.parameter->convertFrom0to1 (normalised);
        events->try_push (events, &event.header);
    };

    const bool canSend = events != nullptr && events->try_push != nullptr;
    // The count is taken once, so events queued during the sending wait for the next call. The
    // entries read are released when this object goes out of scope.
    const auto read = queue.read (queue.getNumReady());
    read.forEach ([&] (int position) {
        const auto event = queued[(size_t) position];
        const auto& slot = slots[(size_t) event.index];
        // Kept between calls, because a gesture may begin in one block and end many blocks later.
        auto& open = gestureOpen[(size_t) event.index];
        if (! canSend)
            return;
        switch (event.kind)
        {
            case OutgoingEvent::Kind::gestureBegin:
                // A second begin while one is open isn't sent, nor is an end without a begin, so
                // the host sees matched pairs.
                if (! std::exchange (open, true))
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_BEGIN, slot);
                break;
            case OutgoingEvent::Kind::gestureEnd:
                if (std::exchange (open, false))
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_END, slot);
                break;
            case OutgoingEvent::Kind::value:
                // A lone value goes out as three events: begin, value, end. During an open gesture
                // only the value is sent, and the flag itself isn't changed here.
                if (! open)
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_BEGIN, slot);
                pushValue (slot, event.normalised);
                if (! open)
                    pushGesture (CLAP_EVENT_PARAM_GESTURE_END, slot);
                break;
        }
    });
}

//==============================================================================
bool Plugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info& info) const
{
    if (index != 0)
        return false;
    const bool mono = isInput && monoInput();
    info = {};
    info.id = 0;
    copyText (info.name, sizeof (info.name), isInput ? "Input" : "Output");
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = mono ? 1 : 2;
    info.port_type = mono ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    // Sharing memory between input and output is offered only when both are stereo; the pair is
    // then named by the other port's id, 0.
    info.in_place_pair = monoInput() ? CLAP_INVALID_ID : 0;
    return true;
}

bool Plugin::selectPortConfig (clap_id configId)
{
    // The layout can't change while the processor is prepared for another one; the host has to
    // deactivate first.
    if (processor == nullptr || active.load() || configId > 1)
        return false;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (configId == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor->setBusesLayout (layout))
        return false;
    // Changed only once the processor has accepted the layout, so a refusal leaves the earlier
    // choice in force.
    monoInputSelected = configId == 1;
    return true;
}

//==============================================================================
bool Plugin::saveState (const clap_ostream& stream)
{
    if (processor == nullptr || stream.write == nullptr)
        return false;
    juce::MemoryBlock data;
    processor->getStateInformation (data);

    auto* position = static_cast<const char*> (data.getData());
    uint64_t left = data.getSize();
    // The stream may take less than it is offered: if 400 of 1000 bytes are written, the next turn
    // offers the other 600.
    while (left > 0)
    {
        const auto written = stream.write (&stream, position, left);
        // Zero would repeat for ever, and more than was offered would make the unsigned remainder
        // wrap round.
        if (written <= 0 || (uint64_t) written > left)
            return false;
        position += written;
        left -= (uint64_t) written;
    }
    return true;
}

// Reads to the end of the stream, whatever its reads return, but never past what a chunk may be.
bool Plugin::loadState (const clap_istream& stream)
{
    if (processor == nullptr || stream.read == nullptr)
        return false;

    std::vector<char> data;
    // Reads go through a fixed piece of 65536 bytes, as the stream doesn't say in advance how long
    // it is.
    std::vector<char> part (1 << 16);
    for (;;)
    {
        const auto got = stream.read (&stream, part.data(), part.size());
        if (got < 0 || (uint64_t) got > part.size())
            return false;
        if (got == 0)
            break;
        // Tested before the bytes are added, so the collected data never passes the limit, however
        // long the stream goes on.
        if (data.size() + (size_t) got > (size_t) StateChunk::kMaxChunkBytes)
            return false;
        data.insert (data.end(), part.begin(), part.begin() + got);
    }
    // An empty stream is a failure and leaves the current state alone.
    if (data.empty())
        return false;

    bool accepted = false;
    {
        // The host re-reads every value below; the values of a restore aren't gestures of the user's.
        const juce::ScopedValueSetter<bool> fromHost (applyingHostChange, true);
        accepted = processor->restoreState (data.data(), (int) data.size());
    }
    // The flag above kept the restored values out of the queue, so this is how the host learns of
    // them. A rejected state asks for no rescan.
    if (accepted && hostParams != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    return accepted;
}

//==============================================================================
bool Plugin::createEditor (const char* api, bool floating)
{
    // Accepts a single embedded X11 editor at a time. The host must also drive JUCE's messages and
    // this must be their thread; otherwise the editor would be run from a background thread while
    // the host calls it from its own.
    if (processor == nullptr || editor != nullptr || api == nullptr || std::strcmp (api, CLAP_WINDOW_API_X11) != 0 || floating
        || ! hostDrivesMessageLoop || ! juce::MessageManager::existsAndIsCurrentThread())
        return false;
    editor = std::make_unique<EditorWindow> (*processor, hostGui, host);
    // The window can exist without a processor's editor inside; it is then thrown away, so that a
    // non-null editor always has something to show.
    if (! editor->hasEditor())
    {
        editor.reset();
        return false;
    }
    return true;
}

// Does nothing when no editor is open, so both gui.destroy and the instance's own destroy can call
// it.
void Plugin::destroyEditor() { editor.reset(); }
} // namespace lumor::clap
