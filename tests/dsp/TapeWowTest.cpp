#include "dsp/TapeWow.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

using ondeval::TapeWow;

namespace
{
using testsig::Stereo;
constexpr double kFs = 48000.0;
constexpr int kBlock = 480;

Stereo runWow (TapeWow& wow, const std::vector<double>& in, double lumor, double rate, double rnd)
{
    Stereo s { in, in };
    for (size_t k = 0; k < in.size(); k += kBlock)
    {
        const int n = static_cast<int> (std::min<size_t> (kBlock, in.size() - k));
        wow.process (s.l.data() + k, s.r.data() + k, n, lumor, rate, rnd);
    }
    return s;
}

// A ramp goes through the three-point read unchanged in shape, so the output
// tells the delay that was read, in samples.
constexpr double kSlope = 1.0 / 65536.0;

std::vector<double> ramp (int n)
{
    std::vector<double> v (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] = i * kSlope;
    return v;
}

std::vector<double> delays (const std::vector<double>& in, const std::vector<double>& out)
{
    std::vector<double> d (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        d[i] = (in[i] - out[i]) / kSlope;
    return d;
}
} // namespace

TEST (TapeWow, NoDepthPassesThroughAndKeepsTheLinesFilled)
{
    TapeWow wow;
    wow.prepare (kFs);
    const auto in = testsig::sine (9600, 100.0, kFs, 0.5, testsig::kPi / 2.0);
    const auto out = runWow (wow, in, 0.0, 0.028, 0.02);
    EXPECT_EQ (out.l, in);
    EXPECT_EQ (out.r, in);

    // Switching the depth on reads the real recent past, not an empty line.
    const auto next = testsig::sine (kBlock, 100.0, kFs, 0.5, testsig::kPi / 2.0);
    const auto mod = runWow (wow, next, 1.0, 4.0, 0.0);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_NEAR (mod.l[static_cast<size_t> (i)], next[static_cast<size_t> (i)], 0.07) << i;
}

TEST (TapeWow, WithoutRandomnessTheDelayFollowsOnlyTheOscillator)
{
    // At rate 4 the three sines (2, 4.8 and 11.2 Hz) repeat every 2.5 s.
    const int period = static_cast<int> (2.5 * kFs);
    const int settle = 9600;
    const auto in = ramp (settle + 2 * period);

    TapeWow wow;
    wow.prepare (kFs);
    const auto out = runWow (wow, in, 1.0, 4.0, 0.0);
    EXPECT_EQ (out.l, out.r);   // the per-side drift has no say

    const auto d = delays (in, out.l);
    double lo = 1e9, hi = -1e9;
    for (int i = settle; i < settle + period; ++i)
    {
        const auto a = static_cast<size_t> (i);
        ASSERT_NEAR (d[a], d[a + static_cast<size_t> (period)], 1e-6) << i;
        lo = std::min (lo, d[a]);
        hi = std::max (hi, d[a]);
    }
    // Depth at full Lumor: 0.44^3 x 2 ms, about 8 samples either side of 1.
    EXPECT_LT (lo, 1.0);
    EXPECT_GT (hi, 6.0);
    EXPECT_LT (hi, 10.0);

    // With randomness each side drifts on its own.
    TapeWow drifting;
    drifting.prepare (kFs);
    const auto rnd = runWow (drifting, in, 1.0, 4.0, 1.0);
    EXPECT_NE (rnd.l, rnd.r);
}

TEST (TapeWow, ShortDelaysStayInsideTheLineAndNeverReadTheOldestSample)
{
    // Strong drift and wow for many trips round the line: delays below one
    // sample happen at every write position, including the last slot.
    TapeWow wow;
    wow.prepare (kFs);
    const int n = static_cast<int> (12 * kFs);
    const auto in = ramp (n);
    const auto out = runWow (wow, in, 1.0, 4.0, 4.0);

    const auto d = delays (in, out.l);
    const auto dr = delays (in, out.r);
    const double maxDelay = wow.getLineLength() - 4;
    int subSample = 0;
    for (size_t i = static_cast<size_t> (wow.getLineLength()); i < d.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.l[i]) && std::isfinite (out.r[i]));
        // Reading the oldest slot instead of the newest would show up as a
        // delay of a whole line.
        ASSERT_GE (d[i], 0.37) << i;
        ASSERT_GE (dr[i], 0.37) << i;
        ASSERT_LE (d[i], maxDelay + 1e-6) << i;
        ASSERT_LE (dr[i], maxDelay + 1e-6) << i;
        subSample += d[i] < 1.0 ? 1 : 0;
    }
    EXPECT_GT (subSample, 1000);
}

TEST (TapeWow, DeterministicAndResetRepeats)
{
    const auto in = testsig::noise (48000, 0.5);
    TapeWow a, b;
    a.prepare (kFs);
    b.prepare (kFs);
    const auto first = runWow (a, in, 0.9, 1.3, 2.0);
    const auto twin = runWow (b, in, 0.9, 1.3, 2.0);
    EXPECT_EQ (first.l, twin.l);
    EXPECT_EQ (first.r, twin.r);
    a.reset();
    const auto again = runWow (a, in, 0.9, 1.3, 2.0);
    EXPECT_EQ (first.l, again.l);
    EXPECT_EQ (first.r, again.r);
}

TEST (TapeWow, RateAndRandomnessAreClamped)
{
    const auto in = testsig::noise (9600, 0.5);
    struct Case { double rate, rnd, clampedRate, clampedRnd; };
    const Case cases[] = { { 0.0, -1.0, 0.001, 0.0 }, { 9.0, 7.0, 4.0, 4.0 } };
    for (const auto& c : cases)
    {
        TapeWow a, b;
        a.prepare (kFs);
        b.prepare (kFs);
        EXPECT_EQ (runWow (a, in, 1.0, c.rate, c.rnd).l, runWow (b, in, 1.0, c.clampedRate, c.clampedRnd).l);
    }
}

TEST (TapeWow, BlocksGiveTheBitsOfOneSampleAtATimeOverManyTripsRoundTheLine)
{
    // A block writes its samples to the line before reading, except where its writes or its
    // oldest read wrap round the line's end; one sample per call is the plain order throughout.
    struct Case { double fs, lumor, rate, rnd; };
    const Case cases[] = { { 48000.0, 1.0, 4.0, 4.0 }, { 48000.0, 0.701, 1.0, 0.0 }, { 8000.0, 1.0, 4.0, 4.0 }, { 96000.0, 0.5, 0.3, 2.5 } };
    for (const auto& c : cases)
    {
        TapeWow blocks, single;
        blocks.prepare (c.fs);
        single.prepare (c.fs);
        const auto in = testsig::noise (4 * blocks.getLineLength() + 123, 0.7);
        const auto a = runWow (blocks, in, c.lumor, c.rate, c.rnd);

        Stereo b { in, in };
        for (size_t i = 0; i < in.size(); ++i)
            single.process (b.l.data() + i, b.r.data() + i, 1, c.lumor, c.rate, c.rnd);

        EXPECT_EQ (a.l, b.l) << c.fs << " Hz, lumor " << c.lumor;
        EXPECT_EQ (a.r, b.r) << c.fs << " Hz, lumor " << c.lumor;
    }
}
