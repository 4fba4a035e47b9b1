#include "Derez.h"

#include "DspCommon.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace ondeval
{

namespace
{
// Levels each side of zero: the ratio to the followed level is held to 7 bits.
constexpr double kLevels = 127.0;

// The largest double below 0.5. Added before truncation it rounds half away from zero, and unlike
// 0.5 it cannot lift a value just below a half over the tie by rounding the sum.
constexpr double kJustBelowHalf = 0.49999999999999994;
} // namespace

void Derez::Biquad::setLowpass (double fc, double fs) noexcept
{
    const double w = 2.0 * dsp::kPi * fc / fs;
    const double cw = std::cos (w);
    const double alpha = std::sin (w) / std::sqrt (2.0);
    const double a0 = 1.0 + alpha;
    b0 = (1.0 - cw) / 2.0 / a0;
    b2 = b0;
    b1 = (1.0 - cw) / a0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
}

void Derez::prepare (double newSampleRate, int /*maxBlock*/)
{
    sampleRate = newSampleRate;
    attackCoeff = std::exp (-1.0 / (0.001 * sampleRate));
    releaseCoeff = std::exp (-1.0 / (0.1 * sampleRate));

    // Each path is band-limited to 0.45 of its hold rate, and never above
    // 0.45 of the host's Nyquist.
    const double fc16 = std::min (0.225 * sampleRate, 7200.0);
    const double fc9 = std::min (0.225 * sampleRate, 4050.0);
    for (Channel& c : channels)
    {
        c.f16a.setLowpass (fc16, sampleRate);
        c.f16b.setLowpass (fc16, sampleRate);
        c.f9a.setLowpass (fc9, sampleRate);
        c.f9b.setLowpass (fc9, sampleRate);
    }

    period16 = sampleRate / 16000.0;
    period9 = sampleRate / 9000.0;

    reset();
}

void Derez::clearState() noexcept
{
    for (Channel& c : channels)
    {
        for (Biquad* bq : { &c.f16a, &c.f16b, &c.f9a, &c.f9b })
            bq->clear();
        c.level = 0.0001;
        c.held16 = c.held9 = 0.0;
    }
    counter16 = counter9 = 0.0;
}

void Derez::reset()
{
    clearState();
    active = false;
    closestTie = 0.5;
}

double Derez::quantise (double filtered, double level) noexcept
{
    // After long digital silence under flush-to-zero the follower reaches
    // exactly 0 and so does the filtered signal; 0/0 would poison the held
    // values for good, so an undefined ratio quantises to 0.
    double ratio = filtered / level;
    if (std::isnan (ratio))
        ratio = 0.0;

    double q = std::clamp (ratio, -1.0, 1.0) * kLevels;
    const double magnitude = std::abs (q);
    closestTie = std::min (closestTie, std::abs (magnitude - std::floor (magnitude) - 0.5));
    q = std::trunc (q + std::copysign (kJustBelowHalf, q));
    return q * level / kLevels;
}

void Derez::processStereo (double* left, double* right, int n, float startAmount, float endAmount)
{
    if (startAmount < 0.0001 && endAmount < 0.0001)
    {
        active = false;
        return;
    }

    if (! active)
    {
        clearState();
        active = true;
    }

    if (left == nullptr || right == nullptr || n <= 0)
        return;

    const double start = static_cast<double> (startAmount);
    const double step = (static_cast<double> (endAmount) - start) / static_cast<double> (n);
    double amt = start;

    const double att = attackCoeff;
    const double rel = releaseCoeff;

    double* const io[2] = { left, right };

    for (int i = 0; i < n; ++i)
    {
        amt += step;
        const double wet = std::min (1.0, std::max (0.0, 2.0 * amt));
        const double blend = std::min (1.0, std::max (0.0, 2.0 * amt - 1.0));

        counter16 += 1.0;
        const bool hold16 = counter16 >= period16;
        if (hold16)
            counter16 -= period16;
        counter9 += 1.0;
        const bool hold9 = counter9 >= period9;
        if (hold9)
            counter9 -= period9;

        for (size_t ch = 0; ch < 2; ++ch)
        {
            Channel& c = channels[ch];
            const double x = io[ch][i];

            const double a = std::abs (x);
            c.level = a + (a > c.level ? att : rel) * (c.level - a);

            const double f16 = c.f16b.process (c.f16a.process (x));
            if (hold16)
                c.held16 = quantise (f16, c.level);

            const double f9 = c.f9b.process (c.f9a.process (x));
            if (hold9)
                c.held9 = quantise (f9, c.level);

            const double y = c.held16 + (c.held9 - c.held16) * blend;
            io[ch][i] = x + (y - x) * wet;
        }
    }
}

} // namespace ondeval
