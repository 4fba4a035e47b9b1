#pragma once

#include <cstdint>
#include <limits>

namespace ondeval
{

// Single-channel tape record/playback path: asymmetric tanh saturation
// normalised to the drive, 3180 Hz pre-/de-emphasis, a 10.5 kHz playback
// lowpass and tape hiss (band-limited noise plus a signal-modulated part).
class TapeTransport
{
public:
    TapeTransport() = default;

    // Stores the rate, computes the rate-dependent coefficients, clears all
    // state and seeds the noise generator. maxBlock is not needed here.
    // Oversampled, the rate is `oversampling` times the host's, whose samples the hiss's level
    // and envelope were tuned for.
    void prepare (double sampleRate, int maxBlock, int oversampling = 1);

    // Clears all state and re-seeds the noise, so the transport restarts
    // identically.
    void reset();

    // Processes n samples in place with the current control fields.
    void process (double* samples, int n);

    // Both sides at once, bit for bit what process() gives each. With equal
    // controls on the two, their recursions run side by side in one loop, so
    // that neither waits on its own latency alone.
    static void processPair (TapeTransport& left, TapeTransport& right, double* l, double* r, int n);

    // Controls, written by the owner before each chunk of at most 32 samples.
    double drive = 1.0;         // saturator input drive u, 1 or more
    double emphasis = 0.0;      // emphasis amount F, 0..0.375
    double hissAmount = 0.0;    // hiss loudness H, 0..0.03
    double hissLevel = 0.0;     // hiss gain L, 0..1

private:
    static constexpr std::uint32_t kSeed = 0xDEADBEEFu;
    static constexpr int kChunk = 32;

    void updateCoefficients() noexcept;

    // N transports (1 or 2) with equal controls over one chunk, compiled once
    // per vector target and run with the active one (dsp::runChunks).
    template <int N>
    struct Kernel;

    double sampleRate = 44100.0;

    double emphasisCoeff = 0.0;
    double playbackCoeff = 0.0;
    double hissK1 = 0.0, hissK2 = 0.0, hissK3 = 0.0;

    double preState = 0.0;
    double deState = 0.0;
    double playbackState = 0.0;
    double hissF1 = 0.0, hissF2 = 0.0, hissF3 = 0.0;
    double hissEnvelope = 0.0;
    // The hiss per sample at this rate: the noise's gain, and the envelope's step.
    double hissNoiseScale = 1.0, hissEnvelopeStep = 0.001;
    std::uint32_t noiseState = kSeed;

    // Per-call values, kept while their controls are unchanged.
    double cachedDrive = std::numeric_limits<double>::quiet_NaN();
    double cachedHiss = std::numeric_limits<double>::quiet_NaN();
    double outScale = 1.0;
    double noiseGain = 0.0;
};

} // namespace ondeval
