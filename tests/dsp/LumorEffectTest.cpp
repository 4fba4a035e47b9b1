/*
 * Checks a LumorEffect from the outside by feeding it sines and noise and comparing whole output
 * buffers. Most tests go through the run helper, which copies the input, cuts it into blocks and
 * sets amount, hiss and saturation before each process call. The tests for block length and
 * switching on drive the effect directly, because they need an oversized call or a ramping
 * control. State carries over between runs on the same instance, so comparisons use a second,
 * freshly prepared instance or call reset first.
 */
#include "dsp/LumorEffect.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

using ondeval::LumorEffect;

namespace
{
using testsig::Stereo;
constexpr double kFs = 48000.0;
constexpr int kBlock = 512;

class LumorEffectTest : public ::testing::Test
{
protected:
    // Prepares at 48 kHz. The run helper sends blocks of up to 512 samples, so an instance
    // prepared with a smaller maxBlock has to be driven by hand.
    static void prepare (LumorEffect& fx, int maxBlock = kBlock) { fx.prepare (kFs, maxBlock); }

    // Runs whole blocks at steady controls.
    static Stereo run (LumorEffect& fx, const std::vector<double>& l, const std::vector<double>& r,
                       double amount, double hiss = 1.0, double saturation = 1.0)
    {
        Stereo s { l, r };
        // The last block may be short: 48000 samples make 93 blocks of 512 and one of 384.
        for (size_t k = 0; k < s.l.size(); k += kBlock)
        {
            const int n = static_cast<int> (std::min<size_t> (kBlock, s.l.size() - k));
            // Equal start and end values keep each control flat across the block, so no ramp mixes
            // into the measurement.
            fx.setAmount (amount, amount);
            fx.setHiss (hiss, hiss);
            fx.setSaturation (saturation, saturation);
            fx.process (s.l.data() + k, s.r.data() + k, n);
        }
        return s;
    }

    static Stereo run (LumorEffect& fx, const std::vector<double>& in, double amount,
                       double hiss = 1.0, double saturation = 1.0)
    {
        return run (fx, in, in, amount, hiss, saturation);
    }
};
} // namespace

TEST_F (LumorEffectTest, BelowThresholdTheCircuitIsBypassedAndStill)
{
    const auto in = testsig::noise (4096, 0.5);
    LumorEffect fx, fresh;
    prepare (fx);
    prepare (fresh);

    // The amount is tiny but not zero, so this exercises a real threshold and not just a test for
    // exactly 0.
    const auto out = run (fx, in, 0.00009);
    EXPECT_EQ (out.l, in);
    EXPECT_EQ (out.r, in);

    // Nothing moved inside: it now behaves like a fresh circuit.
    EXPECT_EQ (run (fx, in, 0.6).l, run (fresh, in, 0.6).l);
}

TEST_F (LumorEffectTest, OnlyThePreparedBlockLengthIsProcessed)
{
    LumorEffect fx;
    prepare (fx, 64);
    auto l = testsig::noise (100, 0.5, 1u);
    auto r = testsig::noise (100, 0.5, 2u);
    const auto l0 = l, r0 = r;
    fx.setAmount (0.7, 0.7);
    fx.setHiss (1.0, 1.0);
    fx.setSaturation (1.0, 1.0);
    fx.process (l.data(), r.data(), 100);
    // Sample 63 is the last one inside the prepared length. Its change shows that the first 64
    // samples were processed and that the call was not refused as a whole.
    EXPECT_NE (l[63], l0[63]);
    for (size_t i = 64; i < 100; ++i)
    {
        ASSERT_EQ (l[i], l0[i]);
        ASSERT_EQ (r[i], r0[i]);
    }
}

TEST_F (LumorEffectTest, HissOnlyAboveAmountPointEight)
{
    // Quiet programme: the hiss control must change nothing up to 0.8 and add
    // audible tape noise above it.
    const auto in = testsig::sine (48000, 440.0, kFs, 0.01);
    struct Case { double amount; bool hiss; };
    // The case at exactly 0.8 expects no hiss, so the gate must open strictly above that value.
    const Case cases[] = { { 0.3, false }, { 0.65, false }, { 0.8, false }, { 0.9, true }, { 1.0, true } };
    for (const auto& c : cases)
    {
        LumorEffect with, without;
        prepare (with);
        prepare (without);
        const auto a = run (with, in, c.amount, 1.0);
        const auto b = run (without, in, c.amount, 0.0);
        if (! c.hiss)
        {
            EXPECT_EQ (a.l, b.l) << "amount " << c.amount;
            EXPECT_EQ (a.r, b.r) << "amount " << c.amount;
            continue;
        }
        // Both instances get the same input and differ only in the hiss control, so subtracting
        // their outputs leaves what the hiss added. The first 4800 samples, 0.1 s, are left out of
        // the level.
        std::vector<double> diff (a.l.size());
        for (size_t i = 0; i < diff.size(); ++i)
            diff[i] = a.l[i] - b.l[i];
        const double hissRms = testsig::rms (diff, 4800);
        EXPECT_GT (hissRms, 1e-5) << "amount " << c.amount;      // above -100 dBFS
        EXPECT_LT (hissRms, 3e-3) << "amount " << c.amount;      // but still a background
    }
}

TEST_F (LumorEffectTest, LeftAndRightDifferButKeepTheSameLevel)
{
    const auto in = testsig::sine (48000, 220.0, kFs, 0.5);
    for (double amount : { 0.3, 0.7, 1.0 })
    {
        LumorEffect fx;
        prepare (fx);
        const auto out = run (fx, in, amount);
        EXPECT_NE (out.l, out.r) << "amount " << amount;
        // One decibel allows a level ratio of about 1.12 between the sides, measured after the
        // first 0.2 s.
        const double dB = 20.0 * std::log10 (testsig::rms (out.l, 9600) / testsig::rms (out.r, 9600));
        EXPECT_NEAR (dB, 0.0, 1.0) << "amount " << amount;
    }
}

TEST_F (LumorEffectTest, SaturationControlsTheDistortion)
{
    const double f0 = 375.0;
    const auto in = testsig::sine (48000, f0, kFs, 0.9);
    // Distortion is the root of the summed squares of harmonics 2 to 5, divided by the
    // fundamental. For 375 Hz these lie at 750 to 1875 Hz.
    auto thd = [&] (const std::vector<double>& v)
    {
        double h = 0.0;
        for (int k = 2; k <= 5; ++k)
        {
            const double a = testsig::toneAmplitude (v, f0 * k, kFs, 24000);
            h += a * a;
        }
        return std::sqrt (h) / testsig::toneAmplitude (v, f0, kFs, 24000);
    };

    LumorEffect clean, driven;
    prepare (clean);
    prepare (driven);
    // Hiss is 0 in both runs, so only the saturation control differs between them.
    const auto a = run (clean, in, 0.8, 0.0, 0.0);
    const auto b = run (driven, in, 0.8, 0.0, 1.0);
    EXPECT_GT (thd (b.l), 2.0 * thd (a.l));
    EXPECT_TRUE (std::isfinite (thd (a.l)));
}

TEST_F (LumorEffectTest, SwitchingOnFadesInFromTheDrySignal)
{
    // A block that starts at amount 0 begins exactly on the dry input and
    // blends into the circuit, so switching on cannot click.
    const auto in = testsig::sine (kBlock, 1000.0, kFs, 0.3, 0.7);
    LumorEffect fx;
    prepare (fx);
    auto l = in, r = in;
    fx.setAmount (0.0, 0.5);
    fx.setHiss (1.0, 1.0);
    fx.setSaturation (1.0, 1.0);
    fx.process (l.data(), r.data(), kBlock);
    // The sine starts at phase 0.7, so the first input is about 0.19. Exact equality therefore
    // shows the dry signal and not mere silence.
    EXPECT_EQ (l[0], in[0]);
    EXPECT_EQ (r[0], in[0]);
    EXPECT_LT (std::abs (l[1] - in[1]), 0.01);
    EXPECT_NE (l[kBlock - 1], in[kBlock - 1]);
}

TEST_F (LumorEffectTest, DeterministicAndResetRestartsTheTape)
{
    const auto in = testsig::noise (24000, 0.4);
    LumorEffect a, b;
    prepare (a);
    prepare (b);
    // Amount 1.0 is above the hiss gate, so equal twins also prove that the noise repeats from one
    // instance to another.
    const auto first = run (a, in, 1.0);
    const auto twin = run (b, in, 1.0);
    EXPECT_EQ (first.l, twin.l);
    EXPECT_EQ (first.r, twin.r);

    // After a reset the transports restart exactly, while the heat channels'
    // bias noise carries on: the same sound at the same level, not the same
    // samples.
    a.reset();
    const auto again = run (a, in, 1.0);
    EXPECT_NE (again.l, first.l);
    EXPECT_NEAR (testsig::rms (again.l, 4800) / testsig::rms (first.l, 4800), 1.0, 0.1);
}
