/*
 * Runs a stereo block in place through a tape transport and a heat channel per side, then through
 * an output pass that filters both sides together, and at very low amounts blends the result with
 * the untouched input. prepare() has to come first, since it allocates the dry copies and sets the
 * coefficients; the setters then give a block's start and end values. process() samples those
 * ramps once per chunk and hands them to both sides' stages, while the output pass keeps one set
 * of coefficients for the block. Filter state carries over between blocks until reset().
 */
#include "LumorEffect.h"

#include "DspCommon.h"
#include "Lanes.h"
#include "PerTarget.h"

#include <algorithm>
#include <cmath>

namespace ondeval
{

namespace
{
using dsp::kCurvePoints;

// The output's DC blocker corner: 2π · 60 Hz, in radians per second (written out, so the
// coefficient keeps its exact bits).
constexpr double kDcCornerRadians = 376.99111843077515;

constexpr double kTapeDrive[kCurvePoints]   = { 0.0, 0.1, 0.28, 0.36, 0.40, 0.425, 0.45 };
constexpr double kEmphasis[kCurvePoints]    = { 0.0, 0.1, 0.2, 0.275, 0.30, 0.375, 0.375 };
// Zero in all but the last entry; a curve value below 1e-6 makes the transport skip its hiss
// altogether.
constexpr double kHiss[kCurvePoints]        = { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.03 };
constexpr double kHeatDrive[kCurvePoints]   = { 0.0, 0.08, 0.10, 0.16, 0.201, 0.25, 0.25 };
constexpr double kHeatNoise[kCurvePoints]   = { 0.0, 0.1, 0.35, 0.5, 0.65, 0.8, 1.0 };
constexpr double kHeatTone[kCurvePoints]    = { 0.0, 0.1, 0.28, 0.35, 0.35, 0.45, 0.45 };
constexpr double kHeatRiding[kCurvePoints]  = { 0.0, 0.1, 0.2, 0.25, 0.30, 0.35, 0.35 };
constexpr double kPresence[kCurvePoints]    = { 0.0, 0.1, 0.35, 0.45, 0.45, 0.45, 0.45 };

inline double clamp01 (double x) noexcept { return std::clamp (x, 0.0, 1.0); }
} // namespace

void LumorEffect::prepare (double newSampleRate, int maximumBlock, int oversampling)
{
    sampleRate = newSampleRate;
    maxBlock = std::max (1, maximumBlock);

    for (int ch = 0; ch < 2; ++ch)
    {
        Channel& c = channels[static_cast<size_t> (ch)];
        c.transport.prepare (sampleRate, maximumBlock, oversampling);
        c.heat.prepare (sampleRate, ch, oversampling);
        // Sized by the clamped maxBlock, which also bounds process(). A non-null buffer is how
        // process() knows that prepare() has run.
        c.dry.reset (new double[static_cast<size_t> (maxBlock)]());
    }

    // Pole of the DC blocker at the running rate: at 48 kHz, exp(-376.99 / 48000) is about 0.9922.
    dcCoeff = std::exp (-kDcCornerRadians / sampleRate);
    hostSamples = dsp::HostSamples { std::max (1, oversampling) };
    // Needs hostSamples from the line above: the coefficient is worked out at the host's rate
    // first, then converted for the oversampled one.
    presenceCoeff = hostSamples.lowpass (std::exp (-2.0 * dsp::kPi * 1200.0 / (sampleRate / hostSamples.oversampling)));

    reset();
}

void LumorEffect::reset()
{
    for (Channel& c : channels)
    {
        c.transport.reset();
        c.heat.reset();
        c.dcBlocker = {};
        c.tone = {};
    }
}

void LumorEffect::setAmount (double start, double end)
{
    amountStart = clamp01 (start);
    amountEnd = clamp01 (end);
    amountNow = amountEnd;
}

void LumorEffect::setHiss (double start, double end)
{
    hissStart = clamp01 (start);
    hissEnd = clamp01 (end);
}

void LumorEffect::setSaturation (double start, double end)
{
    saturationStart = clamp01 (start);
    saturationEnd = clamp01 (end);
}

// The output section's coefficients for one block.
struct LumorEffect::OutputCoefficients
{
    // The four tone values are read only when toneOn is set; otherwise they stay 0 and R alone is
    // used.
    double R = 0.0, f = 0.0, d = 0.0, b = 0.0, lift = 0.0;
    bool toneOn = false;
};

// Left and right as the two lanes of each recursion, so a vector does both: each lane keeps
// the order of one side's arithmetic.
struct LumorEffect::OutputKernel
{
    using Pair = dsp::Pair;

    template <vmath::Target>
    [[gnu::always_inline]] static inline void body (LumorEffect* e, const OutputCoefficients* o, double* __restrict left,
                                                    double* __restrict right, int m) noexcept
    {
        // The accessor returns a reference to one state of a channel, so the same kind of lambda
        // serves to load a pair here and to write it back in store.
        const auto pairOf = [e] (auto member) noexcept { return Pair { member (e->channels[0]), member (e->channels[1]) }; };
        const auto store = [e] (const Pair& v, auto member) noexcept {
            member (e->channels[0]) = v[0];
            member (e->channels[1]) = v[1];
        };

        const Pair R = { o->R, o->R };
        Pair dcIn = pairOf ([] (Channel& c) -> double& { return c.dcBlocker.in; });
        Pair dcOut = pairOf ([] (Channel& c) -> double& { return c.dcBlocker.out; });

        if (! o->toneOn)
        {
            for (int i = 0; i < m; ++i)
            {
                const Pair x = { left[i], right[i] };
                // dcIn still holds the previous input here, so it may be overwritten only
                // afterwards. A constant input of 1 from cleared state gives 1, R, R², and so on
                // towards 0.
                dcOut = R * dcOut + x - dcIn;
                dcIn = x;
                left[i] = dcOut[0];
                right[i] = dcOut[1];
            }
        }
        else
        {
            const Pair f = { o->f, o->f }, d = { o->d, o->d }, b = { o->b, o->b }, lift = { o->lift, o->lift };
            const Pair of = 1.0 - f, od = 1.0 - d, ob = 1.0 - b;
            Pair top0 = pairOf ([] (Channel& c) -> double& { return c.tone.topCut[0].state; });
            Pair top1 = pairOf ([] (Channel& c) -> double& { return c.tone.topCut[1].state; });
            Pair top2 = pairOf ([] (Channel& c) -> double& { return c.tone.topCut[2].state; });
            Pair low = pairOf ([] (Channel& c) -> double& { return c.tone.lowCut.state; });
            Pair pres = pairOf ([] (Channel& c) -> double& { return c.tone.presence.state; });
            for (int i = 0; i < m; ++i)
            {
                const Pair x = { left[i], right[i] };
                dcOut = R * dcOut + x - dcIn;
                dcIn = x;
                // Each stage takes the fresh output of the one before, so the three top cuts add
                // no whole-sample delay between them.
                top0 = f * top0 + of * dcOut;
                top1 = f * top1 + of * top0;
                top2 = f * top2 + of * top1;
                low = d * low + od * top2;
                // Subtracting the lowpassed signal turns the low cut's one-pole into a highpass.
                const Pair v = top2 - low;
                pres = b * pres + ob * v;
                // v - pres is the part above the presence corner; with a lift of 0.18 the highest
                // frequencies gain up to 1.18 times.
                const Pair y = v + (v - pres) * lift;
                left[i] = y[0];
                right[i] = y[1];
            }
            // Only this branch writes the tone states, so they hold their last values through
            // blocks with the tone off.
            store (top0, [] (Channel& c) -> double& { return c.tone.topCut[0].state; });
            store (top1, [] (Channel& c) -> double& { return c.tone.topCut[1].state; });
            store (top2, [] (Channel& c) -> double& { return c.tone.topCut[2].state; });
            store (low, [] (Channel& c) -> double& { return c.tone.lowCut.state; });
            store (pres, [] (Channel& c) -> double& { return c.tone.presence.state; });
        }

        store (dcIn, [] (Channel& c) -> double& { return c.dcBlocker.in; });
        store (dcOut, [] (Channel& c) -> double& { return c.dcBlocker.out; });
    }
};

void LumorEffect::process (double* left, double* right, int n)
{
    if (left == nullptr || right == nullptr || n < 1 || channels[0].dry == nullptr)
        return;
    if (amountStart < 0.0001 && amountEnd < 0.0001)
        return;

    // Presence follows the end of the amount ramp alone and is constant over the block, unlike the
    // per-chunk curves below.
    const double p = dsp::curveAt (kPresence, amountEnd);
    const int m = std::min (maxBlock, n);

    // Wet share of the fade-in: an amount of 0.004 gives 0.4, and from 0.01 upwards the block is
    // fully wet.
    const double w0 = std::min (amountStart / 0.01, 1.0);
    const double w1 = std::min (amountEnd / 0.01, 1.0);

    double* const io[2] = { left, right };
    for (size_t ch = 0; ch < 2; ++ch)
        std::copy (io[ch], io[ch] + m, channels[ch].dry.get());

    for (int k = 0; k < m; k += kChunk)
    {
        // Position of the chunk's first sample in the block. With m = 128 the chunks use 0, 0.25,
        // 0.5 and 0.75, so the controls move in steps and stop short of the end value.
        const double t = m == 1 ? 0.0 : static_cast<double> (k) / static_cast<double> (m);
        const double I = amountStart + (amountEnd - amountStart) * t;
        const double sat = saturationStart + (saturationEnd - saturationStart) * t;
        const double hiss = hissStart + (hissEnd - hissStart) * t;

        // Never below 1 for these tables; a curve value of 0.45 at full saturation gives 3.25.
        const double tapeDrive = 1.0 + 5.0 * dsp::curveAt (kTapeDrive, I) * sat;
        const double emphasis = dsp::curveAt (kEmphasis, I);
        const double hissAmount = dsp::curveAt (kHiss, I);
        const double hissLevel = std::min (1.0, hiss * hiss);

        const double heatSat = dsp::curveAt (kHeatDrive, I) * sat;
        const double heatNoise = dsp::curveAt (kHeatNoise, I);
        const double heatTone = dsp::curveAt (kHeatTone, I);
        const double heatRiding = dsp::curveAt (kHeatRiding, I);

        const int len = std::min (kChunk, m - k);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            // Both sides get identical controls, which lets the transport's processPair take its
            // side-by-side path.
            TapeTransport& tp = channels[ch].transport;
            tp.drive = tapeDrive;
            tp.emphasis = emphasis;
            tp.hissAmount = hissAmount;
            tp.hissLevel = hissLevel;

            HeatChannel& hc = channels[ch].heat;
            hc.saturationAmount = heatSat;
            hc.noiseAmount = heatNoise;
            hc.toneAmount = heatTone;
            hc.ridingAmount = heatRiding;
        }
        // Order matters, as both work in place: the heat channel is fed the transport's output.
        TapeTransport::processPair (channels[0].transport, channels[1].transport, left + k, right + k, len);
        HeatChannel::processPair (channels[0].heat, channels[1].heat, left + k, right + k, len);
    }

    // 60 Hz DC blocker (the asymmetric stages leave an offset behind), then the tone section
    // where presence is on, both in one pass.
    OutputCoefficients o;
    o.R = dcCoeff;
    o.toneOn = p > 0.0001;
    if (o.toneOn)
    {
        // The top cut falls as presence rises: p = 0.1 puts it near 14.8 kHz, p = 0.45 near 5.2
        // kHz.
        o.f = hostSamples.lowpass (
            std::exp (-2.0 * dsp::kPi * std::max (800.0, 20000.0 * std::pow (0.05, p)) / (sampleRate / hostSamples.oversampling)));
        o.d = std::exp (-2.0 * dsp::kPi * (100.0 * p + 20.0) / sampleRate);
        o.b = presenceCoeff;
        o.lift = 0.4 * p;
    }
    dsp::PerTarget<OutputKernel>::run (this, &o, left, right, m);

    if (w0 < 1.0 || w1 < 1.0)
    {
        const double dw = w1 - w0;
        for (int i = 0; i < m; ++i)
        {
            // Dividing by m - 1 makes the last sample land on w1: five samples from 0 to 1 give 0,
            // 0.25, 0.5, 0.75, 1. A single sample takes w0, avoiding a division by zero.
            const double w = m < 2 ? w0 : w0 + dw * static_cast<double> (i) / static_cast<double> (m - 1);
            for (size_t ch = 0; ch < 2; ++ch)
                io[ch][i] = channels[ch].dry[static_cast<size_t> (i)] * (1.0 - w) + io[ch][i] * w;
        }
    }
}

} // namespace ondeval
