#include "LumorEffect.h"

#include "DspCommon.h"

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
constexpr double kHiss[kCurvePoints]        = { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.03 };
constexpr double kHeatDrive[kCurvePoints]   = { 0.0, 0.08, 0.10, 0.16, 0.201, 0.25, 0.25 };
constexpr double kHeatNoise[kCurvePoints]   = { 0.0, 0.1, 0.35, 0.5, 0.65, 0.8, 1.0 };
constexpr double kHeatTone[kCurvePoints]    = { 0.0, 0.1, 0.28, 0.35, 0.35, 0.45, 0.45 };
constexpr double kHeatRiding[kCurvePoints]  = { 0.0, 0.1, 0.2, 0.25, 0.30, 0.35, 0.35 };
constexpr double kPresence[kCurvePoints]    = { 0.0, 0.1, 0.35, 0.45, 0.45, 0.45, 0.45 };

inline double clamp01 (double x) noexcept { return std::clamp (x, 0.0, 1.0); }
} // namespace

void LumorEffect::prepare (double newSampleRate, int maximumBlock)
{
    sampleRate = newSampleRate;
    maxBlock = std::max (1, maximumBlock);

    for (int ch = 0; ch < 2; ++ch)
    {
        Channel& c = channels[static_cast<size_t> (ch)];
        c.transport.prepare (sampleRate, maximumBlock);
        c.heat.prepare (sampleRate, ch);
        c.dry.reset (new double[static_cast<size_t> (maxBlock)]());
    }

    dcCoeff = std::exp (-kDcCornerRadians / sampleRate);
    presenceCoeff = std::exp (-2.0 * dsp::kPi * 1200.0 / sampleRate);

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

void LumorEffect::process (double* left, double* right, int n)
{
    if (left == nullptr || right == nullptr || n < 1 || channels[0].dry == nullptr)
        return;
    if (amountStart < 0.0001 && amountEnd < 0.0001)
        return;

    const double p = dsp::curveAt (kPresence, amountEnd);
    const int m = std::min (maxBlock, n);

    const double w0 = std::min (amountStart / 0.01, 1.0);
    const double w1 = std::min (amountEnd / 0.01, 1.0);

    double* const io[2] = { left, right };
    for (size_t ch = 0; ch < 2; ++ch)
        std::copy (io[ch], io[ch] + m, channels[ch].dry.get());

    for (int k = 0; k < m; k += kChunk)
    {
        const double t = m == 1 ? 0.0 : static_cast<double> (k) / static_cast<double> (m);
        const double I = amountStart + (amountEnd - amountStart) * t;
        const double sat = saturationStart + (saturationEnd - saturationStart) * t;
        const double hiss = hissStart + (hissEnd - hissStart) * t;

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
        TapeTransport::processPair (channels[0].transport, channels[1].transport, left + k, right + k, len);
        HeatChannel::processPair (channels[0].heat, channels[1].heat, left + k, right + k, len);
    }

    // 60 Hz DC blocker: the asymmetric stages leave an offset behind.
    const double R = dcCoeff;
    {
        // State in locals: the stores to the channels could otherwise alias it.
        dsp::DcBlocker dcL = channels[0].dcBlocker, dcR = channels[1].dcBlocker;
        for (int i = 0; i < m; ++i)
        {
            left[i] = dcL.process (left[i], R);
            right[i] = dcR.process (right[i], R);
        }
        channels[0].dcBlocker = dcL;
        channels[1].dcBlocker = dcR;
    }

    if (p > 0.0001)
    {
        const double f = std::exp (-2.0 * dsp::kPi * std::max (800.0, 20000.0 * std::pow (0.05, p)) / sampleRate);
        const double d = std::exp (-2.0 * dsp::kPi * (100.0 * p + 20.0) / sampleRate);
        const double b = presenceCoeff;
        const double lift = 0.4 * p;
        const double of = 1.0 - f;
        const double od = 1.0 - d;
        const double ob = 1.0 - b;

        // State in locals (the stores to the audio could otherwise alias it),
        // left and right side by side.
        Tone tl = channels[0].tone;
        Tone tr = channels[1].tone;
        const auto tone = [&] (Tone& t, double x) noexcept {
            x = t.topCut[0].process (x, f, of);
            x = t.topCut[1].process (x, f, of);
            x = t.topCut[2].process (x, f, of);
            x = x - t.lowCut.process (x, d, od);
            const double pr = t.presence.process (x, b, ob);
            return x + (x - pr) * lift;
        };
        for (int i = 0; i < m; ++i)
        {
            left[i] = tone (tl, left[i]);
            right[i] = tone (tr, right[i]);
        }
        channels[0].tone = tl;
        channels[1].tone = tr;
    }

    if (w0 < 1.0 || w1 < 1.0)
    {
        const double dw = w1 - w0;
        for (int i = 0; i < m; ++i)
        {
            const double w = m < 2 ? w0 : w0 + dw * static_cast<double> (i) / static_cast<double> (m - 1);
            for (size_t ch = 0; ch < 2; ++ch)
                io[ch][i] = channels[ch].dry[static_cast<size_t> (i)] * (1.0 - w) + io[ch][i] * w;
        }
    }
}

} // namespace ondeval
