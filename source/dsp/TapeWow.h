#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace ondeval
{

// Tape wow and drift: a short modulated delay per side whose depth follows
// the Lumor amount. A three-sine oscillator gives the periodic wow, a slow
// noise-driven random walk per side the drift; the read interpolates between
// three neighbouring samples.
class TapeWow
{
public:
    TapeWow() = default;

    // Allocates the delay lines (100 ms + 4 samples) and resets the state.
    // Oversampled, the rate is `oversampling` times the host's, whose samples the drift walk was
    // tuned for.
    void prepare (double sampleRate, int oversampling = 1);

    // Clears the lines and write positions and restarts phases, walks and noise.
    void reset();

    // Processes n samples in place. lumorEnd is the Lumor amount at the end of
    // the block (sets the depth), wowRate and wowRnd the rate and drift
    // controls for this block (clamped to 0.001..4 and 0..4).
    void process (double* left, double* right, int n, double lumorEnd, double wowRate, double wowRnd);

    int getLineLength() const noexcept { return lineLength; }

private:
    static constexpr int kChunk = 32;
    struct Channel;

    void wowChunk (double* lfo, int len) noexcept;
    void driftChunk (double (&drift)[2][kChunk], int len) noexcept;
    double delayInSamples (double lfo, double drift) const noexcept;
    void delayChunk (Channel& c, double* x, const double* d, int len) noexcept;
    double readLine (const double* line, int j, double d) const noexcept;
    struct ReadKernel;

    double sampleRate = 44100.0;
    int lineLength = 0;
    // The drift walk per sample at this rate: step, velocity damping, position leak, and the share
    // of the velocity a sample moves the position by.
    double walkStep = 0.0002, velocityDamping = 0.999, positionLeak = 0.9999, walkRate = 1.0;
    int oversampling = 1;

    struct Channel
    {
        std::unique_ptr<double[]> line;
        int write = 0;
        double velocity = 0.0, position = 0.0;  // drift walk
        std::uint32_t noise = 0;
    };
    std::array<Channel, 2> channels;
    static constexpr std::uint32_t kNoiseSeeds[2] = { 501u, 607u };

    double depth = 0.0;
    double rate = 0.001;
    double randomness = 0.0;

    double phase1 = 0.0, phase2 = 1.7, phase3 = 3.2;
};

} // namespace ondeval
