#include "dsp/DriveEffect.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

using ondeval::DriveEffect;

namespace
{
using testsig::Stereo;
constexpr double kFs = 48000.0;

Stereo runDrive (DriveEffect& fx, std::vector<double> in, double start, double end)
{
    Stereo s { in, in };
    fx.process (s.l.data(), s.r.data(), static_cast<int> (in.size()), start, end);
    return s;
}
} // namespace

TEST (DriveTrim, InterpolatesTheTable)
{
    struct Case { double drive, trim; };
    const Case cases[] = {
        { 0.0, 1.0257 },
        { 0.5, 1.2417 },
        { 0.525, (1.2417 + 1.3107) / 2.0 },
        { 0.95, 2.3796 },
        { 1.0, 2.5734 },
        { -0.3, 1.0257 },   // below range uses the first entry
        { 1.7, 2.5734 },    // above range uses the last entry
    };
    for (const auto& c : cases)
        EXPECT_NEAR (DriveEffect::satTrimForAmount (c.drive), c.trim, 1e-12) << "drive " << c.drive;
}

TEST (DriveLevel, SmallSignalGainIsTheTrimAndTheToneDarkens)
{
    // A quiet tone stays in the linear part of the curve, so its level is set
    // by the trim; the lowpass falls from 20 kHz to 6 kHz with the drive.
    struct Case { double drive, lowGain, lowTol, highRatioMin, highRatioMax; };
    const Case cases[] = {
        { 0.0, 1.0257, 0.01, 0.88, 1.0 },
        { 0.5, 1.2417, 0.015, 0.6, 0.9 },
        { 1.0, 2.5734, 0.03, 0.35, 0.6 },
    };
    const int n = 24000;
    for (const auto& c : cases)
    {
        DriveEffect lo, hi;
        lo.prepare (kFs);
        hi.prepare (kFs);
        const auto a = runDrive (lo, testsig::sine (n, 1000.0, kFs, 0.001), c.drive, c.drive);
        const auto b = runDrive (hi, testsig::sine (n, 12000.0, kFs, 0.001), c.drive, c.drive);
        const double g1k = testsig::toneAmplitude (a.l, 1000.0, kFs, 4800) / 0.001;
        const double g12k = testsig::toneAmplitude (b.l, 12000.0, kFs, 4800) / 0.001;
        EXPECT_NEAR (g1k, c.lowGain, c.lowGain * c.lowTol) << "drive " << c.drive;
        EXPECT_GT (g12k / g1k, c.highRatioMin) << "drive " << c.drive;
        EXPECT_LT (g12k / g1k, c.highRatioMax) << "drive " << c.drive;
        EXPECT_EQ (a.l, a.r);
    }
}

TEST (DriveAsymmetry, NegativeHalfClipsHarder)
{
    // First output sample of a fresh stage for +A and -A. This holds where the
    // harder negative curve outweighs the even-order term: not for tiny inputs
    // and not above drive 0.9.
    for (double drive : { 0.2, 0.5, 0.8 })
        for (double amp : { 0.25, 0.5, 1.0 })
        {
            DriveEffect pos, neg;
            pos.prepare (kFs);
            neg.prepare (kFs);
            std::vector<double> p (8, 0.0), q (8, 0.0);
            p[0] = amp;
            q[0] = -amp;
            const auto yp = runDrive (pos, p, drive, drive);
            const auto yn = runDrive (neg, q, drive, drive);
            EXPECT_GT (yp.l[0], 0.0);
            EXPECT_LT (yn.l[0], 0.0);
            EXPECT_LT (std::abs (yn.l[0]), std::abs (yp.l[0])) << "drive " << drive << " amp " << amp;
        }
}

TEST (DriveDc, ConstantAndSelfMadeOffsetAreRemoved)
{
    for (double drive : { 0.0, 0.5, 1.0 })
    {
        DriveEffect fx;
        fx.prepare (kFs);
        const auto dc = runDrive (fx, std::vector<double> (24000, 0.3), drive, drive);
        EXPECT_LT (std::abs (dc.l.back()), 1e-9) << "drive " << drive;

        // A hot sine through the asymmetric curve makes its own offset.
        fx.reset();
        const auto s = runDrive (fx, testsig::sine (48000, 1000.0, kFs, 0.8), drive, drive);
        EXPECT_LT (std::abs (testsig::mean (s.l, 24000)), 1e-4 * testsig::rms (s.l, 24000)) << "drive " << drive;
    }
}

TEST (DriveRamp, CoefficientsStepOncePer32Samples)
{
    // A 0 -> 1 ramp over 96 samples must sound exactly like three 32-sample
    // blocks at the drive of each chunk's first sample: 0, 1/3 and 2/3.
    const auto in = testsig::sine (96, 700.0, kFs, 0.6);

    DriveEffect ramped;
    ramped.prepare (kFs);
    const auto got = runDrive (ramped, in, 0.0, 1.0);

    DriveEffect stepped;
    stepped.prepare (kFs);
    for (int chunk = 0; chunk < 3; ++chunk)
    {
        const double x = static_cast<double> (chunk * 32) / 96.0;
        std::vector<double> part (in.begin() + chunk * 32, in.begin() + (chunk + 1) * 32);
        const auto want = runDrive (stepped, part, x, x);
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ (got.l[static_cast<size_t> (chunk * 32 + i)], want.l[static_cast<size_t> (i)]) << "sample " << chunk * 32 + i;
    }

    // Values outside 0..1 are clamped before the ramp.
    DriveEffect clampedA, clampedB;
    clampedA.prepare (kFs);
    clampedB.prepare (kFs);
    EXPECT_EQ (runDrive (clampedA, in, -0.5, 1.5).l, runDrive (clampedB, in, 0.0, 1.0).l);
}

TEST (DriveState, ResetAndFreshInstancesRepeatBitForBit)
{
    const auto in = testsig::noise (5000, 0.7);
    DriveEffect a, b;
    a.prepare (kFs);
    b.prepare (kFs);
    const auto first = runDrive (a, in, 0.1, 0.9);
    EXPECT_EQ (first.l, runDrive (b, in, 0.1, 0.9).l);
    a.reset();
    EXPECT_EQ (first.l, runDrive (a, in, 0.1, 0.9).l);
}
