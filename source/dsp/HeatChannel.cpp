/*
 * Colours one channel, or a pair with equal controls, in place through up to three stages, each of
 * which runs only when its own controls are above a tiny threshold. prepare() has to come first,
 * since it derives the rate-dependent coefficients and then clears the state. process() and
 * processPair() refresh the cached coefficients and then hand the samples to Kernel, which only
 * reads those coefficients. Inside a stage, sample-by-sample recursions fill chunk arrays, the
 * costly tanh, pow and exp run over whole arrays, and a last pass writes the result back for the
 * next stage. Controls and per-host-sample constants are read from the first channel, while filter
 * states and component offsets stay per channel.
 */
#include "HeatChannel.h"

#include "DspCommon.h"
#include "Lanes.h"
#include "PerTarget.h"
#include "VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace ondeval
{

namespace
{
// Soft clipper: harder tanh for negative input, tanh up to thr, then a gentle
// linear slope so that hot peaks are not flattened completely.
constexpr dsp::AsymmetricTanh kClipCurve { 1.2 };

// tanhOfArgument must be the tanh of kClipCurve.argument (x), worked out beforehand, and tanhThr
// the tanh of thr, so that the curve and the line meet at thr without a jump. With thr = 2.5, an
// input of 4.5 gives 0.987 + 0.05 * 2 = 1.087. Negative input has no such line and levels off at
// -1 / 1.2.
inline double softClip (double x, double tanhOfArgument, double thr, double tanhThr) noexcept
{
    if (x > thr)
        return tanhThr + 0.05 * (x - thr);
    return kClipCurve.result (x, tanhOfArgument);
}
} // namespace

void HeatChannel::prepare (double newSampleRate, int channel, int oversampling)
{
    sampleRate = newSampleRate;

    // The upper limit is the length of previousPreClip: hostSampleLength is where its index wraps,
    // so a larger value would run past the array. Each helper turns a per-host-sample constant
    // into one per sample; at 2 times, the rise of 0.005 becomes 1 - sqrt (0.995), about 0.0025.
    const dsp::HostSamples host { std::clamp (oversampling, 1, kMaxOversampling) };
    envelopeRise = host.step (0.005);
    envelopeFall = host.step (0.0005);
    walkStepScale = host.walk();
    walkDamping = host.decay (0.999);
    walkLeak = host.decay (0.9997);
    walkRate = host.rate();
    peakRise = host.step (0.002);
    peakFall = host.step (0.0002);
    darkGainScale = host.rate();
    darkLeak = host.change (-0.00002);
    hostSampleLength = host.oversampling;

    if (channel == 0)
    {
        gainOffset = -0.04584359922446311;
        biasOffset = 0.07619717428460718;
        toneScale = 1.1322009035851806;
        heatLowpassHz = 7942.329698940739;
        noiseState = 0x7B142C4Du;
    }
    else
    {
        gainOffset = -0.045005797012709084;
        biasOffset = 0.041433687414973976;
        toneScale = 1.1474660033592954;
        heatLowpassHz = 8583.241595653817;
        noiseState = 0xB1C51B69u;
    }

    // These three are given in seconds and hertz, so the running rate alone is enough and they
    // need no conversion from host samples.
    gainFallCoeff = std::exp (-1.0 / (0.1 * sampleRate));
    gainRiseCoeff = std::exp (-1.0 / (0.5 * sampleRate));
    splitCoeff = std::exp (-2.0 * dsp::kPi * 800.0 / sampleRate);
    // NaN compares unequal to every value, so the next updateCoefficients() computes both sets for
    // the new rate even if the controls have not moved. The -1 below does the same for the
    // darkening filter, whose cutoff is never negative.
    cachedTone = cachedSaturation = std::numeric_limits<double>::quiet_NaN();
    lastDarkHz = -1.0;
    lastDarkCoeff = 0.0;

    reset();
}

// The cached coefficients stay, because they depend on the rate and the controls and not on the
// signal. The riding gain restarts at 1, its value for no reduction; a start at 0 would fade the
// low band in.
void HeatChannel::reset()
{
    toneState = 0.0;
    biasPosition = 0.0;
    biasVelocity = 0.0;
    std::fill (std::begin (previousPreClip), std::end (previousPreClip), 0.0);
    previousIndex = 0;
    envelope = 0.0;
    heatLowpass = 0.0;
    lowBandGain = 1.0;
    slowPeak = 0.0;
    darkening = 0.0;
    darkLowpass = 0.0;
    lowBand = 0.0;
}

void HeatChannel::updateCoefficients (double m, double l) noexcept
{
    if (l != cachedTone)
    {
        cachedTone = l;
        toneCoeff = 0.0;
        if (l > 1e-6)
        {
            // For the left channel at l = 0.45 this is (1 - 0.92 * 0.041) * 20000 * 1.132, about
            // 21790 Hz. The fourth power keeps the cutoff nearly still for small l, and the floor
            // keeps it positive should l go near or past 1.
            const double fc = std::max (1500.0, (1.0 - 0.92 * std::pow (l, 4.0)) * 20000.0 * toneScale);
            // Dividing by hostSampleLength gives the host's rate: lowpass() expects the
            // coefficient at that rate and converts it to the running one.
            toneCoeff = dsp::HostSamples { hostSampleLength }.lowpass (std::exp (-2.0 * dsp::kPi * fc / (sampleRate / hostSampleLength)));
        }
    }
    if (m != cachedSaturation)
    {
        cachedSaturation = m;
        // The cutoff falls as saturation rises: at m = 0.25 the divisor is 1.1875, which takes the
        // left channel from about 7942 Hz to 6688 Hz.
        heatLpCoeff = dsp::HostSamples { hostSampleLength }.lowpass (
            std::exp (-2.0 * dsp::kPi * heatLowpassHz / (1.0 + 3.0 * m * m) / (sampleRate / hostSampleLength)));
        // The same 3 - 2m is the clipper's threshold in Kernel::saturate(). The two formulas have
        // to change together, or the clipper would jump at the threshold.
        tanhThreshold = std::tanh (3.0 - 2.0 * m);
    }
}

bool HeatChannel::isActive() const noexcept
{
    // Written as a negated comparison, so a NaN control counts as active.
    return ! (saturationAmount + noiseAmount + toneAmount + ridingAmount < 1e-6);
}

void HeatChannel::process (double* samples, int n)
{
    if (samples == nullptr || n <= 0 || ! isActive())
        return;

    updateCoefficients (saturationAmount, toneAmount);
    HeatChannel* const heat[1] = { this };
    double* const x[1] = { samples };
    dsp::runChunks<Kernel, kChunk> (heat, x, n);
}

void HeatChannel::processPair (HeatChannel& left, HeatChannel& right, double* l, double* r, int n)
{
    // The kernel reads the controls of the first channel only, so any difference has to take the
    // separate path. That path also handles a null buffer: process() skips that side and still
    // runs the other.
    const bool sameControls = left.saturationAmount == right.saturationAmount
                              && left.noiseAmount == right.noiseAmount
                              && left.toneAmount == right.toneAmount
                              && left.ridingAmount == right.ridingAmount;
    if (! sameControls || l == nullptr || r == nullptr)
    {
        left.process (l, n);
        right.process (r, n);
        return;
    }
    // With equal controls, the left side's answer holds for both.
    if (n <= 0 || ! left.isActive())
        return;

    // Both sides need their own update, as toneScale and heatLowpassHz differ between them even
    // when the controls match.
    left.updateCoefficients (left.saturationAmount, left.toneAmount);
    right.updateCoefficients (right.saturationAmount, right.toneAmount);
    HeatChannel* const heat[2] = { &left, &right };
    double* const x[2] = { l, r };
    dsp::runChunks<Kernel, kChunk> (heat, x, n);
}

// Each recursion runs alone over the chunk, in the original order of the
// sample loop, with the channels' independent recursions side by side; what
// depends only on their results runs in separate passes. body() reads as the
// signal flow: tone, heat, riding.
template <int N>
struct HeatChannel::Kernel
{
    using Lane = std::array<double, N>;

    template <vmath::Target>
    [[gnu::always_inline]] static inline void body (HeatChannel* const* heat, double* const* samples, int n) noexcept
    {
        // The chunk arrays below hold kChunk samples per channel, so n must not exceed that. Each
        // stage works on what the one before it left in x, which makes the order part of the
        // sound.
        const double m = heat[0]->saturationAmount;
        const double a = heat[0]->noiseAmount;
        const double l = heat[0]->toneAmount;
        const double z = heat[0]->ridingAmount;

        double* x[N];
        for (int ch = 0; ch < N; ++ch)
            x[ch] = samples[ch];

        if (l > 1e-6)
            tone (heat, x, n);
        // Noise alone is enough to enter. With m at 0 the mix is 0 and the samples keep their
        // values, but the envelope, the lowpass and the bias walk still advance.
        if (! (m < 1e-6 && a < 1e-6))
            saturate (heat, x, n, m, a);
        if (z > 1e-6)
            ride (heat, x, n, z);
    }

    // The top-end lowpass.
    [[gnu::always_inline]] static inline void tone (HeatChannel* const* heat, double* const* x, int n) noexcept
    {
        const Lane c = dsp::lanesOf<N> (heat, &HeatChannel::toneCoeff);
        auto state = dsp::scopedLanes<N> (heat, &HeatChannel::toneState);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < N; ++ch)
            {
                state[ch] = (1.0 - c[ch]) * x[ch][i] + c[ch] * state[ch];
                x[ch][i] = state[ch];
            }
    }

    // Per channel, the arguments of its four tanh per sample side by side:
    // the two pre-clip values, the clipped bias and the envelope.
    struct HeatChunk
    {
        double env[N][kChunk], bias[N][kChunk], pre[N][kChunk], mid[N][kChunk];
        Lane gain;
    };

    // The envelope, the heat lowpass and the wandering bias: everything the
    // soft clipper needs, sample by sample.
    [[gnu::always_inline]] static inline void heatRecursions (HeatChannel* const* heat, double* const* x, int n,
                                                              double m, double a, HeatChunk& out) noexcept
    {
        // These constants depend on the oversampling alone, so one channel's copy serves both,
        // provided the two were prepared with the same factor.
        const HeatChannel& first = *heat[0];
        const double walkScale = 0.0004 * a * first.walkStepScale;
        const double lpShare = 0.6 * m * m;
        const double dryShare = 1.0 - lpShare;

        const Lane lpCoeff = dsp::lanesOf<N> (heat, &HeatChannel::heatLpCoeff);
        Lane biasBase;
        for (int ch = 0; ch < N; ++ch)
        {
            biasBase[ch] = a * heat[ch]->biasOffset;
            // At m = 0.25 the second factor is 1.5625, which gives the left channel a gain of
            // about 1.49.
            out.gain[ch] = (1.0 + heat[ch]->gainOffset) * (1.0 + 9.0 * m * m);
        }

        auto envelope = dsp::scopedLanes<N> (heat, &HeatChannel::envelope);
        auto lowpass = dsp::scopedLanes<N> (heat, &HeatChannel::heatLowpass);
        auto velocity = dsp::scopedLanes<N> (heat, &HeatChannel::biasVelocity);
        auto position = dsp::scopedLanes<N> (heat, &HeatChannel::biasPosition);
        auto noise = dsp::scopedLanes<N> (heat, &HeatChannel::noiseState);
        auto previousAt = dsp::scopedLanes<N> (heat, &HeatChannel::previousIndex);
        double* previous[N];
        for (int ch = 0; ch < N; ++ch)
            previous[ch] = heat[ch]->previousPreClip;
        const int hostSample = first.hostSampleLength;
        const double envelopeRise = first.envelopeRise, envelopeFall = first.envelopeFall;
        const double walkDamping = first.walkDamping, walkLeak = first.walkLeak, walkRate = first.walkRate;

        // At the host's rate the value one host sample ago is simply the last one, kept in a
        // register, and the walk moves by its whole velocity: the loop the host-rate sound was made with.
        const auto run = [&] (auto atHostRateType) {
            // A compile-time choice, so neither version carries a branch per sample. At the host's
            // rate only slot 0 of previousPreClip is used and the index stays at 0.
            constexpr bool atHostRate = decltype (atHostRateType)::value;
            Lane last {};
            if constexpr (atHostRate)
                for (int ch = 0; ch < N; ++ch)
                    last[ch] = previous[ch][0];

            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < N; ++ch)
                {
                    const double h = x[ch][i];
                    const double ah = std::abs (h);
                    // The envelope rises about ten times faster than it falls, so it catches peaks
                    // and then lets go slowly.
                    const double k = ah > envelope[ch] ? envelopeRise : envelopeFall;
                    envelope[ch] = envelope[ch] + k * (ah - envelope[ch]);
                    out.env[ch][i] = envelope[ch];

                    lowpass[ch] = lpCoeff[ch] * lowpass[ch] + (1.0 - lpCoeff[ch]) * h;

                    // A centred step in [-0.5, 0.5). One number is drawn per sample whatever the
                    // noise amount, so the sequence depends only on how many samples have passed
                    // through this stage.
                    const double step = dsp::toUnit (dsp::xorshift32 (noise[ch])) - 0.5;
                    // The walk moves more under loud input, and the 0.3 keeps it moving in
                    // silence. Damping the velocity and leaking the position pull the bias back to
                    // its base, so it can't drift away for good.
                    velocity[ch] = (velocity[ch] + walkScale * (0.7 * envelope[ch] + 0.3) * step) * walkDamping;
                    if constexpr (atHostRate)
                        position[ch] = (position[ch] + velocity[ch]) * walkLeak;
                    else
                        position[ch] = (position[ch] + velocity[ch] * walkRate) * walkLeak;
                    out.bias[ch][i] = biasBase[ch] + position[ch];

                    // The bias is added ahead of the gain and the curve to shift the working
                    // point; saturate() later subtracts the clipped bias on its own, so that
                    // silence comes out near zero.
                    const double D = (dryShare * h + lpShare * lowpass[ch] + 0.2 * out.bias[ch][i]) * out.gain[ch];
                    // Halfway to the value of one host sample ago.
                    out.pre[ch][i] = D;
                    if constexpr (atHostRate)
                    {
                        out.mid[ch][i] = (last[ch] + D) / 2.0;
                        last[ch] = D;
                    }
                    else
                    {
                        // The slot is read just before it is overwritten, so it holds the value
                        // from hostSample samples ago. At 4 times, the index runs 0, 1, 2, 3, 0
                        // and each slot is met again four samples later, exactly one host sample.
                        double& previousD = previous[ch][previousAt[ch]];
                        out.mid[ch][i] = (previousD + D) / 2.0;
                        previousD = D;
                        previousAt[ch] = previousAt[ch] + 1 == hostSample ? 0 : previousAt[ch] + 1;
                    }
                }

            // Stored for the first midpoint of the next chunk.
            if constexpr (atHostRate)
                for (int ch = 0; ch < N; ++ch)
                    previous[ch][0] = last[ch];
        };
        if (hostSample == 1)
            run (std::true_type {});
        else
            run (std::false_type {});
    }

    // The envelope-aware soft clipper, mixed into the signal by the saturation.
    [[gnu::always_inline]] static inline void saturate (HeatChannel* const* heat, double* const* x, int n, double m, double a) noexcept
    {
        HeatChunk c;
        heatRecursions (heat, x, n, m, a, c);

        const double thr = 3.0 - 2.0 * m;
        const double mix = std::min (1.0, 3.0 * m);
        const double keep = 1.0 - mix;

        // Sized for a full chunk but packed by the actual n, so that one tanh call covers a
        // gapless range. With n = 20 the second channel starts at 80, and its four groups at 80,
        // 100, 120 and 140.
        double arg[N * 4 * kChunk], th[N * 4 * kChunk];
        for (int ch = 0; ch < N; ++ch)
        {
            double* const at = arg + ch * 4 * n;
            for (int i = 0; i < n; ++i)
            {
                // Brings the bias to the scale it has inside the pre-clip value. It has to happen
                // before its tanh argument is taken, and softClip() below reads this scaled value
                // too.
                c.bias[ch][i] = 0.2 * c.bias[ch][i] * c.gain[ch];
                at[i] = kClipCurve.argument (c.mid[ch][i]);
                at[n + i] = kClipCurve.argument (c.pre[ch][i]);
                at[2 * n + i] = kClipCurve.argument (c.bias[ch][i]);
                // The envelope is never negative, so it needs no asymmetric argument.
                at[3 * n + i] = c.env[ch][i] * c.gain[ch];
            }
        }
        vmath::tanh (arg, th, N * 4 * n);

        for (int ch = 0; ch < N; ++ch)
        {
            const double* const at = arg + ch * 4 * n;
            const double* const tt = th + ch * 4 * n;
            const double tanhThr = heat[ch]->tanhThreshold;
            const double gain = c.gain[ch];
            const double ceiling = 0.8 * gain;
            double* const y = x[ch];
            for (int i = 0; i < n; ++i)
            {
                const double cb = softClip (c.mid[ch][i], tt[i], thr, tanhThr);
                const double cd = softClip (c.pre[ch][i], tt[n + i], thr, tanhThr);
                const double ce = softClip (c.bias[ch][i], tt[2 * n + i], thr, tanhThr);

                const double F = at[3 * n + i];
                const double T = tt[3 * n + i];
                // F / T tells how much the tanh squashes a signal at the envelope's level, and is
                // used to win that level back. Near zero the ratio tends to 1, so small T takes 1
                // outright and avoids 0 / 0.
                const double q = T > 0.01 ? F / T : 1.0;
                // Dividing by gain undoes the pre-gain, and the ceiling holds the whole factor to
                // at most 0.8. With gain 1.49 and F = 1, q is 1 / 0.762 = 1.313, the ceiling is
                // 1.193, and the factor is 0.8.
                const double Q = std::min (ceiling, q) / gain * ((cb + cd) / 2.0 - ce);

                y[i] = keep * y[i] + mix * Q;
            }
        }
    }

    // What the level-riding section follows, sample by sample.
    struct RidingChunk
    {
        double gain[N][kChunk], low[N][kChunk], peak[N][kChunk], dark[N][kChunk];
    };

    // Follows the incoming samples and only records the results; x is left alone, because shape()
    // still needs the same samples to split off the low band.
    [[gnu::always_inline]] static inline void ridingRecursions (HeatChannel* const* heat, double* const* x, int n, double v,
                                                                RidingChunk& out) noexcept
    {
        const double ridingThreshold = 0.3 - 0.2 * v;
        const double ridingSlope = 1.5 * v;
        const HeatChannel& first = *heat[0];
        const double darkGain = 0.00008 * v * first.darkGainScale;
        const double peakRise = first.peakRise, peakFall = first.peakFall, darkLeak = first.darkLeak;

        const Lane fall = dsp::lanesOf<N> (heat, &HeatChannel::gainFallCoeff);
        const Lane rise = dsp::lanesOf<N> (heat, &HeatChannel::gainRiseCoeff);
        const Lane split = dsp::lanesOf<N> (heat, &HeatChannel::splitCoeff);

        auto gain = dsp::scopedLanes<N> (heat, &HeatChannel::lowBandGain);
        auto low = dsp::scopedLanes<N> (heat, &HeatChannel::lowBand);
        auto peak = dsp::scopedLanes<N> (heat, &HeatChannel::slowPeak);
        auto dark = dsp::scopedLanes<N> (heat, &HeatChannel::darkening);

        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < N; ++ch)
            {
                const double h = x[ch][i];
                const double B = std::abs (h);

                // The target gain for the low band. With z = 0.35, v is 0.1225, the threshold
                // 0.2755 and the slope 0.184, so a full-scale sample asks for 1 - 0.184 * 0.7245,
                // about 0.87.
                double w = B > ridingThreshold ? 1.0 - ridingSlope * (B - ridingThreshold) : 1.0;
                w = std::max (w, 0.4);

                // Going down uses the 100 ms coefficient and coming back the 500 ms one, so the
                // low band drops quickly and recovers slowly.
                const double kg = gain[ch] > w ? fall[ch] : rise[ch];
                gain[ch] = kg * gain[ch] + (1.0 - kg) * w;
                out.gain[ch][i] = gain[ch];

                low[ch] = split[ch] * low[ch] + (1.0 - split[ch]) * h;
                out.low[ch][i] = low[ch];

                peak[ch] = B > peak[ch] ? peak[ch] + (B - peak[ch]) * peakRise : peak[ch] + (B - peak[ch]) * peakFall;
                out.peak[ch][i] = peak[ch];

                // Darkening builds up with the signal's power and leaks away slowly. At the host's
                // rate a steady h settles near 4 * v * h * h: with v = 0.1225 and h = 1 that is
                // 0.49, a cutoff of about 13100 Hz.
                const double dx = dark[ch] + darkGain * h * h;
                dark[ch] = std::clamp (dx + dx * darkLeak, 0.0, 0.8);
                out.dark[ch][i] = dark[ch];
            }
    }

    // Lowers the low band by the riding gain, then softens peaks above the knee.
    [[gnu::always_inline]] static inline void shape (const double* const* x, int n, double v, const RidingChunk& c,
                                                     double (&shaped)[N][kChunk]) noexcept
    {
        const double knee = 0.25 - 0.15 * v;
        const double kneeExponent = 1.0 / (2.5 * v + 1.0) - 1.0;

        bool aboveKnee = false;
        for (int ch = 0; ch < N; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double G = c.gain[ch][i];
                // Makes up for the lowered low band by lifting everything a little. With G = 0.8,
                // den is 0.9 and s 1.11, so the highs rise by 1.11 while the lows end at 0.89.
                const double den = 0.5 * G + 0.5;
                const double s = den > 0.5 ? 1.0 / den : 2.0;
                shaped[ch][i] = (x[ch][i] - c.low[ch][i] + G * c.low[ch][i]) * s;
                aboveKnee |= c.peak[ch][i] > knee;
            }

        // The knee's pow only for chunks where a slow peak is above it, and
        // its result used only there.
        if (! (knee > 0.01 && aboveKnee))
            return;

        double ratio[N * kChunk], r[N * kChunk];
        // Samples at or below the knee get 1, a harmless input for the pow over the whole array.
        for (int ch = 0; ch < N; ++ch)
            for (int i = 0; i < n; ++i)
                ratio[ch * n + i] = c.peak[ch][i] > knee ? c.peak[ch][i] / knee : 1.0;
        vmath::pow (ratio, kneeExponent, r, N * n);
        for (int ch = 0; ch < N; ++ch)
            for (int i = 0; i < n; ++i)
                if (c.peak[ch][i] > knee)
                {
                    const double ri = r[ch * n + i];
                    shaped[ch][i] = shaped[ch][i] * ri * std::min (3.5, 1.0 / std::max (ri, 0.4));
                }
    }

    // The darkening filter's coefficient per sample; a channel whose chunk
    // stays on its last cutoff (darkening held at a limit) reuses its own.
    [[gnu::always_inline]] static inline void darkCoefficients (HeatChannel* const* heat, int n, const RidingChunk& c,
                                                                double (&coeff)[N * kChunk]) noexcept
    {
        bool changed[N];
        bool anyChanged = false;
        for (int ch = 0; ch < N; ++ch)
        {
            const HeatChannel& h = *heat[ch];
            changed[ch] = false;
            for (int i = 0; i < n; ++i)
            {
                // darkening is clamped to 0..0.8, so the cutoff moves between 18000 and 10000 Hz.
                // Until the exp below, coeff holds exponents and not coefficients.
                const double darkHz = std::max (4000.0, 18000.0 - 10000.0 * c.dark[ch][i]);
                changed[ch] |= darkHz != h.lastDarkHz;
                coeff[ch * n + i] = -2.0 * dsp::kPi * darkHz / h.sampleRate;
            }
            anyChanged |= changed[ch];
        }
        // The exp covers both channels even if only one has changed. The fill below then restores
        // the other's stored coefficient, and is also what replaces the raw exponents when no exp
        // has run.
        if (anyChanged)
            vmath::exp (coeff, coeff, N * n);
        for (int ch = 0; ch < N; ++ch)
        {
            HeatChannel& h = *heat[ch];
            double* const E = coeff + ch * n;
            if (changed[ch])
            {
                // The last sample's cutoff is the one the next chunk is compared with, so
                // frequency and coefficient have to come from the same sample.
                h.lastDarkHz = std::max (4000.0, 18000.0 - 10000.0 * c.dark[ch][n - 1]);
                h.lastDarkCoeff = E[n - 1];
            }
            else
            {
                std::fill (E, E + n, h.lastDarkCoeff);
            }
        }
    }

    // The level-riding section: low band, peaks, then the darkening lowpass.
    [[gnu::always_inline]] static inline void ride (HeatChannel* const* heat, double* const* x, int n, double z) noexcept
    {
        // Squaring makes the control gentle at the low end: 0.35 gives 0.1225.
        const double v = z * z;
        RidingChunk c;
        ridingRecursions (heat, x, n, v, c);

        double shaped[N][kChunk];
        shape (x, n, v, c, shaped);

        double darkCoeff[N * kChunk];
        darkCoefficients (heat, n, c, darkCoeff);

        auto lowpass = dsp::scopedLanes<N> (heat, &HeatChannel::darkLowpass);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < N; ++ch)
            {
                const double E = darkCoeff[ch * n + i];
                const double O = shaped[ch][i];
                lowpass[ch] = E * lowpass[ch] + (1.0 - E) * O;

                // The filtered share grows with both the darkening and the control. At v = 0.1225
                // and the darkening's limit of 0.8 it is 0.7 * 0.8 * 0.1225, about 0.069, so most
                // of the unfiltered signal remains.
                const double Dk = 0.7 * c.dark[ch][i] * v;
                x[ch][i] = (1.0 - Dk) * O + Dk * lowpass[ch];
            }
    }
};

} // namespace ondeval
