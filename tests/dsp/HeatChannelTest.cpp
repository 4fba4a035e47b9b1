#include "dsp/HeatChannel.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

using ondeval::HeatChannel;

namespace
{
constexpr double kFs = 48000.0;

struct Controls
{
    double m = 0.0, a = 0.0, l = 0.0, z = 0.0;
};

class HeatChannelTest : public ::testing::Test
{
protected:
    static HeatChannel make (int channel, Controls c)
    {
        HeatChannel h;
        h.prepare (kFs, channel);
        set (h, c);
        return h;
    }

    static void set (HeatChannel& h, Controls c)
    {
        h.saturationAmount = c.m;
        h.noiseAmount = c.a;
        h.toneAmount = c.l;
        h.ridingAmount = c.z;
    }

    static std::vector<double> run (HeatChannel& h, std::vector<double> buf)
    {
        for (size_t k = 0; k < buf.size(); k += 32)
            h.process (buf.data() + k, static_cast<int> (std::min<size_t> (32, buf.size() - k)));
        return buf;
    }

    static double harmonicRatio (const std::vector<double>& v, double f0, size_t from)
    {
        const double fund = testsig::toneAmplitude (v, f0, kFs, from);
        double h = 0.0;
        for (int k = 2; k <= 5; ++k)
        {
            const double a = testsig::toneAmplitude (v, f0 * k, kFs, from);
            h += a * a;
        }
        return std::sqrt (h) / fund;
    }

    const Controls full { 0.25, 1.0, 0.45, 0.35 };
};
} // namespace

TEST_F (HeatChannelTest, AllControlsZeroLeaveSignalAndStateAlone)
{
    const auto in = testsig::noise (2048, 0.8);
    auto h = make (0, {});
    EXPECT_EQ (run (h, in), in);

    // No state moved: with the controls up it now matches a fresh channel.
    set (h, full);
    auto fresh = make (0, full);
    EXPECT_EQ (run (h, in), run (fresh, in));
}

TEST_F (HeatChannelTest, NoiseWithoutSaturationRunsButDoesNotColour)
{
    const auto in = testsig::sine (4096, 300.0, kFs, 0.7);
    auto h = make (1, { 0.0, 1.0, 0.0, 0.0 });
    const auto out = run (h, in);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (out[i], in[i]);

    // The section ran: its envelope, bias walk and noise have moved on.
    set (h, { 0.25, 1.0, 0.0, 0.0 });
    auto fresh = make (1, { 0.25, 1.0, 0.0, 0.0 });
    EXPECT_NE (run (h, in), run (fresh, in));
}

TEST_F (HeatChannelTest, SaturationAddsHarmonicsIncludingEvenOnes)
{
    const double f0 = 375.0;   // whole periods in the analysis window
    const auto in = testsig::sine (48000, f0, kFs, 1.0);

    auto light = make (0, { 0.02, 0.5, 0.0, 0.0 });
    auto heavy = make (0, { 0.25, 0.5, 0.0, 0.0 });
    const auto a = run (light, in);
    const auto b = run (heavy, in);

    EXPECT_GT (harmonicRatio (b, f0, 24000), 4.0 * harmonicRatio (a, f0, 24000));
    // The harder negative curve makes the distortion asymmetric.
    EXPECT_GT (testsig::toneAmplitude (b, 2.0 * f0, kFs, 24000), 1e-3);
    EXPECT_LT (testsig::peak (b, 24000), 1.5);
}

TEST_F (HeatChannelTest, LevelRidingTamesLoudMaterialMoreThanQuiet)
{
    // A bass tone sits in the band below the 800 Hz split, whose gain drops
    // when the level passes the threshold; a quiet one stays below it.
    auto loud = make (0, { 0.0, 0.0, 0.0, 0.35 });
    auto quiet = make (0, { 0.0, 0.0, 0.0, 0.35 });
    const auto a = run (loud, testsig::sine (96000, 100.0, kFs, 0.95));
    const auto b = run (quiet, testsig::sine (96000, 100.0, kFs, 0.05));
    const double loudGain = testsig::rms (a, 72000) / (0.95 / std::sqrt (2.0));
    const double quietGain = testsig::rms (b, 72000) / (0.05 / std::sqrt (2.0));
    EXPECT_LT (loudGain, 0.97);
    EXPECT_GT (loudGain, 0.85);
    EXPECT_NEAR (quietGain, 1.0, 0.005);
}

TEST_F (HeatChannelTest, LeftAndRightColourDifferently)
{
    const auto in = testsig::sine (24000, 220.0, kFs, 0.9);
    auto left = make (0, full);
    auto right = make (1, full);
    const auto a = run (left, in);
    const auto b = run (right, in);
    EXPECT_NE (a, b);
    // ... but only slightly: same level within half a decibel.
    EXPECT_NEAR (20.0 * std::log10 (testsig::rms (a, 4800) / testsig::rms (b, 4800)), 0.0, 0.5);
}

TEST_F (HeatChannelTest, ResetRestoresStateButTheNoiseRunsOn)
{
    const auto in = testsig::sine (8192, 220.0, kFs, 0.9);

    // Without bias noise the channel repeats exactly after a reset.
    auto quiet = make (0, { 0.25, 0.0, 0.45, 0.35 });
    const auto q1 = run (quiet, in);
    quiet.reset();
    EXPECT_EQ (q1, run (quiet, in));

    // With it, the walk continues from a new point of the noise sequence:
    // the same sound, not the same samples.
    auto noisy = make (0, full);
    const auto n1 = run (noisy, in);
    noisy.reset();
    const auto n2 = run (noisy, in);
    EXPECT_NE (n1, n2);
    EXPECT_NEAR (20.0 * std::log10 (testsig::rms (n1, 2048) / testsig::rms (n2, 2048)), 0.0, 1.0);
}
