#include "dsp/Derez.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using ondeval::Derez;

namespace
{
using testsig::Stereo;
constexpr int kBlock = 512;

class DerezTest : public ::testing::Test
{
protected:
    static Stereo run (Derez& dz, const std::vector<double>& l, const std::vector<double>& r, float amount)
    {
        Stereo s { l, r };
        for (size_t k = 0; k < s.l.size(); k += kBlock)
        {
            const int n = static_cast<int> (std::min<size_t> (kBlock, s.l.size() - k));
            dz.processStereo (s.l.data() + k, s.r.data() + k, n, amount, amount);
        }
        return s;
    }

    static Stereo run (Derez& dz, const std::vector<double>& in, float amount) { return run (dz, in, in, amount); }

    static double dB (double ratio) { return 20.0 * std::log10 (ratio); }
};
} // namespace

TEST_F (DerezTest, ZeroLeavesTheBuffersUntouched)
{
    Derez dz, fresh;
    dz.prepare (48000.0, kBlock);
    fresh.prepare (48000.0, kBlock);
    const auto in = testsig::noise (4096, 0.9);
    const auto out = run (dz, in, 0.0f);
    EXPECT_EQ (out.l, in);
    EXPECT_EQ (out.r, in);

    // Coming back on after an idle stretch starts from a clean state.
    run (dz, in, 0.7f);
    EXPECT_EQ (run (dz, in, 0.00005f).l, in);
    EXPECT_EQ (run (dz, in, 0.7f).l, run (fresh, in, 0.7f).l);
}

TEST_F (DerezTest, HalfIsTheSixteenKilohertzPathAndFullTheNineKilohertzPath)
{
    // A 6 kHz tone at 48 kHz: holding at 16 kHz mirrors it to 10 kHz, holding
    // at 9 kHz mirrors it to 3 kHz. Each setting must show only its own image.
    const double fs = 48000.0;
    const auto in = testsig::sine (48000, 6000.0, fs, 0.5);
    struct Case { float amount; double present, absent; };
    const Case cases[] = { { 0.5f, 10000.0, 3000.0 }, { 1.0f, 3000.0, 10000.0 } };
    for (const auto& c : cases)
    {
        Derez dz;
        dz.prepare (fs, kBlock);
        const auto out = run (dz, in, c.amount);
        const double present = testsig::toneAmplitude (out.l, c.present, fs, 4800);
        const double absent = testsig::toneAmplitude (out.l, c.absent, fs, 4800);
        EXPECT_GT (dB (present / 0.5), -20.0) << "amount " << c.amount;
        EXPECT_LT (dB (absent / 0.5), -60.0) << "amount " << c.amount;
    }

    // The dry signal is gone at 0.5: the 16 kHz path's band limit removes a
    // 9 kHz tone that a dry mix would keep.
    Derez dz;
    dz.prepare (fs, kBlock);
    const auto high = run (dz, testsig::sine (48000, 9000.0, fs, 0.5), 0.5f);
    EXPECT_LT (dB (testsig::toneAmplitude (high.l, 9000.0, fs, 4800) / 0.5), -6.0);
}

TEST_F (DerezTest, AtOrBelowSixteenKilohertzEverySampleIsUpdated)
{
    for (double fs : { 16000.0, 12000.0, 8000.0 })
    {
        Derez dz;
        dz.prepare (fs, kBlock);
        const int n = static_cast<int> (fs);
        const auto in = testsig::sine (n, 440.0, fs, 0.5);
        const auto out = run (dz, in, 0.5f);

        // No sample-and-hold steps: consecutive samples differ...
        int repeats = 0;
        for (size_t i = static_cast<size_t> (n / 2); i < out.l.size(); ++i)
            repeats += out.l[i] == out.l[i - 1] ? 1 : 0;
        EXPECT_LT (repeats, n / 200) << "fs " << fs;

        // ... and the band-limited tone keeps its level through the quantiser.
        EXPECT_NEAR (testsig::toneAmplitude (out.l, 440.0, fs, static_cast<size_t> (n / 2)) / 0.5, 1.0, 0.05) << "fs " << fs;
    }
}

TEST_F (DerezTest, ResolutionFollowsTheSignalLevel)
{
    // The quantiser works relative to the level follower, so a tone 60 dB
    // down is reduced exactly like a loud one.
    const double fs = 48000.0;
    const auto loudIn = testsig::sine (24000, 440.0, fs, 0.8);
    auto quietIn = loudIn;
    for (auto& x : quietIn)
        x *= 0.001;

    Derez a, b;
    a.prepare (fs, kBlock);
    b.prepare (fs, kBlock);
    const auto loud = run (a, loudIn, 1.0f);
    const auto quiet = run (b, quietIn, 1.0f);

    double err = 0.0, ref = 0.0;
    for (size_t i = 12000; i < loud.l.size(); ++i)
    {
        const double d = loud.l[i] / 0.8 - quiet.l[i] / 0.0008;
        err += d * d;
        ref += (loud.l[i] / 0.8) * (loud.l[i] / 0.8);
    }
    EXPECT_LT (std::sqrt (err / ref), 1e-3);

    // And it is audibly reduced: the error against the input is well above
    // the rounding noise of the input's own precision.
    std::vector<double> diff (loudIn.size());
    for (size_t i = 0; i < diff.size(); ++i)
        diff[i] = loud.l[i] - loudIn[i];
    EXPECT_GT (testsig::rms (diff, 12000), 1e-3);
}

TEST_F (DerezTest, LongDigitalSilenceUnderFlushToZeroStaysFinite)
{
    // Under flush-to-zero the level follower decays to exactly 0 after about
    // 70 s of silence; the quantiser must not turn 0/0 into NaN.
    const double fs = 48000.0;
    const std::vector<double> silence (static_cast<size_t> (80.0 * fs), 0.0);
    const auto music = testsig::sine (9600, 440.0, fs, 0.5);

    Derez flushed, reference;
    flushed.prepare (fs, kBlock);
    reference.prepare (fs, kBlock);

    Stereo got;
    {
        testsig::ScopedFlushToZero ftz;
        volatile double tiny = 1e-300;
        ASSERT_EQ (tiny * 1e-10, 0.0) << "flush-to-zero is not active";

        const auto quiet = run (flushed, silence, 1.0f);
        EXPECT_EQ (testsig::peak (quiet.l), 0.0);
        got = run (flushed, music, 1.0f);
    }
    for (size_t i = 0; i < got.l.size(); ++i)
        ASSERT_TRUE (std::isfinite (got.l[i]) && std::isfinite (got.r[i])) << i;

    // Same result as a stage whose follower stopped at the smallest subnormal.
    run (reference, silence, 1.0f);
    const auto want = run (reference, music, 1.0f);
    for (size_t i = 0; i < got.l.size(); ++i)
        ASSERT_NEAR (got.l[i], want.l[i], 1e-12) << i;
    EXPECT_GT (testsig::rms (got.l), 0.2);
}
