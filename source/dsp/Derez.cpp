#include "Derez.h"

#include "DspCommon.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace ondeval
{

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
    for (Biquad* bq : { &f16L1, &f16L2, &f16R1, &f16R2 })
        bq->setLowpass (fc16, sampleRate);
    for (Biquad* bq : { &f9L1, &f9L2, &f9R1, &f9R2 })
        bq->setLowpass (fc9, sampleRate);

    period16 = sampleRate / 16000.0;
    period9 = sampleRate / 9000.0;

    reset();
}

void Derez::clearState() noexcept
{
    for (Biquad* bq : { &f16L1, &f16L2, &f16R1, &f16R2, &f9L1, &f9L2, &f9R1, &f9R2 })
        bq->clear();
    counter16 = counter9 = 0.0;
    held16L = held16R = held9L = held9R = 0.0;
    levelL = levelR = 0.0001;
}

void Derez::reset()
{
    clearState();
    active = false;
}

double Derez::quantise (double filtered, double level) noexcept
{
    // After long digital silence under flush-to-zero the follower reaches
    // exactly 0 and so does the filtered signal; 0/0 would poison the held
    // values for good, so an undefined ratio quantises to 0.
    double ratio = filtered / level;
    if (std::isnan (ratio))
        ratio = 0.0;

    double q = std::clamp (ratio, -1.0, 1.0) * 127.0;
    q = std::trunc (q + std::copysign (0.49999999999999994, q));
    return q * level / 127.0;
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

    for (int i = 0; i < n; ++i)
    {
        amt += step;
        const double wet = std::min (1.0, std::max (0.0, 2.0 * amt));
        const double blend = std::min (1.0, std::max (0.0, 2.0 * amt - 1.0));

        const double xl = left[i];
        const double xr = right[i];

        {
            const double al = std::abs (xl);
            levelL = al + (al > levelL ? att : rel) * (levelL - al);
            const double ar = std::abs (xr);
            levelR = ar + (ar > levelR ? att : rel) * (levelR - ar);
        }

        const double fl16 = f16L2.process (f16L1.process (xl));
        const double fr16 = f16R2.process (f16R1.process (xr));
        counter16 += 1.0;
        if (counter16 >= period16)
        {
            counter16 -= period16;
            held16L = quantise (fl16, levelL);
            held16R = quantise (fr16, levelR);
        }

        const double fl9 = f9L2.process (f9L1.process (xl));
        const double fr9 = f9R2.process (f9R1.process (xr));
        counter9 += 1.0;
        if (counter9 >= period9)
        {
            counter9 -= period9;
            held9L = quantise (fl9, levelL);
            held9R = quantise (fr9, levelR);
        }

        const double yl = held16L + (held9L - held16L) * blend;
        const double yr = held16R + (held9R - held16R) * blend;
        left[i] = xl + (yl - xl) * wet;
        right[i] = xr + (yr - xr) * wet;
    }
}

} // namespace ondeval
