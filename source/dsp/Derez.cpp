/*
 * Turns a stereo block into a sample-rate-reduced, level-relative quantised version of itself and
 * crossfades that with the dry signal in place. For each short chunk it first works out the fade
 * and the hold instants, then filters both sides and follows their levels, and only then quantises
 * at those instants and mixes. Filter states, follower levels, held values and hold counters carry
 * over between chunks and blocks, so splitting a signal differently doesn't restart them. The
 * coefficients and hold periods come from prepare, which has to run before processing and again
 * when the sample rate changes.
 */
#include "Derez.h"

#include "DspCommon.h"
#include "Lanes.h"
#include "PerTarget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Sizes the stack arrays that pass results between the stages. A block of 70 samples runs as 32,
// 32 and 6.
constexpr int kChunk = 32;
} // namespace

// Second-order lowpass with Q = 1/sqrt(2), which is why alpha divides by sqrt(2). Dividing by a0
// here saves the recursion that division, and the gain at DC is exactly 1 in theory. fc has to
// stay below fs / 2. The states s1 and s2 are left as they were.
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
    // One-pole coefficients for time constants of 1 ms rising and 100 ms falling. At 48 kHz they
    // are about 0.9794 and 0.99979.
    attackCoeff = std::exp (-1.0 / (0.001 * sampleRate));
    releaseCoeff = std::exp (-1.0 / (0.1 * sampleRate));

    // Each path is band-limited to 0.45 of its hold rate, and never above
    // 0.45 of the host's Nyquist.
    const double fc16 = std::min (0.225 * sampleRate, 7200.0);
    // The host-rate limit takes over below 32 kHz for the first path, but only below 18 kHz for
    // this one.
    const double fc9 = std::min (0.225 * sampleRate, 4050.0);
    for (Channel& c : channels)
    {
        c.f16a.setLowpass (fc16, sampleRate);
        c.f16b.setLowpass (fc16, sampleRate);
        c.f9a.setLowpass (fc9, sampleRate);
        c.f9b.setLowpass (fc9, sampleRate);
    }

    // Periods may be fractional: 48 kHz gives exactly 3 input samples per 16 kHz update, 44.1 kHz
    // gives 2.75625.
    period16 = sampleRate / 16000.0;
    period9 = sampleRate / 9000.0;

    reset();
}

// Leaves the active flag and closestTie alone, because processStereo also calls this when the
// effect comes back in, and the tie measurement has to span such gaps until reset.
void Derez::clearState() noexcept
{
    for (Channel& c : channels)
    {
        for (Biquad* bq : { &c.f16a, &c.f16b, &c.f9a, &c.f9b })
            bq->clear();
        c.level = 0.0001;
        c.held16 = c.held9 = 0.0;
    }
    // Counting starts from zero, so at 48 kHz the first 16 kHz hold falls on the third sample; the
    // held value is 0 until then.
    counter16 = counter9 = 0.0;
}

void Derez::reset()
{
    clearState();
    active = false;
    closestTie = 0.5;
}

// The four lowpass sections of both sides as lanes of one recursion, so they run a vector at a
// time: first the 16 kHz and 9 kHz front sections of left and right, then their second sections;
// the two level followers likewise. Each lane does a single section's arithmetic in its order.
struct Derez::Filtered
{
    // Indexed by side, then by sample. The level is the follower's value after that same sample,
    // so a hold pairs signal and level from one instant.
    double f16[2][kChunk], f9[2][kChunk], level[2][kChunk];
};

// On AVX the four lanes are one explicit vector: a four-wide register holds each
// section's state and coefficients. On SSE each would take two registers and
// they would spill, so its build and the scalar one keep the per-lane loops,
// which the compiler vectorises where it can.
struct Derez::FilterKernel
{
    template <vmath::Target target>
    [[gnu::always_inline]] static inline void body (Derez* d, const double* __restrict left, const double* __restrict right,
                                                    Filtered* __restrict out, int len) noexcept
    {
        // This lane order, left and right at 16 kHz then left and right at 9 kHz, is relied on by
        // the input vector and by the copies into out.
        Biquad* const front[4] = { &d->channels[0].f16a, &d->channels[1].f16a, &d->channels[0].f9a, &d->channels[1].f9a };
        Biquad* const back[4] = { &d->channels[0].f16b, &d->channels[1].f16b, &d->channels[0].f9b, &d->channels[1].f9b };
        Channel* const sides[2] = { &d->channels[0], &d->channels[1] };

        if constexpr (target == vmath::Target::avx2 || target == vmath::Target::avx512)
            quads (front, back, sides, d->attackCoeff, d->releaseCoeff, left, right, out, len);
        else
            lanes (front, back, sides, d->attackCoeff, d->releaseCoeff, left, right, out, len);
    }

    [[gnu::always_inline]] static inline void lanes (Biquad* const* front, Biquad* const* back, Channel* const* sides, double att,
                                                     double rel, const double* __restrict left, const double* __restrict right,
                                                     Filtered* __restrict out, int len) noexcept
    {
        const auto b0a = dsp::lanesOf<4> (front, &Biquad::b0), b1a = dsp::lanesOf<4> (front, &Biquad::b1);
        const auto b2a = dsp::lanesOf<4> (front, &Biquad::b2), a1a = dsp::lanesOf<4> (front, &Biquad::a1);
        const auto a2a = dsp::lanesOf<4> (front, &Biquad::a2);
        const auto b0b = dsp::lanesOf<4> (back, &Biquad::b0), b1b = dsp::lanesOf<4> (back, &Biquad::b1);
        const auto b2b = dsp::lanesOf<4> (back, &Biquad::b2), a1b = dsp::lanesOf<4> (back, &Biquad::a1);
        const auto a2b = dsp::lanesOf<4> (back, &Biquad::a2);
        auto s1a = dsp::scopedLanes<4> (front, &Biquad::s1), s2a = dsp::scopedLanes<4> (front, &Biquad::s2);
        auto s1b = dsp::scopedLanes<4> (back, &Biquad::s1), s2b = dsp::scopedLanes<4> (back, &Biquad::s2);
        auto level = dsp::scopedLanes<2> (sides, &Channel::level);

        for (int i = 0; i < len; ++i)
        {
            const double x[4] = { left[i], right[i], left[i], right[i] };
            double ya[4], yb[4];
            for (int l = 0; l < 4; ++l)
            {
                // The order matters: the output needs the old s1, and the new s1 needs the old s2,
                // so s2 is overwritten last.
                ya[l] = b0a[l] * x[l] + s1a[l];
                s1a[l] = b1a[l] * x[l] - a1a[l] * ya[l] + s2a[l];
                s2a[l] = b2a[l] * x[l] - a2a[l] * ya[l];
            }
            for (int l = 0; l < 4; ++l)
            {
                yb[l] = b0b[l] * ya[l] + s1b[l];
                s1b[l] = b1b[l] * ya[l] - a1b[l] * yb[l] + s2b[l];
                s2b[l] = b2b[l] * ya[l] - a2b[l] * yb[l];
            }
            out->f16[0][i] = yb[0];
            out->f16[1][i] = yb[1];
            out->f9[0][i] = yb[2];
            out->f9[1][i] = yb[3];

            for (int l = 0; l < 2; ++l)
            {
                const double a = std::abs (x[l]);
                // The follower tracks the unfiltered input. At 48 kHz, a level of 0.5 meeting a =
                // 1 rises to about 0.5103, while meeting a = 0 it falls only to about 0.4999.
                level[l] = a + (a > level[l] ? att : rel) * (level[l] - a);
                out->level[l][i] = level[l];
            }
        }
    }

    [[gnu::always_inline]] static inline void load (dsp::Quad& v, Biquad* const* sections, double Biquad::*member) noexcept
    {
        for (int l = 0; l < 4; ++l)
            v[l] = sections[l]->*member;
    }

    [[gnu::always_inline]] static inline void store (const dsp::Quad& v, Biquad* const* sections, double Biquad::*member) noexcept
    {
        for (int l = 0; l < 4; ++l)
            sections[l]->*member = v[l];
    }

    [[gnu::always_inline]] static inline void quads (Biquad* const* front, Biquad* const* back, Channel* const* sides, double attack,
                                                     double release, const double* __restrict left, const double* __restrict right,
                                                     Filtered* __restrict out, int len) noexcept
    {
        dsp::Quad b0a, b1a, b2a, a1a, a2a, s1a, s2a, b0b, b1b, b2b, a1b, a2b, s1b, s2b;
        load (b0a, front, &Biquad::b0), load (b1a, front, &Biquad::b1), load (b2a, front, &Biquad::b2);
        load (a1a, front, &Biquad::a1), load (a2a, front, &Biquad::a2);
        load (s1a, front, &Biquad::s1), load (s2a, front, &Biquad::s2);
        load (b0b, back, &Biquad::b0), load (b1b, back, &Biquad::b1), load (b2b, back, &Biquad::b2);
        load (a1b, back, &Biquad::a1), load (a2b, back, &Biquad::a2);
        load (s1b, back, &Biquad::s1), load (s2b, back, &Biquad::s2);

        dsp::Pair level = { sides[0]->level, sides[1]->level };
        const dsp::Pair att = { attack, attack }, rel = { release, release };
        // All bits but the sign bit, so the AND below yields the absolute value of both doubles
        // without a branch.
        const dsp::PairBits magnitudeBits = { INT64_MAX, INT64_MAX };

        for (int i = 0; i < len; ++i)
        {
            const dsp::Quad x = { left[i], right[i], left[i], right[i] };
            const dsp::Quad ya = b0a * x + s1a;
            s1a = b1a * x - a1a * ya + s2a;
            s2a = b2a * x - a2a * ya;
            const dsp::Quad yb = b0b * ya + s1b;
            s1b = b1b * ya - a1b * yb + s2b;
            s2b = b2b * ya - a2b * yb;
            out->f16[0][i] = yb[0];
            out->f16[1][i] = yb[1];
            out->f9[0][i] = yb[2];
            out->f9[1][i] = yb[3];

            const dsp::Pair a = (dsp::Pair) ((dsp::PairBits) (dsp::Pair { left[i], right[i] }) & magnitudeBits);
            // The comparison selects per lane, so one side can rise while the other falls.
            level = a + (a > level ? att : rel) * (level - a);
            out->level[0][i] = level[0];
            out->level[1][i] = level[1];
        }

        // The recursion ran on local copies, so the states must go back for the next chunk to
        // continue from. Coefficients didn't change and need no store.
        store (s1a, front, &Biquad::s1);
        store (s2a, front, &Biquad::s2);
        store (s1b, back, &Biquad::s1);
        store (s2b, back, &Biquad::s2);
        sides[0]->level = level[0];
        sides[1]->level = level[1];
    }
};

// Rounds the signal to a multiple of level / 127 and updates closestTie. For filtered 0.3 and
// level 0.5 the ratio 0.6 scales to 76.2, which lies 0.3 from a tie, rounds to 76 and returns
// about 0.2992.
inline double Derez::quantise (double filtered, double level) noexcept
{
    // After long digital silence under flush-to-zero the follower reaches
    // exactly 0 and so does the filtered signal; 0/0 would poison the held
    // values for good, so an undefined ratio quantises to 0.
    double ratio = filtered / level;
    if (std::isnan (ratio))
        ratio = 0.0;

    // The clamp also catches a nonzero signal over a zero level: the infinite ratio becomes 1 or
    // -1, and multiplying by the level returns 0. It can't catch NaN, hence the test before it.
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
        // Marks the states as stale, so the next audible block starts from cleared ones instead of
        // resuming old filter tails and held values.
        active = false;
        return;
    }

    if (! active)
    {
        clearState();
        active = true;
    }

    // Also keeps n = 0 away from the division below.
    if (left == nullptr || right == nullptr || n <= 0)
        return;

    const double start = static_cast<double> (startAmount);
    const double step = (static_cast<double> (endAmount) - start) / static_cast<double> (n);
    double amt = start;

    double* const io[2] = { left, right };

    for (int k = 0; k < n; k += kChunk)
    {
        const int len = std::min (kChunk, n - k);

        double wet[kChunk], blend[kChunk];
        bool hold16[kChunk], hold9[kChunk];
        for (int i = 0; i < len; ++i)
        {
            // Stepping before use makes the last sample land on endAmount: four samples from 0 to
            // 1 get 0.25, 0.5, 0.75 and 1.
            amt += step;
            // An amount of 0.25 gives wet 0.5 and blend 0; 0.75 gives wet 1 and blend 0.5.
            wet[i] = std::min (1.0, std::max (0.0, 2.0 * amt));
            blend[i] = std::min (1.0, std::max (0.0, 2.0 * amt - 1.0));

            // Subtracting the period instead of zeroing the counter keeps the fraction, so the
            // average rate is right. At 44.1 kHz the first hold comes at sample 3 with 0.24375
            // left over, and the gaps then vary between 3 and 2 samples. Both sides share the
            // counters and so hold together.
            counter16 += 1.0;
            hold16[i] = counter16 >= period16;
            if (hold16[i])
                counter16 -= period16;
            counter9 += 1.0;
            hold9[i] = counter9 >= period9;
            if (hold9[i])
                counter9 -= period9;
        }

        Filtered f;
        // Must come before the mixing loop, which overwrites the input the filters and followers
        // read.
        dsp::PerTarget<FilterKernel>::run (this, static_cast<const double*> (left + k), static_cast<const double*> (right + k), &f, len);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            Channel& c = channels[ch];
            double* const x = io[ch] + k;
            double held16 = c.held16, held9 = c.held9;
            for (int i = 0; i < len; ++i)
            {
                if (hold16[i])
                    held16 = quantise (f.f16[ch][i], f.level[ch][i]);
                if (hold9[i])
                    held9 = quantise (f.f9[ch][i], f.level[ch][i]);

                // With held values 0.4 and 0.2 and blend 0.5, y is 0.3; the next line then moves
                // the dry sample towards it by wet.
                const double y = held16 + (held9 - held16) * blend[i];
                x[i] = x[i] + (y - x[i]) * wet[i];
            }
            c.held16 = held16;
            c.held9 = held9;
        }
    }
}

} // namespace ondeval
