#include "HeatChannel.h"

#include "DspCommon.h"
#include "PerTarget.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace ondeval
{

namespace
{
// Soft clipper: harder tanh for negative input, tanh up to thr, then a gentle
// linear slope so that hot peaks are not flattened completely. Split in two
// around the tanh so that a chunk's tanh run together.
inline double softClipArgument (double x) noexcept
{
    return x < 0.0 ? 1.2 * x : x;
}

inline double softClip (double x, double tanhOfArgument, double thr, double tanhThr) noexcept
{
    if (x < 0.0)
        return tanhOfArgument / 1.2;
    if (x <= thr)
        return tanhOfArgument;
    return tanhThr + 0.05 * (x - thr);
}
} // namespace

void HeatChannel::prepare (double newSampleRate, int channel)
{
    sampleRate = newSampleRate;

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

    gainFallCoeff = std::exp (-1.0 / (0.1 * sampleRate));
    gainRiseCoeff = std::exp (-1.0 / (0.5 * sampleRate));
    splitCoeff = std::exp (-2.0 * dsp::kPi * 800.0 / sampleRate);
    cachedTone = cachedSaturation = std::numeric_limits<double>::quiet_NaN();
    lastDarkHz = -1.0;
    lastDarkCoeff = 0.0;

    reset();
}

void HeatChannel::reset()
{
    toneState = 0.0;
    biasPosition = 0.0;
    biasVelocity = 0.0;
    previousPreClip = 0.0;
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
            const double fc = std::max (1500.0, (1.0 - 0.92 * std::pow (l, 4.0)) * 20000.0 * toneScale);
            toneCoeff = std::exp (-2.0 * dsp::kPi * fc / sampleRate);
        }
    }
    if (m != cachedSaturation)
    {
        cachedSaturation = m;
        heatLpCoeff = std::exp (-2.0 * dsp::kPi * heatLowpassHz / (1.0 + 3.0 * m * m) / sampleRate);
        tanhThreshold = std::tanh (3.0 - 2.0 * m);
    }
}

bool HeatChannel::isActive() const noexcept
{
    return ! (saturationAmount + noiseAmount + toneAmount + ridingAmount < 1e-6);
}

void HeatChannel::process (double* samples, int n)
{
    if (samples == nullptr || n <= 0 || ! isActive())
        return;

    updateCoefficients (saturationAmount, toneAmount);
    HeatChannel* const heat[1] = { this };
    for (int k = 0; k < n; k += kChunk)
    {
        double* const x[1] = { samples + k };
        processChunk<1> (heat, x, std::min (kChunk, n - k));
    }
}

void HeatChannel::processPair (HeatChannel& left, HeatChannel& right, double* l, double* r, int n)
{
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
    if (n <= 0 || ! left.isActive())
        return;

    left.updateCoefficients (left.saturationAmount, left.toneAmount);
    right.updateCoefficients (right.saturationAmount, right.toneAmount);
    HeatChannel* const heat[2] = { &left, &right };
    for (int k = 0; k < n; k += kChunk)
    {
        double* const x[2] = { l + k, r + k };
        processChunk<2> (heat, x, std::min (kChunk, n - k));
    }
}

// Each recursion runs alone over the chunk, in the original order of the
// sample loop, with the channels' independent recursions side by side; what
// depends only on their results runs in separate passes. The state lives in
// locals over each pass: the stores to the audio could otherwise alias it.
template <int N>
struct HeatChannel::Kernels
{
[[gnu::always_inline]] static inline void body (HeatChannel* const* heat, double* const* samples, int n) noexcept
{
    const double m = heat[0]->saturationAmount;
    const double a = heat[0]->noiseAmount;
    const double l = heat[0]->toneAmount;
    const double z = heat[0]->ridingAmount;

    double* x[N];
    for (int ch = 0; ch < N; ++ch)
        x[ch] = samples[ch];

    if (l > 1e-6)
    {
        double c[N], oc[N], state[N];
        for (int ch = 0; ch < N; ++ch)
        {
            c[ch] = heat[ch]->toneCoeff;
            oc[ch] = 1.0 - c[ch];
            state[ch] = heat[ch]->toneState;
        }
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < N; ++ch)
            {
                state[ch] = oc[ch] * x[ch][i] + c[ch] * state[ch];
                x[ch][i] = state[ch];
            }
        for (int ch = 0; ch < N; ++ch)
            heat[ch]->toneState = state[ch];
    }

    if (! (m < 1e-6 && a < 1e-6))
    {
        const double walkScale = 0.0004 * a;
        const double lpShare = 0.6 * m * m;
        const double dryShare = 1.0 - lpShare;
        const double thr = 3.0 - 2.0 * m;
        const double mix = std::min (1.0, 3.0 * m);
        const double keep = 1.0 - mix;

        double lpCoeff[N], lpOneMinus[N], biasBase[N], g[N];
        double envelopeNow[N], lowpass[N], velocity[N], position[N], previous[N];
        std::uint32_t noiseNow[N];
        for (int ch = 0; ch < N; ++ch)
        {
            const HeatChannel& h = *heat[ch];
            lpCoeff[ch] = h.heatLpCoeff;
            lpOneMinus[ch] = 1.0 - h.heatLpCoeff;
            biasBase[ch] = a * h.biasOffset;
            g[ch] = (1.0 + h.gainOffset) * (1.0 + 9.0 * m * m);
            envelopeNow[ch] = h.envelope;
            lowpass[ch] = h.heatLowpass;
            velocity[ch] = h.biasVelocity;
            position[ch] = h.biasPosition;
            previous[ch] = h.previousPreClip;
            noiseNow[ch] = h.noiseState;
        }

        // Per channel, the arguments of its four tanh per sample side by side:
        // the two pre-clip values, the clipped bias and the envelope.
        double env[N][kChunk], bias[N][kChunk], pre[N][kChunk], mid[N][kChunk];
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < N; ++ch)
            {
                const double h = x[ch][i];
                const double ah = std::abs (h);
                const double k = ah > envelopeNow[ch] ? 0.005 : 0.0005;
                envelopeNow[ch] = envelopeNow[ch] + k * (ah - envelopeNow[ch]);
                env[ch][i] = envelopeNow[ch];

                lowpass[ch] = lpCoeff[ch] * lowpass[ch] + lpOneMinus[ch] * h;

                const double noise = dsp::toUnit (dsp::xorshift32 (noiseNow[ch])) - 0.5;
                velocity[ch] = (velocity[ch] + walkScale * (0.7 * envelopeNow[ch] + 0.3) * noise) * 0.999;
                position[ch] = (position[ch] + velocity[ch]) * 0.9997;
                bias[ch][i] = biasBase[ch] + position[ch];

                const double D = (dryShare * h + lpShare * lowpass[ch] + 0.2 * bias[ch][i]) * g[ch];
                mid[ch][i] = (previous[ch] + D) / 2.0;
                pre[ch][i] = D;
                previous[ch] = D;
            }
        for (int ch = 0; ch < N; ++ch)
        {
            HeatChannel& h = *heat[ch];
            h.envelope = envelopeNow[ch];
            h.heatLowpass = lowpass[ch];
            h.biasVelocity = velocity[ch];
            h.biasPosition = position[ch];
            h.previousPreClip = previous[ch];
            h.noiseState = noiseNow[ch];
        }

        double arg[N * 4 * kChunk], th[N * 4 * kChunk];
        for (int ch = 0; ch < N; ++ch)
        {
            double* const at = arg + ch * 4 * n;
            for (int i = 0; i < n; ++i)
            {
                bias[ch][i] = 0.2 * bias[ch][i] * g[ch];
                at[i] = softClipArgument (mid[ch][i]);
                at[n + i] = softClipArgument (pre[ch][i]);
                at[2 * n + i] = softClipArgument (bias[ch][i]);
                at[3 * n + i] = env[ch][i] * g[ch];
            }
        }
        vmath::tanh (arg, th, N * 4 * n);

        for (int ch = 0; ch < N; ++ch)
        {
            const double* const at = arg + ch * 4 * n;
            const double* const tt = th + ch * 4 * n;
            const double tanhThr = heat[ch]->tanhThreshold;
            const double gain = g[ch];
            const double ceiling = 0.8 * gain;
            double* const y = x[ch];
            for (int i = 0; i < n; ++i)
            {
                const double cb = softClip (mid[ch][i], tt[i], thr, tanhThr);
                const double cd = softClip (pre[ch][i], tt[n + i], thr, tanhThr);
                const double ce = softClip (bias[ch][i], tt[2 * n + i], thr, tanhThr);

                const double F = at[3 * n + i];
                const double T = tt[3 * n + i];
                const double q = T > 0.01 ? F / T : 1.0;
                const double Q = std::min (ceiling, q) / gain * ((cb + cd) / 2.0 - ce);

                y[i] = keep * y[i] + mix * Q;
            }
        }
    }

    if (z > 1e-6)
    {
        const double v = z * z;
        const double ridingThreshold = 0.3 - 0.2 * v;
        const double ridingSlope = 1.5 * v;
        const double knee = 0.25 - 0.15 * v;
        const double kneeExponent = 1.0 / (2.5 * v + 1.0) - 1.0;
        const double darkGain = 0.00008 * v;

        double fall[N], rise[N], split[N], splitOneMinus[N];
        double gainNow[N], lb[N], sp[N], dk[N];
        for (int ch = 0; ch < N; ++ch)
        {
            const HeatChannel& h = *heat[ch];
            fall[ch] = h.gainFallCoeff;
            rise[ch] = h.gainRiseCoeff;
            split[ch] = h.splitCoeff;
            splitOneMinus[ch] = 1.0 - h.splitCoeff;
            gainNow[ch] = h.lowBandGain;
            lb[ch] = h.lowBand;
            sp[ch] = h.slowPeak;
            dk[ch] = h.darkening;
        }

        double gain[N][kChunk], low[N][kChunk], peak[N][kChunk], dark[N][kChunk];
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < N; ++ch)
            {
                const double h = x[ch][i];
                const double B = std::abs (h);

                double w = B > ridingThreshold ? 1.0 - ridingSlope * (B - ridingThreshold) : 1.0;
                w = std::max (w, 0.4);

                const double kg = gainNow[ch] > w ? fall[ch] : rise[ch];
                gainNow[ch] = kg * gainNow[ch] + (1.0 - kg) * w;
                gain[ch][i] = gainNow[ch];

                lb[ch] = split[ch] * lb[ch] + splitOneMinus[ch] * h;
                low[ch][i] = lb[ch];

                sp[ch] = B > sp[ch] ? sp[ch] + (B - sp[ch]) * 0.002 : sp[ch] + (B - sp[ch]) * 0.0002;
                peak[ch][i] = sp[ch];

                const double dx = dk[ch] + darkGain * h * h;
                dk[ch] = std::clamp (dx + dx * -0.00002, 0.0, 0.8);
                dark[ch][i] = dk[ch];
            }
        for (int ch = 0; ch < N; ++ch)
        {
            HeatChannel& h = *heat[ch];
            h.lowBandGain = gainNow[ch];
            h.lowBand = lb[ch];
            h.slowPeak = sp[ch];
            h.darkening = dk[ch];
        }

        double shaped[N][kChunk];
        bool aboveKnee = false;
        for (int ch = 0; ch < N; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double G = gain[ch][i];
                const double den = 0.5 * G + 0.5;
                const double s = den > 0.5 ? 1.0 / den : 2.0;
                shaped[ch][i] = (x[ch][i] - low[ch][i] + G * low[ch][i]) * s;
                aboveKnee |= peak[ch][i] > knee;
            }

        // The knee's pow only for chunks where a slow peak is above it, and
        // its result used only there.
        if (knee > 0.01 && aboveKnee)
        {
            double ratio[N * kChunk], r[N * kChunk];
            for (int ch = 0; ch < N; ++ch)
                for (int i = 0; i < n; ++i)
                    ratio[ch * n + i] = peak[ch][i] > knee ? peak[ch][i] / knee : 1.0;
            vmath::pow (ratio, kneeExponent, r, N * n);
            for (int ch = 0; ch < N; ++ch)
                for (int i = 0; i < n; ++i)
                    if (peak[ch][i] > knee)
                    {
                        const double ri = r[ch * n + i];
                        shaped[ch][i] = shaped[ch][i] * ri * std::min (3.5, 1.0 / std::max (ri, 0.4));
                    }
        }

        // The darkening filter's cutoff; a channel whose chunk stays on its
        // last one (darkening held at a limit) reuses its coefficient.
        double darkCoeff[N * kChunk];
        bool changed[N];
        bool anyChanged = false;
        for (int ch = 0; ch < N; ++ch)
        {
            const HeatChannel& h = *heat[ch];
            changed[ch] = false;
            for (int i = 0; i < n; ++i)
            {
                const double darkHz = std::max (4000.0, 18000.0 - 10000.0 * dark[ch][i]);
                changed[ch] |= darkHz != h.lastDarkHz;
                darkCoeff[ch * n + i] = -2.0 * dsp::kPi * darkHz / h.sampleRate;
            }
            anyChanged |= changed[ch];
        }
        if (anyChanged)
            vmath::exp (darkCoeff, darkCoeff, N * n);
        for (int ch = 0; ch < N; ++ch)
        {
            HeatChannel& h = *heat[ch];
            double* const E = darkCoeff + ch * n;
            if (changed[ch])
            {
                h.lastDarkHz = std::max (4000.0, 18000.0 - 10000.0 * dark[ch][n - 1]);
                h.lastDarkCoeff = E[n - 1];
            }
            else
            {
                std::fill (E, E + n, h.lastDarkCoeff);
            }
        }

        double lowpass[N];
        for (int ch = 0; ch < N; ++ch)
            lowpass[ch] = heat[ch]->darkLowpass;
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < N; ++ch)
            {
                const double E = darkCoeff[ch * n + i];
                const double O = shaped[ch][i];
                lowpass[ch] = E * lowpass[ch] + (1.0 - E) * O;

                const double Dk = 0.7 * dark[ch][i] * v;
                x[ch][i] = (1.0 - Dk) * O + Dk * lowpass[ch];
            }
        for (int ch = 0; ch < N; ++ch)
            heat[ch]->darkLowpass = lowpass[ch];
    }
}

};

template <int N>
void HeatChannel::processChunk (HeatChannel* const* heat, double* const* samples, int n) noexcept
{
    dsp::PerTarget<Kernels<N>>::run (heat, samples, n);
}

} // namespace ondeval
