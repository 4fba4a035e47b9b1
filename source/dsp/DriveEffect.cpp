#include "DriveEffect.h"

#include "DspCommon.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

namespace ondeval
{

namespace
{
// The DC blocker's corner: 2π · 30 Hz, in radians per second (written out, so the coefficient
// keeps its exact bits).
constexpr double kDcCornerRadians = 188.49555921538757;

// Full drive raises the gain from 1 to 1 + 11 and gives the even-order term a weight of 0.08.
constexpr double kExtraGainAtFull = 11.0;
constexpr double kEvenWeightAtFull = 0.08;

// The negative half goes into the curve 1.15 times hotter and comes out scaled back by as much:
// it bends sooner, which makes the curve asymmetric.
constexpr dsp::AsymmetricTanh kCurve { 1.15 };

// The lowpass after the curve: 20 kHz with no drive, falling to 0.3 of that at full drive.
constexpr double kLowpassTopHz = 20000.0;
constexpr double kLowpassFallAtFull = 0.3;
} // namespace

double DriveEffect::satTrimForAmount (double x)
{
    static constexpr double kTrim[21] = {
        1.0257, 1.0268, 1.0292, 1.0351, 1.0447, 1.0580, 1.0777,
        1.1041, 1.1389, 1.1844, 1.2417, 1.3107, 1.3948, 1.4928,
        1.6051, 1.7318, 1.8728, 2.0277, 2.1979, 2.3796, 2.5734
    };

    const double p = x > 0.0 ? 20.0 * std::min (x, 1.0) : 0.0;
    const int i = std::min (static_cast<int> (p), 19);
    return kTrim[i] + (kTrim[i + 1] - kTrim[i]) * (p - static_cast<double> (i));
}

void DriveEffect::prepare (double newSampleRate, int newOversampling)
{
    sampleRate = newSampleRate;
    oversampling = std::max (1, newOversampling);
    hostRate = sampleRate / oversampling;
    dcCoeff = std::exp (-kDcCornerRadians / sampleRate);
    reset();
}

void DriveEffect::reset()
{
    driveNow = driveStart = driveEnd = 0.0;

    curve = {};

    channels = {};
}

void DriveEffect::setCoefficients (double x)
{
    driveNow = x;
    curve.gain = 1.0 + kExtraGainAtFull * x * x;
    curve.invGain = 1.0 / curve.gain;
    curve.evenWeight = (curve.gain - 1.0) * kEvenWeightAtFull / kExtraGainAtFull;
    curve.trim = satTrimForAmount (x);
    curve.lpCoeff = dsp::HostSamples { oversampling }.lowpass (
        std::exp (-2.0 * dsp::kPi * kLowpassTopHz * std::pow (kLowpassFallAtFull, x) / hostRate));
    curve.lpOneMinusCoeff = 1.0 - curve.lpCoeff;
}

void DriveEffect::process (double* left, double* right, int n, double startAmount, double endAmount)
{
    driveStart = std::clamp (startAmount, 0.0, 1.0);
    driveEnd = std::clamp (endAmount, 0.0, 1.0);

    setCoefficients (driveStart);

    if (left == nullptr || right == nullptr || n <= 0)
        return;

    const bool ramping = driveEnd != driveStart;
    const double span = driveEnd - driveStart;

    for (int k = 0; k < n; k += kChunk)
    {
        // The first chunk's value is the start value itself, already set above.
        if (ramping && k > 0)
        {
            const double f = n < 2 ? 0.0 : static_cast<double> (k) / static_cast<double> (n);
            setCoefficients (driveStart + span * f);
        }

        const int end = std::min (n, k + kChunk);
        const double g = curve.gain;
        const double e = curve.evenWeight;
        const double ig = curve.invGain;
        const double c = curve.lpCoeff;
        const double oc = curve.lpOneMinusCoeff;
        const double t = curve.trim;
        const double r = dcCoeff;

        // The curve depends on the input only; the filters then run as two
        // independent recursions side by side. With no even-order weight its
        // term is exactly 0 and its exp is skipped.
        const int len = end - k;
        double shaped[2][kChunk];
        for (int ch = 0; ch < 2; ++ch)
        {
            const double* const x = (ch == 0 ? left : right) + k;
            double* const y = shaped[ch];
            double u[kChunk], arg[kChunk], even[kChunk];
            for (int i = 0; i < len; ++i)
            {
                u[i] = x[i] * g;
                arg[i] = kCurve.argument (u[i]);
            }
            vmath::tanh (arg, y, len);

            if (e != 0.0)
            {
                for (int i = 0; i < len; ++i)
                    even[i] = -u[i] * u[i] / 2.0;
                vmath::exp (even, even, len);
                for (int i = 0; i < len; ++i)
                    even[i] = e * even[i];
            }
            else
            {
                std::fill (even, even + len, 0.0);
            }

            for (int i = 0; i < len; ++i)
            {
                const double s = kCurve.result (u[i], y[i]);
                y[i] = (s + even[i] - e) * ig;
            }
        }

        // State in locals: the stores to the channels could otherwise alias it.
        Channel cl = channels[0];
        Channel cr = channels[1];
        for (int i = 0; i < len; ++i)
        {
            left[k + i] = cl.dcBlocker.process (cl.lowpass.process (shaped[0][i], c, oc), r) * t;
            right[k + i] = cr.dcBlocker.process (cr.lowpass.process (shaped[1][i], c, oc), r) * t;
        }
        channels[0] = cl;
        channels[1] = cr;
    }
}

} // namespace ondeval
