#pragma once

// Small helpers shared by the stage classes: constants, the per-channel noise
// generator, the filter building blocks and the breakpoint curves of the Lumor
// controls.

#include <cmath>
#include <cstdint>

namespace ondeval
{
namespace dsp
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// 32-bit xorshift (13, 17, 5). Every noise source seeds its own state so
// that the same input and control history always gives the same output.
inline std::uint32_t xorshift32 (std::uint32_t& state) noexcept
{
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

// Uniform value u / 2^32 in [0, 1).
inline double toUnit (std::uint32_t u) noexcept
{
    return static_cast<double> (u) / 4294967296.0;
}

// A tanh curve that bends sooner below zero: the negative half goes in
// negativeDrive times hotter and comes out scaled back by as much. In two
// halves around the tanh, so that a chunk's tanh run together.
struct AsymmetricTanh
{
    double negativeDrive;

    double argument (double x) const noexcept { return x >= 0.0 ? x : negativeDrive * x; }
    double result (double x, double tanhOfArgument) const noexcept
    {
        return x >= 0.0 ? tanhOfArgument : tanhOfArgument / negativeDrive;
    }
};

// One-pole lowpass y = c y[-1] + (1 - c) x; the owner keeps the coefficient
// and its complement, which may change from chunk to chunk.
struct OnePole
{
    double state = 0.0;

    double process (double x, double coeff, double oneMinusCoeff) noexcept
    {
        state = coeff * state + oneMinusCoeff * x;
        return state;
    }
};

// First-order DC blocker y = R y[-1] + x - x[-1].
struct DcBlocker
{
    double in = 0.0;
    double out = 0.0;

    double process (double x, double coeff) noexcept
    {
        out = coeff * out + x - in;
        in = x;
        return out;
    }
};

// Constants tuned per sample at the host's rate, for a block that runs at `oversampling` times
// that rate: the same behaviour in time and, for noise, the same level in the host's band. At 1
// each gives back its argument, so the host-rate sound keeps its bits.
struct HostSamples
{
    int oversampling = 1;

    // The step of a follower y += step (x - y).
    double step (double perHostSample) const noexcept
    {
        return oversampling == 1 ? perHostSample : 1.0 - std::pow (1.0 - perHostSample, 1.0 / oversampling);
    }
    // A factor applied every sample (a decay or leak).
    double decay (double perHostSample) const noexcept
    {
        return oversampling == 1 ? perHostSample : std::pow (perHostSample, 1.0 / oversampling);
    }
    // The same, written as the change it makes: x + x * change.
    double change (double perHostSample) const noexcept
    {
        return oversampling == 1 ? perHostSample : decay (1.0 + perHostSample) - 1.0;
    }
    // What accumulates every sample, such as a walk's position from its velocity.
    double rate() const noexcept { return 1.0 / oversampling; }
    // White noise added every sample: its power spreads over a band oversampling times wider.
    double noise() const noexcept { return std::sqrt (static_cast<double> (oversampling)); }
    // The random steps of a walk, so that its spread after a host sample stays the same.
    double walk() const noexcept { return 1.0 / noise(); }

    // A one-pole lowpass y = c y[-1] + (1 - c) x whose coefficient at the host's rate is
    // `hostCoefficient` (exp (-2 pi fc / host rate)): the coefficient at this rate with the same
    // response in the host's band. Near the host's Nyquist frequency that filter is brighter than
    // its corner says, and a filter with the same corner at a higher rate would sound darker; so
    // the coefficient keeps the host filter's -3 dB point, or, where that lies above the host's
    // Nyquist frequency, its gain there.
    double lowpass (double hostCoefficient) const noexcept
    {
        const double c = hostCoefficient;
        if (oversampling == 1 || ! (c > 0.0 && c < 1.0))
            return c;

        constexpr double pi = 3.14159265358979323846;
        const double cosine = (1.0 + c * c - 2.0 * (1.0 - c) * (1.0 - c)) / (2.0 * c);
        if (cosine >= -1.0)
        {
            // |H|^2 = 1/2 at the same frequency, now a k-th of the way round the circle.
            const double b = 2.0 - std::cos (std::acos (std::min (cosine, 1.0)) / oversampling);
            return b - std::sqrt (b * b - 1.0);
        }

        // |H|^2 at the host's Nyquist frequency, (1 - c)^2 / (1 + c)^2, at pi / k.
        const double g2 = (1.0 - c) * (1.0 - c) / ((1.0 + c) * (1.0 + c));
        const double a = 1.0 - g2;
        const double b = 1.0 - g2 * std::cos (pi / oversampling);
        return (b - std::sqrt (b * b - a * a)) / a;
    }
};

// Breakpoints shared by every curve of the Lumor amount.
constexpr int kCurvePoints = 7;
constexpr double kCurveX[kCurvePoints] = { 0.0, 0.1, 0.35, 0.5, 0.65, 0.8, 1.0 };

// Piecewise-linear curve through (kCurveX[k], values[k]); 0 at or below 0,
// the last segment is used from 0.8 upwards (so 1.0 lands on its end).
inline double curveAt (const double (&values)[kCurvePoints], double x) noexcept
{
    if (! (x > 0.0))
        return 0.0;

    int k = 0;
    while (k < kCurvePoints - 2 && x >= kCurveX[k + 1])
        ++k;

    return values[k] + (x - kCurveX[k]) / (kCurveX[k + 1] - kCurveX[k]) * (values[k + 1] - values[k]);
}

} // namespace dsp
} // namespace ondeval
