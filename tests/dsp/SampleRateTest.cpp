/*
 * Sends two seconds of loud stereo material through drive, lumor, wow and derez in turn, in place,
 * at four host rates. The fixture owns one instance of each, and prepare must run before the first
 * processBlock. The output must stay free of invalid values, below a peak of 8 and clearly above
 * silence.
 */
#include "dsp/Derez.h"
#include "dsp/DriveEffect.h"
#include "dsp/LumorEffect.h"
#include "dsp/TapeWow.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ondeval;

namespace
{
// The three stages in their default order, at hot settings with every
// control moving, on loud programme material.
class StageChainAtRate : public ::testing::TestWithParam<double>
{
protected:
    static constexpr int kBlock = 512;

    // Lumor and derez also need the largest block length, which the test loop never exceeds.
    void prepare (double fs)
    {
        drive.prepare (fs);
        lumor.prepare (fs, kBlock);
        wow.prepare (fs);
        derez.prepare (fs, kBlock);
    }

    void processBlock (double* l, double* r, int n, double t0, double t1)
    {
        // Controls sweep from low to high over the run.
        drive.process (l, r, n, 0.6 + 0.4 * t0, 0.6 + 0.4 * t1);
        // The amount passes 0.8, where hiss sets in, at t = 0.6, so a run covers both states.
        lumor.setAmount (0.5 + 0.5 * t0, 0.5 + 0.5 * t1);
        lumor.setHiss (1.0, 1.0);
        lumor.setSaturation (t0, t1);
        lumor.process (l, r, n);
        wow.process (l, r, n, 0.5 + 0.5 * t1, 4.0 * t0, 4.0 * t0);
        derez.processStereo (l, r, n, static_cast<float> (t0), static_cast<float> (t1));
    }

    DriveEffect drive;
    LumorEffect lumor;
    TapeWow wow;
    Derez derez;
};
} // namespace

TEST_P (StageChainAtRate, OutputIsFiniteNormalAndBounded)
{
    const double fs = GetParam();
    prepare (fs);

    const int n = static_cast<int> (2.0 * fs);
    auto l = testsig::sine (n, 110.0, fs, 0.7);
    auto r = testsig::noise (n, 0.3);
    const auto extra = testsig::noise (n, 0.3, 999u);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] += extra[i];
        // The left sample already contains its extra noise here, so the sides are partly
        // correlated.
        r[i] += 0.6 * l[i];
    }

    for (int k = 0; k < n; k += kBlock)
    {
        const int len = std::min (kBlock, n - k);
        // Each block ends at the position where the next begins, so ramps join without a step and
        // the last one ends at 1.
        processBlock (l.data() + k, r.data() + k, len,
                      static_cast<double> (k) / n, static_cast<double> (k + len) / n);
    }

    EXPECT_TRUE (testsig::allNormalOrZero (l));
    EXPECT_TRUE (testsig::allNormalOrZero (r));
    EXPECT_LT (testsig::peak (l), 8.0);
    EXPECT_LT (testsig::peak (r), 8.0);
    EXPECT_GT (testsig::rms (l), 0.05);
    EXPECT_GT (testsig::rms (r), 0.05);
}

// GoogleTest allows no dot in a test name, so 44100.0 becomes "44100".
INSTANTIATE_TEST_SUITE_P (HostRates, StageChainAtRate,
                          ::testing::Values (44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const ::testing::TestParamInfo<double>& rate)
                          { return std::to_string (static_cast<int> (rate.param)); });
