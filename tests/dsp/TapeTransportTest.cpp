#include "dsp/TapeTransport.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

using ondeval::TapeTransport;

namespace
{
constexpr double kFs = 48000.0;

TapeTransport makeTransport (double drive, double emphasis, double hissAmount, double hissLevel)
{
    TapeTransport t;
    t.prepare (kFs, 512);
    t.drive = drive;
    t.emphasis = emphasis;
    t.hissAmount = hissAmount;
    t.hissLevel = hissLevel;
    return t;
}

std::vector<double> run (TapeTransport& t, std::vector<double> buf)
{
    // Same 32-sample pieces as the circuit uses.
    for (size_t k = 0; k < buf.size(); k += 32)
        t.process (buf.data() + k, static_cast<int> (std::min<size_t> (32, buf.size() - k)));
    return buf;
}
} // namespace

TEST (TapeTransportTone, UnityDriveAndNoEmphasisPassesASmallSineAtUnityGain)
{
    auto t = makeTransport (1.0, 0.0, 0.0, 0.0);
    const auto out = run (t, testsig::sine (24000, 1000.0, kFs, 0.01));
    EXPECT_NEAR (testsig::toneAmplitude (out, 1000.0, kFs, 4800) / 0.01, 1.0, 0.01);

    // The 10.5 kHz playback lowpass takes the top off.
    auto u = makeTransport (1.0, 0.0, 0.0, 0.0);
    const auto top = run (u, testsig::sine (24000, 15000.0, kFs, 0.01));
    EXPECT_LT (testsig::toneAmplitude (top, 15000.0, kFs, 4800) / 0.01, 0.7);
}

TEST (TapeTransportTone, DriveSaturatesAndNegativeHalfClipsHarder)
{
    // Hot drive: the output is bounded by the normalised ceiling, and the
    // harder negative curve leaves the negative peaks smaller.
    auto t = makeTransport (3.25, 0.0, 0.0, 0.0);
    const auto out = run (t, testsig::sine (48000, 200.0, kFs, 1.0));
    double hi = 0.0, lo = 0.0;
    for (size_t i = 24000; i < out.size(); ++i)
    {
        hi = std::max (hi, out[i]);
        lo = std::min (lo, out[i]);
    }
    EXPECT_LT (hi, 3.3);
    EXPECT_GT (hi, 1.0);
    EXPECT_LT (-lo, hi);
}

TEST (TapeTransportHiss, GatedByAmountAndLevelWithoutMovingTheNoise)
{
    struct Case { double amount, level; };
    const Case gated[] = { { 0.0, 1.0 }, { 0.03, 0.0 }, { 5e-7, 1.0 } };
    const std::vector<double> silence (4096, 0.0);

    auto reference = makeTransport (1.0, 0.0, 0.03, 1.0);
    const auto refNoise = run (reference, silence);
    EXPECT_GT (testsig::rms (refNoise), 1e-5);

    for (const auto& c : gated)
    {
        auto t = makeTransport (1.0, 0.0, c.amount, c.level);
        const auto out = run (t, silence);
        EXPECT_EQ (testsig::peak (out), 0.0) << c.amount << "/" << c.level;

        // The generator has not moved: switching hiss on now gives the same
        // noise as a fresh transport.
        t.hissAmount = 0.03;
        t.hissLevel = 1.0;
        EXPECT_EQ (run (t, silence), refNoise);
    }
}

TEST (TapeTransportHiss, BothChannelsHissAlikeAndResetRestartsTheNoise)
{
    auto left = makeTransport (2.0, 0.3, 0.03, 1.0);
    auto right = makeTransport (2.0, 0.3, 0.03, 1.0);
    const std::vector<double> silence (8192, 0.0);
    const auto a = run (left, silence);
    EXPECT_EQ (a, run (right, silence));

    // Noise level: about -65 dB of filtered noise at full hiss.
    const double level = testsig::rms (a, 1024);
    EXPECT_GT (level, 1e-5);
    EXPECT_LT (level, 1e-3);

    // A signal adds its modulated hiss; reset makes the transport repeat.
    const auto music = testsig::sine (8192, 440.0, kFs, 0.5);
    left.reset();
    const auto first = run (left, music);
    left.reset();
    EXPECT_EQ (first, run (left, music));
}
