#include "TapeTransport.h"

#include "DspCommon.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace ondeval
{

void TapeTransport::prepare (double newSampleRate, int /*maxBlock*/)
{
    sampleRate = newSampleRate;
    emphasisCoeff = std::exp (-19980.529276831083 / sampleRate);
    playbackCoeff = std::exp (-2.0 * dsp::kPi * 10500.0 / sampleRate);
    hissK1 = std::exp (-2.0 * dsp::kPi * 1000.0 / sampleRate);
    hissK2 = std::exp (-2.0 * dsp::kPi * 100.0 / sampleRate);
    hissK3 = std::exp (-2.0 * dsp::kPi * 13500.0 / sampleRate);
    reset();
}

void TapeTransport::reset()
{
    preState = deState = playbackState = 0.0;
    hissF1 = hissF2 = hissF3 = 0.0;
    hissEnvelope = 0.0;
    noiseState = kSeed;
}

void TapeTransport::process (double* samples, int n)
{
    if (samples == nullptr || n < 1)
        return;

    if (drive != cachedDrive)
    {
        cachedDrive = drive;
        outScale = drive / std::max (3.0 * std::tanh (drive / 3.0), 1.0) * 3.0;
    }
    if (hissAmount != cachedHiss)
    {
        cachedHiss = hissAmount;
        noiseGain = std::pow (10.0, (26.0 * hissAmount - 66.0) / 20.0);
    }

    for (int k = 0; k < n; k += kChunk)
        processChunk (samples + k, std::min (kChunk, n - k));
}

void TapeTransport::processChunk (double* samples, int n) noexcept
{
    const double u = drive;
    const double emph = 1.8 * emphasis;
    const double b = emphasisCoeff;
    const double ob = 1.0 - b;
    const double c = playbackCoeff;
    const double oc = 1.0 - c;

    double v[kChunk], saturated[kChunk] {};
    for (int i = 0; i < n; ++i)
    {
        v[i] = samples[i] * u / 3.0;
        saturated[i] = v[i] >= 0.0 ? v[i] : 1.15 * v[i];
    }
    vmath::tanh (saturated, saturated, n);
    for (int i = 0; i < n; ++i)
        saturated[i] = outScale * (v[i] >= 0.0 ? saturated[i] : saturated[i] / 1.15);

    // State in locals: the stores to samples could otherwise alias it.
    double pre = preState, de = deState, playback = playbackState;
    for (int i = 0; i < n; ++i)
    {
        const double y = saturated[i];

        pre = b * pre + ob * y;
        const double yp = y + emph * (y - pre);

        de = b * de + ob * yp;
        const double z = yp - emph * (yp - de);

        // The playback filter keeps its own output as state; hiss is added
        // after it, as the noise of the playback head and not of the tape.
        playback = c * playback + oc * z;
        samples[i] = playback;
    }
    preState = pre;
    deState = de;
    playbackState = playback;

    if (hissAmount >= 1e-6 && hissLevel >= 1e-6)
    {
        const double H = hissAmount;
        const double L = hissLevel;
        const double modScale = 0.1 * H;
        const double k1 = hissK1, ok1 = 1.0 - hissK1;
        const double k2 = hissK2, ok2 = 1.0 - hissK2;
        const double k3 = hissK3, ok3 = 1.0 - hissK3;

        double f1 = hissF1, f2 = hissF2, f3 = hissF3, envelope = hissEnvelope;
        std::uint32_t noise = noiseState;
        for (int i = 0; i < n; ++i)
        {
            const double out = samples[i];
            const double q = 2.0 * static_cast<double> (dsp::xorshift32 (noise)) / 4294967296.0 - 1.0;
            f1 = k1 * f1 + ok1 * q;
            const double q2 = q + 0.5 * (q - f1);
            f2 = k2 * f2 + ok2 * q2;
            const double q3 = q2 - f2;
            f3 = k3 * f3 + ok3 * q3;

            const double r = 2.0 * static_cast<double> (dsp::xorshift32 (noise)) / 4294967296.0 - 1.0;
            envelope = envelope + 0.001 * (std::abs (out) - envelope);
            samples[i] = out + (modScale * r * envelope + noiseGain * f3) * L;
        }
        hissF1 = f1;
        hissF2 = f2;
        hissF3 = f3;
        hissEnvelope = envelope;
        noiseState = noise;
    }
}

} // namespace ondeval
