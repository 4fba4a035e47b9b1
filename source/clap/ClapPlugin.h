#pragma once

#include "ClapMessageLoop.h"
#include "PluginProcessor.h"

#include <clap/clap.h>
#include <clap/ext/latency.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#if __has_include(<clap/ext/thread-check.h>)
#include <clap/ext/thread-check.h>
#define LUMOR_CLAP_HAS_THREAD_CHECK 1
#else
#define LUMOR_CLAP_HAS_THREAD_CHECK 0
#endif

namespace lumor::clap
{
class EditorWindow;

// The thread CLAP gives an entry point.
enum class Thread
{
    main,
    audio,
    mainOrAudio
};

// THE LUMOR as one CLAP plug-in instance: the processor, its ports, parameters and state, and the
// editor, behind the C tables a CLAP host calls.
class Plugin final : private juce::AudioProcessorListener
{
public:
    static const clap_plugin_descriptor descriptor;

    explicit Plugin (const clap_host* host);
    ~Plugin() override;

    const clap_plugin* clapPlugin() noexcept { return &plugin; }

private:
    // The host's value of a parameter is in the parameter's own units; JUCE's is 0..1.
    struct ParameterSlot
    {
        juce::RangedAudioParameter* parameter = nullptr;
        clap_id id = CLAP_INVALID_ID;
    };

    // An event for the host, queued by the thread that changed a parameter and sent by process or flush.
    struct OutgoingEvent
    {
        enum class Kind : uint8_t { value, gestureBegin, gestureEnd } kind = Kind::value;
        int index = 0;
        float normalised = 0.0f;
    };

    // Test builds (LUMOR_CLAP_CHECK_THREADS) ask the host's thread-check extension, where it has
    // one, and stop at the first entry called on the wrong thread; a release build trusts its host.
    void expectThread (Thread rule, const char* entry) const;

    bool init();
    void destroy();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    uint32_t latencySamples() const;
    bool setRenderMode (bool offline);
    void deactivate();
    clap_process_status process (const clap_process& process);
    const void* extension (const char* id);

    // Parameters
    const ParameterSlot* slotForId (clap_id id) const noexcept;
    bool parameterInfo (uint32_t index, clap_param_info& info) const;
    bool parameterValue (clap_id id, double& value) const;
    bool valueToText (clap_id id, double value, char* text, uint32_t capacity) const;
    bool textToValue (clap_id id, const char* text, double& value) const;
    void applyHostEvents (const clap_input_events* events, bool collectMidi);
    void sendQueuedEvents (const clap_output_events* events);
    void flush (const clap_input_events* in, const clap_output_events* out);
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void queueForHost (OutgoingEvent event);
    int rowOf (int processorIndex) const noexcept; // a row of the parameter table, or -1

    // Ports
    bool monoInput() const noexcept { return monoInputSelected; }
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info& info) const;
    bool selectPortConfig (clap_id configId);

    // State
    bool saveState (const clap_ostream& stream);
    bool loadState (const clap_istream& stream);

    // Editor
    bool createEditor (const char* api, bool floating);
    void destroyEditor();

    clap_plugin plugin {};
    const clap_host* host;
    const clap_host_params* hostParams = nullptr;
    const clap_host_gui* hostGui = nullptr;
    const clap_host_latency* hostLatency = nullptr;
    int latencyToldToHost = 0;
#if LUMOR_CLAP_HAS_THREAD_CHECK
    const clap_host_thread_check* hostThreadCheck = nullptr;
#endif

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<juce::SharedResourcePointer<HostMessageLoop>> messageLoop;
    HostMessageLoop::Client loopClient;
    bool hostDrivesMessageLoop = false;

    std::unique_ptr<OndevalMiniProcessor> processor;
    std::array<ParameterSlot, ondeval::params::kNumParameters> slots {};
    std::vector<int> tableIndexOf; // the processor's parameter index -> row, or -1

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    static constexpr int kMidiBytesReserved = 16384;
    uint32_t maxFrames = 0;
    bool monoInputSelected = false;
    std::atomic<bool> active { false };

    // Single consumer (the thread that processes or flushes), producers serialised by the lock.
    static constexpr int kQueueSize = 1024;
    std::array<OutgoingEvent, kQueueSize> queued {};
    juce::AbstractFifo queue { kQueueSize };
    juce::SpinLock queueWriteLock;
    std::array<bool, ondeval::params::kNumParameters> gestureOpen {}; // read and written by the consumer only
    std::array<std::atomic<bool>, ondeval::params::kNumParameters> pluginGesture {};

    std::unique_ptr<EditorWindow> editor;

    friend struct Tables;
};
} // namespace lumor::clap
