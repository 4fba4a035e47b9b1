#include "TapeWow.h"

#include "DspCommon.h"
#include "Lanes.h"
#include "PerTarget.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace ondeval
{

namespace
{
constexpr double kDepthCurve[dsp::kCurvePoints] = { 0.0, 0.24, 0.40, 0.40, 0.40, 0.44, 0.44 };

// The read offsets stay within one line length of the write position.
inline int wrapIndex (int index, int length) noexcept
{
    return index < 0 ? index + length : (index >= length ? index - length : index);
}

inline int nextPosition (int index, int length) noexcept
{
    return index + 1 == length ? 0 : index + 1;
}

// The wow is three sines at 0.5, 1.2 and 2.8 times the rate. Their phase steps per hertz of rate
// are 2π times those ratios: π for the first, the others written out so they keep their exact bits.
constexpr double kSecondSineRadians = 7.5398223686155035; // 2π · 1.2
constexpr double kThirdSineRadians = 17.592918860102841;  // 2π · 2.8

// Full depth moves the delay by up to 2 ms either way.
constexpr double kFullDepthSeconds = 0.002;

// The random part of the wow: a damped random walk of the delay, whose position leaks slowly
// back to the centre.
constexpr double kWalkStep = 0.0002;
constexpr double kVelocityDamping = 0.999;
constexpr double kPositionLeak = 0.9999;
} // namespace

void TapeWow::prepare (double newSampleRate, int newOversampling)
{
    oversampling = std::max (1, newOversampling);
    const dsp::HostSamples host { oversampling };
    walkStep = kWalkStep * host.walk();
    velocityDamping = host.decay (kVelocityDamping);
    positionLeak = host.decay (kPositionLeak);
    walkRate = host.rate();

    // A rate that is not positive would leave the line empty and the
    // oscillator increments infinite; fall back to 44.1 kHz.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    lineLength = static_cast<int> (0.1 * sampleRate) + 4;

    for (Channel& c : channels)
        c.line.reset (new double[static_cast<size_t> (lineLength)]());

    reset();
}

void TapeWow::reset()
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        Channel& c = channels[ch];
        if (c.line != nullptr)
            std::fill (c.line.get(), c.line.get() + lineLength, 0.0);
        c.write = 0;
        c.velocity = c.position = 0.0;
        c.noise = kNoiseSeeds[ch];
    }
    phase1 = 0.0;
    phase2 = 1.7;
    phase3 = 3.2;
}

// Three-point read around the sample d samples old, the write at j having
// just happened. Below one sample of delay there is no newer neighbour yet;
// the newest sample stands in for it, which keeps the curve continuous with
// the read at d = 1 and never touches the oldest slot of the line.
inline double TapeWow::readLine (const double* line, int j, double d) const noexcept
{
    const int F = lineLength;
    const int D = static_cast<int> (d);
    const double f = d - static_cast<double> (D);

    const double b = line[wrapIndex (j - D, F)];
    const double a = D > 0 ? line[wrapIndex (j + 1 - D, F)] : b;
    const double c = line[wrapIndex (j - D - 1, F)];

    return ((a + c) / 2.0 - b) * f * f + (c - a) / 2.0 * f + b;
}

// The three-point reads of a chunk whose samples are already in the line at write onwards,
// with no wrap: readLine's arithmetic, in a loop that can run a vector of samples at a time.
struct TapeWow::ReadKernel
{
    template <vmath::Target>
    [[gnu::always_inline]] static inline void body (const double* __restrict line, int write, const double* __restrict d,
                                                    double* __restrict x, int len) noexcept
    {
        for (int i = 0; i < len; ++i)
        {
            const int D = static_cast<int> (d[i]);
            const double f = d[i] - static_cast<double> (D);
            const int j = write + i - D;

            // Below one sample of delay the newest sample stands in for the newer neighbour.
            const double b = line[j];
            const double a = line[D > 0 ? j + 1 : j];
            const double c = line[j - 1];

            x[i] = ((a + c) / 2.0 - b) * f * f + (c - a) / 2.0 * f + b;
        }
    }
};

void TapeWow::process (double* left, double* right, int n, double lumorEnd, double wowRate, double wowRnd)
{
    const double w = std::clamp (lumorEnd, 0.0, 1.0);
    const double A = std::clamp (dsp::curveAt (kDepthCurve, w), 0.0, 1.0);
    depth = A * A * A;
    rate = std::clamp (wowRate, 0.001, 4.0);
    randomness = std::clamp (wowRnd, 0.0, 4.0);

    if (left == nullptr || right == nullptr || n <= 0 || lineLength <= 0 || channels[0].line == nullptr)
        return;

    const int F = lineLength;
    double* const io[2] = { left, right };

    if (depth < 0.000001)
    {
        // No modulation: keep the lines filled so a later depth change reads
        // real history.
        for (int i = 0; i < n; ++i)
        {
            for (size_t ch = 0; ch < 2; ++ch)
            {
                Channel& c = channels[ch];
                c.line[static_cast<size_t> (c.write)] = io[ch][i];
                c.write = nextPosition (c.write, F);
            }
        }
        return;
    }

    for (int k = 0; k < n; k += kChunk)
    {
        const int len = std::min (kChunk, n - k);

        double lfo[kChunk];
        wowChunk (lfo, len);

        double delay[2][kChunk];
        driftChunk (delay, len);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            double* const d = delay[ch];
            for (int i = 0; i < len; ++i)
                d[i] = delayInSamples (lfo[i], d[i]);
            delayChunk (channels[ch], io[ch] + k, d, len);
        }
    }
}

// The three phases of the chunk side by side, then their sines in one run.
void TapeWow::wowChunk (double* lfo, int len) noexcept
{
    const double inc1 = dsp::kPi * rate / sampleRate;
    const double inc2 = kSecondSineRadians * rate / sampleRate;
    const double inc3 = kThirdSineRadians * rate / sampleRate;

    double phases[3 * kChunk] {};
    double* const p1 = phases;
    double* const p2 = phases + len;
    double* const p3 = phases + 2 * len;
    for (int i = 0; i < len; ++i)
    {
        p1[i] = phase1;
        p2[i] = phase2;
        p3[i] = phase3;
        phase1 += inc1;
        phase2 += inc2;
        phase3 += inc3;
        while (phase1 > dsp::kTwoPi) phase1 -= dsp::kTwoPi;
        while (phase2 > dsp::kTwoPi) phase2 -= dsp::kTwoPi;
        while (phase3 > dsp::kTwoPi) phase3 -= dsp::kTwoPi;
    }

    vmath::sin (phases, phases, 3 * len);
    for (int i = 0; i < len; ++i)
        lfo[i] = 0.55 * p1[i] + 0.3 * p2[i] + 0.15 * p3[i];
}

// The drift walks of both sides in one loop, so their recursions overlap.
void TapeWow::driftChunk (double (&drift)[2][kChunk], int len) noexcept
{
    Channel* const sides[2] = { &channels[0], &channels[1] };
    auto velocity = dsp::scopedLanes<2> (sides, &Channel::velocity);
    auto position = dsp::scopedLanes<2> (sides, &Channel::position);
    auto noise = dsp::scopedLanes<2> (sides, &Channel::noise);
    // At the host's rate: the walk as it was tuned, its constants as they are.
    if (oversampling == 1)
    {
        for (int i = 0; i < len; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const double e = (dsp::toUnit (dsp::xorshift32 (noise[ch])) - 0.5) * kWalkStep;
                velocity[ch] = (velocity[ch] + e) * kVelocityDamping;
                position[ch] = (position[ch] + velocity[ch]) * kPositionLeak;
                drift[ch][i] = position[ch];
            }
        return;
    }
    const double step = walkStep, damping = velocityDamping, leak = positionLeak, share = walkRate;
    for (int i = 0; i < len; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const double e = (dsp::toUnit (dsp::xorshift32 (noise[ch])) - 0.5) * step;
            velocity[ch] = (velocity[ch] + e) * damping;
            position[ch] = (position[ch] + velocity[ch] * share) * leak;
            drift[ch][i] = position[ch];
        }
}

// The read position behind the write: wow plus the drift scaled by the randomness, the whole
// scaled by the depth, kept inside the line.
double TapeWow::delayInSamples (double lfo, double drift) const noexcept
{
    const double v = 1.0 + (lfo + drift * randomness) * depth * kFullDepthSeconds * sampleRate;
    return v < 0.5 ? 0.5 : std::min (v, static_cast<double> (lineLength - 4));
}

// Writes a chunk of one side into its line and reads it back at the delays d.
void TapeWow::delayChunk (Channel& c, double* x, const double* d, int len) noexcept
{
    const int F = lineLength;
    double* const line = c.line.get();
    const double longest = *std::max_element (d, d + len);

    // No read looks ahead of its own sample's write, so the whole chunk can be written first
    // when neither the writes nor the oldest read wrap around the line: the reads then see
    // exactly what they would have seen one sample at a time.
    const int write = c.write;
    if (write + len <= F && write - static_cast<int> (longest) - 1 >= 0)
    {
        std::copy (x, x + len, line + write);
        dsp::PerTarget<ReadKernel>::run (static_cast<const double*> (line), write, d, x, len);
        c.write = write + len == F ? 0 : write + len;
        return;
    }

    int j = write;
    for (int i = 0; i < len; ++i)
    {
        line[static_cast<size_t> (j)] = x[i];
        x[i] = readLine (line, j, d[i]);
        j = nextPosition (j, F);
    }
    c.write = j;
}

} // namespace ondeval
