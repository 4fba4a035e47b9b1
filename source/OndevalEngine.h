#pragma once

#include "Parameters.h"
#include "dsp/Derez.h"
#include "dsp/DriveEffect.h"
#include "dsp/LumorEffect.h"
#include "dsp/TapeWow.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>

// What the chain can run at: 1 is the engine at the host's rate, the default, whose output the
// golden hashes hold; the others run it at that multiple of the host's rate.
inline constexpr std::array<int, 5> kOversamplingFactors { 1, 2, 4, 8, 16 };
inline constexpr int kMaxOversampling = kOversamplingFactors.back();

constexpr bool isOversamplingFactor (int factor) noexcept
{
    for (const int f : kOversamplingFactors)
        if (f == factor)
            return true;
    return false;
}

// Values of the ten parameters that shape the sound, read once per block.
struct ChainSnapshot
{
    float inputGain = ondeval::params::defaultOf ("input_gain");
    float outputGain = ondeval::params::defaultOf ("output_gain");
    float drive = ondeval::params::defaultOf ("drive");
    float lumor = ondeval::params::defaultOf ("lumor");
    float derez = ondeval::params::defaultOf ("derez");
    float hiss = ondeval::params::defaultOf ("hiss");
    float saturation = ondeval::params::defaultOf ("saturation");
    float wowRate = ondeval::params::defaultOf ("wow_rate");
    float wowRnd = ondeval::params::defaultOf ("wow_rnd");
    int order = 0;
};

// All DSP state of the signal chain. Touched by the audio thread, and by prepare/reset on the
// message thread while no block runs.
class OndevalEngine
{
public:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    static constexpr auto kCharOrderTable = ondeval::params::kStageOrders;
    static constexpr int kNumOrders = (int) kCharOrderTable.size();

    static double gainFactor (float v);

    // The host's rate and largest block; an oversampled engine runs at `oversampling` times both.
    void prepare (double fs, int maxBlock, int oversampling = 1);
    void reset();
    // reset(), with every smoothed value already at the snapshot's: for an engine that takes over
    // the sound in the middle of it.
    void startAt (const ChainSnapshot& snapshot);
    bool isPrepared() const noexcept { return workL != nullptr; }

    // Runs the chain in place on two float channels. The caller guarantees 1 <= n <= maxBlockSize.
    // The host's float samples, or an upsampler's doubles.
    template <typename Sample>
    void process (Sample* left, Sample* right, int n, const ChainSnapshot& snapshot);

    void stageDrive (int n);
    void stageLumor (int n);
    void stageDerez (int n);

    // The end of the chain: order crossfade, stereo-linked limiter and conversion back to float,
    // reading workL/workR and writing the host channels.
    template <typename Sample>
    void fadeAndLimit (Sample* left, Sample* right, int n, double outputGain);

    // The host rates taken; the engine runs at the host's rate times its oversampling.
    static constexpr double kMinSampleRate = 1.0, kMaxSampleRate = 1.0e6;
    double sampleRate = 44100.0;
    int oversampling = 1;

    ondeval::DriveEffect drive;
    ondeval::LumorEffect lumorEffect;
    ondeval::TapeWow lumorWow;
    ondeval::Derez derez;

    // The last block's values, as process() was given them; snapshot.order is the order asked for.
    ChainSnapshot snapshot;

    Smoother inputGainSmoothed, outputGainSmoothed, driveSmoothed, lumorSmoothed, derezSmoothed;
    Smoother hissSmoothed, saturationSmoothed, wowRateSmoothed, wowRndSmoothed;

    // Lumor stage level match
    double lumorInputLevel = 0.0, lumorOutputLevel = 0.0;
    Smoother lumorMakeupGain;
    double levelAttack = 0.0, levelRelease = 0.0;

    std::unique_ptr<double[]> workL, workR;

    bool lumorActive = false;
    int activeOrder = 0;
    bool firstBlock = true;
    double orderFade = 1.0;
    double orderFadeStep = 1.0 / (0.025 * 44100.0);
    int maxBlockSize = 512;

    double limiterEnvelope = 0.0;
    double limiterEnvAttack = 0.0, limiterEnvRelease = 0.0;
    double limiterGain = 1.0;
    double limiterGainAttack = 0.0, limiterGainRelease = 0.0;

private:
    static void followLevel (double& level, const double* left, const double* right, int n, double attack, double release);
};

// The nine smoothed parameters of the chain, one row each: where the block's value goes in the
// snapshot, which smoother ramps it, and over how long. Targets are set in this order.
struct ChainParameter
{
    const char* id;
    float ChainSnapshot::*value;
    OndevalEngine::Smoother OndevalEngine::*smoother;
    double rampSeconds;
};

inline constexpr std::array<ChainParameter, 9> kChainParameters { {
    { "input_gain", &ChainSnapshot::inputGain, &OndevalEngine::inputGainSmoothed, 0.005 },
    { "output_gain", &ChainSnapshot::outputGain, &OndevalEngine::outputGainSmoothed, 0.005 },
    { "drive", &ChainSnapshot::drive, &OndevalEngine::driveSmoothed, 0.005 },
    { "lumor", &ChainSnapshot::lumor, &OndevalEngine::lumorSmoothed, 0.005 },
    { "derez", &ChainSnapshot::derez, &OndevalEngine::derezSmoothed, 0.005 },
    { "hiss", &ChainSnapshot::hiss, &OndevalEngine::hissSmoothed, 0.02 },
    { "saturation", &ChainSnapshot::saturation, &OndevalEngine::saturationSmoothed, 0.02 },
    { "wow_rate", &ChainSnapshot::wowRate, &OndevalEngine::wowRateSmoothed, 0.02 },
    { "wow_rnd", &ChainSnapshot::wowRnd, &OndevalEngine::wowRndSmoothed, 0.02 },
} };
