// What the probe's groups of checks share: the loaded factory, instances, the VST3 they are
// compared with, parameter ids, and short ways to flush values and move state.
#pragma once

#include "ProbeHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <Parameters.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace probe
{
void check (bool ok, const juce::String& what);

inline constexpr const char* kPluginId = "audio.vantor.the-lumor";
inline constexpr int kNumParameters = ondeval::params::kNumParameters;
inline constexpr double kRate = 48000.0;
inline constexpr uint32_t kMaxBlock = 512;

// The factory of the loaded .clap file.
extern const clap_plugin_factory* factory;

// A created and initialised instance (a failure line when it is not).
std::unique_ptr<Instance> newInstance();
// Destroys an instance and fails for what it left registered and for every host rule it broke.
void finish (Instance& instance, const juce::String& where);
// Fails for every host rule the instance broke since the last look.
void reportBreaches (Instance& instance, const juce::String& where);

// A row of the plug-in's parameter table.
using ParameterRow = std::remove_cvref_t<decltype (ondeval::params::kParameterTable[0])>;

// The id a parameter has in saved automation, from the golden table.
clap_id clapIdOf (const char* stringId);
const ParameterRow& rowOf (const char* stringId);

// Value events through params.flush on an inactive instance; returns what the plug-in pushed back.
std::vector<OutEvent> flushValues (Instance& instance, const std::vector<std::pair<clap_id, double>>& values);
std::optional<double> valueOf (Instance& instance, clap_id id);
std::optional<std::vector<uint8_t>> saveState (Instance& instance);
bool loadState (Instance& instance, const std::vector<uint8_t>& bytes);

// Buffers and a clap_process for blocks of up to kMaxBlock frames, used on the audio thread.
class BlockRunner
{
public:
    explicit BlockRunner (uint32_t inputChannels = 2);

    // The block's events; the caller fills `events` and reads (and clears) `out.events`.
    InputEvents events;
    OutputEvents out;

    // n frames of the given input channels (copied, so the plug-in never sees the caller's
    // buffers) into the given output channels.
    clap_process_status process (const clap_plugin* plugin, const float* const* input, float* const* output, uint32_t n);
    // n frames of silence; the output is kept here.
    clap_process_status processSilence (const clap_plugin* plugin, uint32_t n);

    const float* output (int channel) const { return silenceOut[(size_t) channel].data(); }

private:
    uint32_t inputChannels;
    std::array<std::vector<float>, 2> inCopy, silenceIn, silenceOut;
    float* inPointers[2] {};
    float* outPointers[2] {};
    clap_audio_buffer inBuffer {}, outBuffer {};
    clap_process proc {};
    int64_t steadyTime = 0;
};

inline bool processFailed (clap_process_status status)
{
    return status == CLAP_PROCESS_ERROR;
}

//==============================================================================
// The built VST3, loaded through JUCE's hosting classes.
class Vst3Plugin
{
public:
    explicit Vst3Plugin (const juce::String& path);
    bool ok() const { return type != nullptr; }
    std::unique_ptr<juce::AudioPluginInstance> instantiate();

private:
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> type;
};

// The plug-in's own parameter of that name, without JUCE's bypass and "MIDI CC" parameters.
juce::AudioProcessorParameter* vst3Parameter (juce::AudioPluginInstance& plugin, const juce::String& name);

// The normalised value a VST3 host uses for a plain value: JUCE's NormalisableRange for the
// ordinary kinds; the gain kind's lower three quarters of travel cover 0..0.909, the last quarter
// 0.909..1.
float normalisedOf (const ParameterRow& row, double plain);

//==============================================================================
// The groups of checks.
void checkParameters (Vst3Plugin& vst3);
void checkProcessingMatchesVst3 (AudioThread& audio, Vst3Plugin& vst3);
void checkMidiLearn (AudioThread& audio);
void checkOversamplingLatency();
void checkState (Vst3Plugin& vst3);
void checkEditor();
} // namespace probe
