/*
 * Saturates a channel, passes it through emphasis, de-emphasis and playback filters, and adds hiss
 * last. process() handles one transport and processPair() two; both refresh the values derived
 * from the controls, then split the samples into chunks for the same kernel. The kernel reads
 * shared controls from the first transport but keeps filter, envelope and noise state per
 * transport, so a pair goes through it together only when its controls match. prepare() must run
 * before audio, because the filter coefficients depend on the rate.
 */
#include "TapeTransport.h"

#include "DspCommon.h"
#include "Lanes.h"
#include "PerTarget.h"
#include "VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace ondeval
{

void TapeTransport::prepare (double newSampleRate, int /*maxBlock*/, int oversampling)
{
    const dsp::HostSamples host { std::max (1, oversampling) };
    hissNoiseScale = host.noise();
    hissEnvelopeStep = host.step (0.001);
    // NaN equals nothing, so the next updateCoefficients() recomputes noiseGain even for an
    // unchanged hissAmount. cachedDrive can stay, since outScale does not depend on the rate.
    cachedHiss = std::numeric_limits<double>::quiet_NaN(); // the noise's gain follows the scale

    sampleRate = newSampleRate;
    // The emphasis, playback and hiss filters keep their host-rate response in the host's band.
    const double hostRate = sampleRate / host.oversampling;
    // The constant is 2π · 3180 Hz in radians per second; one coefficient serves both emphasis and
    // de-emphasis.
    emphasisCoeff = host.lowpass (std::exp (-19980.529276831083 / hostRate));
    playbackCoeff = host.lowpass (std::exp (-2.0 * dsp::kPi * 10500.0 / hostRate));
    hissK1 = std::exp (-2.0 * dsp::kPi * 1000.0 / sampleRate);
    hissK2 = std::exp (-2.0 * dsp::kPi * 100.0 / sampleRate);
    hissK3 = host.lowpass (std::exp (-2.0 * dsp::kPi * 13500.0 / hostRate));
    reset();
}

void TapeTransport::reset()
{
    preState = deState = playbackState = 0.0;
    hissF1 = hissF2 = hissF3 = 0.0;
    hissEnvelope = 0.0;
    // The seed must not be zero, because a xorshift generator never leaves zero. Every transport
    // starts from this same seed.
    noiseState = kSeed;
}

void TapeTransport::updateCoefficients() noexcept
{
    if (drive != cachedDrive)
    {
        cachedDrive = drive;
        // The floor of 1 holds the scale at drive · 3 for small drives: a drive of 1 gives 3 ·
        // tanh(1/3) = 0.96, hence 3. At a drive of 3 the divisor is 2.285 and the scale about
        // 3.94.
        outScale = drive / std::max (3.0 * std::tanh (drive / 3.0), 1.0) * 3.0;
    }
    if (hissAmount != cachedHiss)
    {
        cachedHiss = hissAmount;
        // The level is in decibels: hissAmount 0.03 gives -65.22 dB, a gain of about 0.00055
        // before the rate's scale.
        noiseGain = std::pow (10.0, (26.0 * hissAmount - 66.0) / 20.0) * hissNoiseScale;
    }
}

void TapeTransport::process (double* samples, int n)
{
    if (samples == nullptr || n < 1)
        return;

    updateCoefficients();
    TapeTransport* const transports[1] = { this };
    double* const x[1] = { samples };
    dsp::runChunks<Kernel, kChunk> (transports, x, n);
}

void TapeTransport::processPair (TapeTransport& left, TapeTransport& right, double* l, double* r, int n)
{
    const bool sameControls = left.drive == right.drive && left.emphasis == right.emphasis
                              && left.hissAmount == right.hissAmount && left.hissLevel == right.hissLevel;
    // The kernel would apply the left controls to both sides, so differing ones are processed
    // apart. A null side also comes here: process() skips it and still runs the other.
    if (! sameControls || l == nullptr || r == nullptr)
    {
        left.process (l, n);
        right.process (r, n);
        return;
    }
    if (n < 1)
        return;

    // Both need this even with equal controls, as the kernel reads outScale and noiseGain from
    // each transport.
    left.updateCoefficients();
    right.updateCoefficients();
    TapeTransport* const transports[2] = { &left, &right };
    double* const x[2] = { l, r };
    dsp::runChunks<Kernel, kChunk> (transports, x, n);
}

// The channels' recursions run side by side, their state in lanes over each
// pass. body() reads as the signal flow: saturation, the record and playback
// filters, the playback head's hiss.
template <int N>
struct TapeTransport::Kernel
{
    using Lane = std::array<double, N>;

    template <vmath::Target>
    [[gnu::always_inline]] static inline void body (TapeTransport* const* transports, double* const* samples, int n) noexcept
    {
        const TapeTransport& first = *transports[0];

        double* x[N];
        for (int ch = 0; ch < N; ++ch)
            x[ch] = samples[ch];

        // Channels are packed end to end by n, not by kChunk: with n = 20 the right side starts at
        // index 20, so one tanh run of N · n values covers both without a gap. n must not exceed
        // kChunk.
        double saturated[N * kChunk] {};
        saturate (transports, x, n, first.drive, saturated);
        recordAndPlay (transports, x, n, 1.8 * first.emphasis, saturated);
        // When hiss is skipped, its filters, envelope and noise generator stand still and resume
        // from there.
        if (first.hissAmount >= 1e-6 && first.hissLevel >= 1e-6)
            addHiss (transports, x, n, 0.1 * first.hissAmount * first.hissNoiseScale, first.hissLevel);
    }

    // The saturator depends on the input only: both channels' tanh in one run.
    [[gnu::always_inline]] static inline void saturate (TapeTransport* const* transports, const double* const* x, int n,
                                                        double u, double (&saturated)[N * kChunk]) noexcept
    {
        constexpr dsp::AsymmetricTanh curve { 1.15 };
        // The scaled input is kept because the curve's result needs it again after tanh has
        // overwritten the arguments.
        double v[N * kChunk];
        for (int ch = 0; ch < N; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double vi = x[ch][i] * u / 3.0;
                v[ch * n + i] = vi;
                saturated[ch * n + i] = curve.argument (vi);
            }
        vmath::tanh (saturated, saturated, N * n);
        for (int ch = 0; ch < N; ++ch)
        {
            const double outScale = transports[ch]->outScale;
            for (int i = 0; i < n; ++i)
                saturated[ch * n + i] = outScale * curve.result (v[ch * n + i], saturated[ch * n + i]);
        }
    }

    // Record emphasis, playback de-emphasis and the playback filter.
    [[gnu::always_inline]] static inline void recordAndPlay (TapeTransport* const* transports, double* const* x, int n,
                                                             double emph, const double (&saturated)[N * kChunk]) noexcept
    {
        const Lane b = dsp::lanesOf<N> (transports, &TapeTransport::emphasisCoeff);
        const Lane c = dsp::lanesOf<N> (transports, &TapeTransport::playbackCoeff);
        // These lanes write the states back when the function returns, before addHiss starts.
        auto pre = dsp::scopedLanes<N> (transports, &TapeTransport::preState);
        auto de = dsp::scopedLanes<N> (transports, &TapeTransport::deState);
        auto playback = dsp::scopedLanes<N> (transports, &TapeTransport::playbackState);

        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < N; ++ch)
            {
                const double y = saturated[ch * n + i];

                pre[ch] = b[ch] * pre[ch] + (1.0 - b[ch]) * y;
                // Raises what lies above the emphasis corner: with emph at its largest, 1.8 ·
                // 0.375 = 0.675, the highest frequencies gain up to 1.675 times while steady
                // levels pass unchanged.
                const double yp = y + emph * (y - pre[ch]);

                de[ch] = b[ch] * de[ch] + (1.0 - b[ch]) * yp;
                // Not an exact inverse of the boost: far above the corner the two leave 1 - emph²,
                // about 0.54 at 0.675.
                const double z = yp - emph * (yp - de[ch]);

                // The playback filter keeps its own output as state; hiss is added
                // after it, as the noise of the playback head and not of the tape.
                playback[ch] = c[ch] * playback[ch] + (1.0 - c[ch]) * z;
                x[ch][i] = playback[ch];
            }
    }

    // Shaped noise plus noise that follows the signal's envelope.
    [[gnu::always_inline]] static inline void addHiss (TapeTransport* const* transports, double* const* x, int n,
                                                       double modScale, double L) noexcept
    {
        const Lane k1 = dsp::lanesOf<N> (transports, &TapeTransport::hissK1);
        const Lane k2 = dsp::lanesOf<N> (transports, &TapeTransport::hissK2);
        const Lane k3 = dsp::lanesOf<N> (transports, &TapeTransport::hissK3);
        const Lane noiseGain = dsp::lanesOf<N> (transports, &TapeTransport::noiseGain);
        // Taken from the first transport for all lanes, as is modScale's noise scale, so a pair
        // must be prepared with the same oversampling.
        const double envelopeStep = transports[0]->hissEnvelopeStep;
        auto f1 = dsp::scopedLanes<N> (transports, &TapeTransport::hissF1);
        auto f2 = dsp::scopedLanes<N> (transports, &TapeTransport::hissF2);
        auto f3 = dsp::scopedLanes<N> (transports, &TapeTransport::hissF3);
        auto envelope = dsp::scopedLanes<N> (transports, &TapeTransport::hissEnvelope);
        auto noise = dsp::scopedLanes<N> (transports, &TapeTransport::noiseState);

        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < N; ++ch)
            {
                const double out = x[ch][i];
                // Maps the 32-bit draw to -1 up to just below 1; 2147483648 becomes 0. Each draw
                // advances the lane's generator, and the second one below makes two per sample, in
                // a fixed order that the repeatable output relies on.
                const double q = 2.0 * static_cast<double> (dsp::xorshift32 (noise[ch])) / 4294967296.0 - 1.0;
                f1[ch] = k1[ch] * f1[ch] + (1.0 - k1[ch]) * q;
                // Shapes the noise in three steps: up to 1.5 times above 1 kHz, a cut below 100
                // Hz, then a lowpass at 13.5 kHz.
                const double q2 = q + 0.5 * (q - f1[ch]);
                f2[ch] = k2[ch] * f2[ch] + (1.0 - k2[ch]) * q2;
                const double q3 = q2 - f2[ch];
                f3[ch] = k3[ch] * f3[ch] + (1.0 - k3[ch]) * q3;

                const double r = 2.0 * static_cast<double> (dsp::xorshift32 (noise[ch])) / 4294967296.0 - 1.0;
                // Follows the signal before hiss is added, so the hiss cannot feed its own
                // envelope.
                envelope[ch] = envelope[ch] + envelopeStep * (std::abs (out) - envelope[ch]);
                // The modulated part fades with the envelope, while the shaped part remains under
                // silence; L scales both.
                x[ch][i] = out + (modScale * r * envelope[ch] + noiseGain[ch] * f3[ch]) * L;
            }
    }
};

} // namespace ondeval
