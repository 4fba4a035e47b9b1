#pragma once

#include "AnalysisFeed.h"
#include "OndevalEngine.h"
#include "OversampledEngine.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

// Controller values are applied on the message thread, which is woken only when one is waiting: a
// 16 ms poll on a timer thread raises an async update then. An idle plug-in thus leaves its message
// descriptor quiet, which JUCE 8.0.6's VST3 hosts need: they can call a ready descriptor's callback
// on a run loop freed with their last instance.
class OndevalMiniProcessor : public juce::AudioProcessor, private juce::HighResolutionTimer, private juce::AsyncUpdater
{
public:
    static constexpr int kNumParams = ondeval::params::kNumParameters;
    static constexpr int kFftSize = ondeval::AnalysisFeed::kFrameSize;
    static constexpr int kNumSpectrumBands = ondeval::AnalysisFeed::kNumSpectrumBands;

    OndevalMiniProcessor();
    ~OndevalMiniProcessor() override;

    const juce::String getName() const override { return "THE LUMOR"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Named so that hosts and validators show a real entry in their program lists.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    // The host's bypass fades between the chain and the dry input over this long, both ways.
    static constexpr double kBypassFadeSeconds = 0.015;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // setStateInformation, telling whether the chunk was taken; a refused one changes nothing.
    bool restoreState (const void* data, int sizeInBytes);

    // MIDI learn, called by the editor on the message thread.
    std::vector<std::pair<int, juce::String>> getMidiMappingSnapshot() const;
    void armMidiLearn (int parameterIndex);
    void cancelMidiLearn();
    void unlearnMidi (int parameterIndex);

    // Applies the controller values the audio thread left behind (the 16 ms poll's work).
    void applyPendingControllerValues();

    // The chain's oversampling, chosen on the message thread (the page, a restored state): the
    // factor while playing and while the host renders offline (0: as while playing). The host is
    // told the new latency at once; the audio thread fades over to the factor at its next block.
    void setOversampling (int playing, int render);
    int getOversampling() const noexcept { return playingOversampling.load (std::memory_order_relaxed); }
    int getRenderOversampling() const noexcept { return renderOversampling.load (std::memory_order_relaxed); }
    // The factor that applies now, offline or not.
    int currentOversampling() const noexcept;

    // Raised by setOversampling, so an open editor shows what was taken.
    std::atomic<bool> oversamplingChanged { false };

    std::atomic<bool> autoGainEnabled { false };
    juce::AudioProcessorValueTreeState apvts;
    OndevalEngine engine; // the chain at the host's rate: the one that runs unless oversampling is on
    OversamplingSwitch oversampling { engine };

    // The raw values the audio thread reads: one per row of kChainParameters, and the order.
    std::array<std::atomic<float>*, kChainParameters.size()> chainRaw {};
    std::atomic<float>* charOrderRaw = nullptr;

    ondeval::AnalysisFeed analysisFeed;
    std::array<float, kFftSize> fftData {};
    int fifoIndex = 0;
    double analysisSampleRate = 44100.0;
    std::atomic<float> bass { 0.0f }, mid { 0.0f }, high { 0.0f };
    std::array<std::atomic<float>, kNumSpectrumBands> spectrum {};
    std::atomic<float> inRms { 0.0f }, outRms { 0.0f }, inL { 0.0f }, inR { 0.0f }, outL { 0.0f }, outR { 0.0f };
    std::atomic<int> analysisCounter { 0 };
    std::atomic<int> editorWidth { 0 }, editorHeight { 0 };
    // The editor's limits at its default design of 376 by 442: three quarters to twice that. A
    // stored size comes from a stranger's preset as often as from our own editor: outside these,
    // a window can take gigabytes to paint.
    static constexpr int kEditorMinWidth = 282, kEditorMaxWidth = 752, kEditorMinHeight = 332, kEditorMaxHeight = 884;
    // 0 (no size stored) stays 0; any other size is brought within the limits.
    static constexpr int boundedEditorSize (int size, int minimum, int maximum) noexcept
    {
        return size <= 0 ? 0 : (size < minimum ? minimum : (size > maximum ? maximum : size));
    }

    std::array<std::atomic<int>, 128> ccToParamIndex {};
    std::atomic<int> learnArmedIndex { -1 };
    std::atomic<bool> midiMappingsChanged { false };
    std::array<std::atomic<float>, kNumParams> pendingCcValues {};
    std::atomic<bool> controllerValuesPending { false };
    std::array<juce::RangedAudioParameter*, kNumParams> orderedParams {};

    // Raised by an accepted state restore; the audio thread resets the engine at the start of its
    // next block, so a reset never runs in the middle of one.
    std::atomic<bool> engineResetPending { false };

private:
    void hiResTimerCallback() override;
    void handleAsyncUpdate() override;
    void scanMidi (const juce::MidiBuffer& midi);
    ChainSnapshot readSnapshot() const;
    void updateMeters (const juce::AudioBuffer<float>& buffer, int n, bool input);
    void processWithBypassFade (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed);
    // keepDry: the chain's dry delay takes the block's input here (the bypass fade reads it itself).
    void runChain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool keepDry);
    // Tells the host the latency of the factor that applies now, if that changed (message thread).
    void updateLatency();

    std::atomic<int> playingOversampling { 1 }, renderOversampling { 0 };
    std::atomic<int> reportedLatency { 0 };

    juce::AudioBuffer<float> dryInput; // the block's input while a bypass fade or the bypass runs
    juce::MidiBuffer noMidi;
    double bypassMix = 0.0;            // 0: the chain's output, 1: the dry input
    double bypassStep = 1.0 / (kBypassFadeSeconds * 44100.0);
    void pushSampleToFFT (float sample);
    void analyseFrame();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OndevalMiniProcessor)
};

// The meters the editor shows, one row each: the name the page knows it by, and the cell the
// audio thread writes. The editor sends them and lets them fall to silence from this table.
struct MeterCell
{
    const char* name;
    std::atomic<float> OndevalMiniProcessor::*cell;
};

inline constexpr std::array<MeterCell, 9> kMeterCells { {
    { "inRms", &OndevalMiniProcessor::inRms },
    { "outRms", &OndevalMiniProcessor::outRms },
    { "inL", &OndevalMiniProcessor::inL },
    { "inR", &OndevalMiniProcessor::inR },
    { "outL", &OndevalMiniProcessor::outL },
    { "outR", &OndevalMiniProcessor::outR },
    { "bass", &OndevalMiniProcessor::bass },
    { "mid", &OndevalMiniProcessor::mid },
    { "high", &OndevalMiniProcessor::high },
} };
