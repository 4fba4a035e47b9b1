#pragma once

#include "OndevalEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// The engine at a multiple of the host's rate, between JUCE's half-band upsampler and
// downsampler (polyphase IIR stages: see prepare for the filters and why).
class OversampledEngine
{
public:
    explicit OversampledEngine (int factor);

    // Allocates: message thread, no block running.
    void prepare (double hostRate, int maxHostBlock);
    void reset();
    // reset(), with the engine's smoothed values already at the snapshot's (OndevalEngine::startAt).
    void startAt (const ChainSnapshot& snapshot);
    bool isPrepared() const noexcept { return engine.isPrepared(); }

    // Runs the chain in place on two float channels at the host's rate; 1 <= n <= the prepared block.
    void process (float* left, float* right, int n, const ChainSnapshot& snapshot);

    int getFactor() const noexcept { return factor; }
    // The filters' delay, in host samples (whole samples: the downsampler ends in a fractional delay).
    int getLatencySamples() const noexcept { return latency; }

    OndevalEngine engine;

private:
    const int factor;
    std::unique_ptr<juce::dsp::Oversampling<double>> filters;
    juce::AudioBuffer<double> hostBlock; // the block in double on its way up and back down
    int latency = 0;
};

// The chain at the factor asked for: the host-rate engine itself at 1, else one of the oversampled
// engines, all prepared at once so that a change of factor allocates nothing. A change fades the
// output out, switches, and fades in again, each over kSwitchFadeSeconds; the engine switched to
// starts from a clean state at the values of the block. Audio thread, apart from prepare.
class OversamplingSwitch
{
public:
    static constexpr double kSwitchFadeSeconds = 0.005;
    // The oversampled engines run a host's block in pieces of at most this many samples: their
    // buffers are the factor times as long, and a host may announce blocks of a million samples.
    static constexpr int kMaxOversampledBlock = 2048;

    explicit OversamplingSwitch (OndevalEngine& hostRateEngine);

    // Allocates: message thread, no block running. The chain starts at `factor` without a fade.
    void prepare (double hostRate, int maxHostBlock, int factor);
    // The running engine and its filters back to silence, and the dry delay.
    void reset();

    // One block of at most the prepared size, towards `wantedFactor`.
    void process (float* left, float* right, int n, const ChainSnapshot& snapshot, int wantedFactor);

    // The factor running now, and the one it is switching to (the same when settled).
    int getActiveFactor() const noexcept { return active; }
    int getTargetFactor() const noexcept { return target.load (std::memory_order_relaxed); }
    int latencyFor (int factor) const noexcept;

    // The dry input as late as the chain's output, for the host's bypass fade. Every block's input
    // goes through one of the two, so the delay holds what came before a bypass: pushDry only
    // keeps it, delayDry also replaces it with the input of `getLatencySamples()` samples ago.
    void pushDry (const float* left, const float* right, int n) noexcept;
    void delayDry (float* left, float* right, int n) noexcept;
    int getLatencySamples() const noexcept { return latencyFor (active); }

private:
    void runActive (float* left, float* right, int n, const ChainSnapshot& snapshot);
    void switchTo (int factor, const ChainSnapshot& snapshot);

    OndevalEngine& hostRateEngine;
    std::array<std::unique_ptr<OversampledEngine>, kOversamplingFactors.size() - 1> oversampled;

    int active = 1;
    std::atomic<int> target { 1 };
    double fade = 1.0, fadeStep = 1.0;

    std::array<std::vector<float>, 2> dryRing;
    int dryWrite = 0;
};
