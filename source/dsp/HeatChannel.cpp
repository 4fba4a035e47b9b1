#include "HeatChannel.h"

#include "DspCommon.h"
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

void HeatChannel::process (double* samples, int n)
{
    const double m = saturationAmount;
    const double a = noiseAmount;
    const double l = toneAmount;
    const double z = ridingAmount;

    if (samples == nullptr || n <= 0 || m + a + l + z < 1e-6)
        return;

    updateCoefficients (m, l);
    for (int k = 0; k < n; k += kChunk)
        processChunk (samples + k, std::min (kChunk, n - k));
}

// Each recursion runs alone over the chunk, in the original order of the
// sample loop; what depends only on its results runs in separate passes.
void HeatChannel::processChunk (double* samples, int n) noexcept
{
    const double m = saturationAmount;
    const double a = noiseAmount;
    const double l = toneAmount;
    const double z = ridingAmount;
    const double fs = sampleRate;

    if (l > 1e-6)
    {
        const double c = toneCoeff;
        const double oc = 1.0 - c;
        // State in locals: the stores to samples could otherwise alias it.
        double state = toneState;
        for (int i = 0; i < n; ++i)
        {
            state = oc * samples[i] + c * state;
            samples[i] = state;
        }
        toneState = state;
    }

    if (! (m < 1e-6 && a < 1e-6))
    {
        const double heatLpOneMinus = 1.0 - heatLpCoeff;
        const double walkScale = 0.0004 * a;
        const double biasBase = a * biasOffset;
        const double g = (1.0 + gainOffset) * (1.0 + 9.0 * m * m);
        const double lpShare = 0.6 * m * m;
        const double dryShare = 1.0 - lpShare;
        const double thr = 3.0 - 2.0 * m;
        const double tanhThr = tanhThreshold;
        const double ceiling = 0.8 * g;
        const double mix = std::min (1.0, 3.0 * m);
        const double keep = 1.0 - mix;

        double env[kChunk], bias[kChunk], pre[kChunk], mid[kChunk];
        double envelopeNow = envelope, lowpass = heatLowpass, velocity = biasVelocity, position = biasPosition;
        double previous = previousPreClip;
        std::uint32_t noiseNow = noiseState;
        for (int i = 0; i < n; ++i)
        {
            const double h = samples[i];
            const double ah = std::abs (h);
            const double k = ah > envelopeNow ? 0.005 : 0.0005;
            envelopeNow = envelopeNow + k * (ah - envelopeNow);
            env[i] = envelopeNow;

            lowpass = heatLpCoeff * lowpass + heatLpOneMinus * h;

            const double noise = dsp::toUnit (dsp::xorshift32 (noiseNow)) - 0.5;
            velocity = (velocity + walkScale * (0.7 * envelopeNow + 0.3) * noise) * 0.999;
            position = (position + velocity) * 0.9997;
            bias[i] = biasBase + position;

            const double D = (dryShare * h + lpShare * lowpass + 0.2 * bias[i]) * g;
            mid[i] = (previous + D) / 2.0;
            pre[i] = D;
            previous = D;
        }
        envelope = envelopeNow;
        heatLowpass = lowpass;
        biasVelocity = velocity;
        biasPosition = position;
        previousPreClip = previous;
        noiseState = noiseNow;

        // Arguments of the four tanh per sample: the two pre-clip values, the
        // clipped bias and the envelope.
        double arg[4 * kChunk] {}, th[4 * kChunk];
        double* const biasIn = bias;
        for (int i = 0; i < n; ++i)
        {
            biasIn[i] = 0.2 * bias[i] * g;
            arg[i] = softClipArgument (mid[i]);
            arg[n + i] = softClipArgument (pre[i]);
            arg[2 * n + i] = softClipArgument (biasIn[i]);
            arg[3 * n + i] = env[i] * g;
        }
        vmath::tanh (arg, th, 4 * n);

        for (int i = 0; i < n; ++i)
        {
            const double cb = softClip (mid[i], th[i], thr, tanhThr);
            const double cd = softClip (pre[i], th[n + i], thr, tanhThr);
            const double ce = softClip (biasIn[i], th[2 * n + i], thr, tanhThr);

            const double F = arg[3 * n + i];
            const double T = th[3 * n + i];
            const double q = T > 0.01 ? F / T : 1.0;
            const double Q = std::min (ceiling, q) / g * ((cb + cd) / 2.0 - ce);

            samples[i] = keep * samples[i] + mix * Q;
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
        const double splitOneMinus = 1.0 - splitCoeff;

        double gain[kChunk], low[kChunk], peak[kChunk], dark[kChunk];
        double gainNow = lowBandGain, lb = lowBand, sp = slowPeak, dk = darkening;
        for (int i = 0; i < n; ++i)
        {
            const double h = samples[i];
            const double B = std::abs (h);

            double w = B > ridingThreshold ? 1.0 - ridingSlope * (B - ridingThreshold) : 1.0;
            w = std::max (w, 0.4);

            const double kg = gainNow > w ? gainFallCoeff : gainRiseCoeff;
            gainNow = kg * gainNow + (1.0 - kg) * w;
            gain[i] = gainNow;

            lb = splitCoeff * lb + splitOneMinus * h;
            low[i] = lb;

            sp = B > sp ? sp + (B - sp) * 0.002 : sp + (B - sp) * 0.0002;
            peak[i] = sp;

            const double dx = dk + darkGain * h * h;
            dk = std::clamp (dx + dx * -0.00002, 0.0, 0.8);
            dark[i] = dk;
        }
        lowBandGain = gainNow;
        lowBand = lb;
        slowPeak = sp;
        darkening = dk;

        double shaped[kChunk], darkCoeff[kChunk];
        for (int i = 0; i < n; ++i)
        {
            const double G = gain[i];
            const double den = 0.5 * G + 0.5;
            const double s = den > 0.5 ? 1.0 / den : 2.0;
            shaped[i] = (samples[i] - low[i] + G * low[i]) * s;
        }

        // The knee's pow only where the slow peak is above it.
        bool aboveKnee = false;
        for (int i = 0; i < n; ++i)
            aboveKnee |= peak[i] > knee;
        if (knee > 0.01 && aboveKnee)
        {
            double ratio[kChunk], r[kChunk];
            for (int i = 0; i < n; ++i)
                ratio[i] = peak[i] > knee ? peak[i] / knee : 1.0;
            vmath::pow (ratio, kneeExponent, r, n);
            for (int i = 0; i < n; ++i)
                if (peak[i] > knee)
                    shaped[i] = shaped[i] * r[i] * std::min (3.5, 1.0 / std::max (r[i], 0.4));
        }

        // The darkening filter's cutoff; a chunk that stays on the last one
        // (darkening held at a limit) reuses its coefficient.
        bool darkChanged = false;
        for (int i = 0; i < n; ++i)
        {
            const double darkHz = std::max (4000.0, 18000.0 - 10000.0 * dark[i]);
            darkChanged |= darkHz != lastDarkHz;
            darkCoeff[i] = -2.0 * dsp::kPi * darkHz / fs;
        }
        if (darkChanged)
        {
            vmath::exp (darkCoeff, darkCoeff, n);
            lastDarkHz = std::max (4000.0, 18000.0 - 10000.0 * dark[n - 1]);
            lastDarkCoeff = darkCoeff[n - 1];
        }
        else
        {
            std::fill (darkCoeff, darkCoeff + n, lastDarkCoeff);
        }

        double lowpass = darkLowpass;
        for (int i = 0; i < n; ++i)
        {
            const double E = darkCoeff[i];
            const double O = shaped[i];
            lowpass = E * lowpass + (1.0 - E) * O;

            const double Dk = 0.7 * dark[i] * v;
            samples[i] = (1.0 - Dk) * O + Dk * lowpass;
        }
        darkLowpass = lowpass;
    }
}

} // namespace ondeval
