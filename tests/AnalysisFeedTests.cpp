// The analysis feed and the meters: peak and RMS levels, the three bands and the log spectrum the
// editor shows, from the processor's blocks and from FFTW's transform on its own.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
using namespace lumor::test;

// Each test gets a new processor, prepared at 48 kHz for blocks of up to 4096 samples, so no meter
// value or half-filled frame carries over from one test to the next.
class Meters : public ::testing::Test
{
protected:
    void SetUp() override { processor.prepareToPlay (48000.0, 4096); }

    OndevalMiniProcessor processor;
};
} // namespace

TEST_F (Meters, PeakMetersRiseAtOnceAndFallPerBlock)
{
    juce::AudioBuffer<float> one (2, 1);
    one.setSample (0, 0, 0.5f);
    one.setSample (1, 0, 0.0f);
    process (processor, one);
    EXPECT_FLOAT_EQ (processor.inL.load(), 0.5f);
    EXPECT_FLOAT_EQ (processor.inR.load(), 0.0f);
    // The RMS meter is the mean of the two channels' levels: (0.5 + 0) / 2 = 0.25. One RMS over
    // both channels together would give about 0.354.
    EXPECT_FLOAT_EQ (processor.inRms.load(), 0.25f);

    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    process (processor, silence);
    // The fall is one factor of 0.95 for the whole 64-sample block, from 0.5 to 0.475, not one per
    // sample.
    EXPECT_FLOAT_EQ (processor.inL.load(), 0.5f * 0.95f);
    // The two calls brought 1 + 64 = 65 samples, far short of a 2048-sample frame, so the counter
    // has to advance with blocks and not with finished frames.
    EXPECT_EQ (processor.analysisCounter.load(), 2);

    // A one-channel buffer reads the same channel as left and right.
    juce::AudioBuffer<float> mono (1, 16);
    mono.clear();
    // The negative sample checks that the peak is taken from the absolute value.
    mono.setSample (0, 3, -0.8f);
    process (processor, mono);
    EXPECT_FLOAT_EQ (processor.inL.load(), 0.8f);
    EXPECT_FLOAT_EQ (processor.inR.load(), 0.8f);
    EXPECT_FLOAT_EQ (processor.outL.load(), 0.8f);
}

namespace
{
// Rounds the length up to whole 512-sample blocks, so 1000 samples become 1024. The phase runs on
// across the blocks of one call but starts from zero again at the next call.
void feedSine (OndevalMiniProcessor& p, double fs, double freq, float amplitude, int samples)
{
    juce::AudioBuffer<float> buffer (2, 512);
    runBlocks (p, buffer, (samples + 511) / 512, [&] (juce::AudioBuffer<float>& b, int block) {
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, amplitude * (float) std::sin (2.0 * M_PI * freq * (double) (block * 512 + i) / fs));
    });
}
} // namespace

TEST_F (Meters, OneKilohertzFillsTheMidBandAndItsLogBand)
{
    feedSine (processor, 48000.0, 1000.0, 1.0f, 2048);
    EXPECT_FLOAT_EQ (processor.mid.load(), 1.0f);

    // The band whose edges enclose 1 kHz: exp(S b / 60 + ln 40) <= 1000 < exp(S (b + 1) / 60 + ln 40).
    const double span = std::log (24000.0) - std::log (40.0);
    // With these numbers 60 * ln(25) / ln(600) is about 30.2, so band 30 is read. Band 59, checked
    // below, covers roughly 21.6 to 24 kHz, far from the tone.
    const int band = (int) std::floor (60.0 * (std::log (1000.0) - std::log (40.0)) / span);
    EXPECT_FLOAT_EQ (processor.spectrum[(size_t) band].load(), 1.0f);
    EXPECT_LT (processor.spectrum[59].load(), 0.5f);
}

TEST_F (Meters, BandEdgesFollowTheSampleRate)
{
    // At 96 kHz the bin width is 46.875 Hz and the bass band ends below bin 6.
    for (const auto& [freq, bassWins] : { std::pair { 5 * 46.875, true }, std::pair { 7 * 46.875, false } })
    {
        OndevalMiniProcessor p;
        setNormalised (p, "lumor", 0.0f);
        p.prepareToPlay (96000.0, 512);
        // Let the start-up transient pass, then read one clean frame.
        feedSine (p, 96000.0, freq, 0.01f, 2048 * 4);
        // The first call fed 8192 samples, exactly four frames, so the next 2048 fill one frame
        // with nothing left over from before. Both tones complete whole cycles in a frame, so
        // restarting the phase makes no jump. Clearing the meters keeps the transient's levels out
        // of the comparison.
        p.bass.store (0.0f);
        p.mid.store (0.0f);
        feedSine (p, 96000.0, freq, 0.01f, 2048);
        if (bassWins)
            EXPECT_GT (p.bass.load(), 5.0f * p.mid.load()) << freq;
        else
            EXPECT_GT (p.mid.load(), p.bass.load()) << freq;
    }
}

TEST_F (Meters, PrepareInTheMiddleOfAFrameStartsAgain)
{
    feedSine (processor, 48000.0, 440.0, 0.5f, 1024);
    // 1024 samples leave the frame half full. Unless prepareToPlay empties it, the next frame
    // would join samples taken at 48 kHz to samples taken at 96 kHz and be read with the wrong bin
    // width.
    EXPECT_EQ (processor.fifoIndex, 1024);
    processor.prepareToPlay (96000.0, 512);
    EXPECT_EQ (processor.fifoIndex, 0);
    EXPECT_EQ (processor.analysisSampleRate, 96000.0);
}

namespace
{
// Magnitudes of bins 0..1023 of the unnormalised transform, in double precision.
std::vector<double> referenceMagnitudes (const std::vector<float>& frame)
{
    const int n = ondeval::AnalysisFeed::kFrameSize;
    std::vector<double> result ((size_t) ondeval::AnalysisFeed::kNumBins);
    for (int k = 0; k < ondeval::AnalysisFeed::kNumBins; ++k)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // Whole turns are dropped in integers, before the conversion to double, so the angle
            // stays below 2 pi and loses no precision at high bins. For k = 1023 and i = 2047 the
            // product 2094081 becomes 1025.
            const double phase = 2.0 * M_PI * (double) ((long long) k * i % n) / (double) n;
            re += (double) frame[(size_t) i] * std::cos (phase);
            im -= (double) frame[(size_t) i] * std::sin (phase);
        }
        result[(size_t) k] = std::hypot (re, im);
    }
    return result;
}

std::vector<float> testFrame (int kind)
{
    std::vector<float> frame ((size_t) ondeval::AnalysisFeed::kFrameSize);
    // The seed depends only on the kind, so repeated calls return the same frame.
    juce::Random random (1234 + kind);
    for (size_t i = 0; i < frame.size(); ++i)
    {
        const double t = (double) i;
        switch (kind)
        {
            case 0: frame[i] = (float) std::sin (2.0 * M_PI * 43.0 * t / 2048.0); break;       // on a bin centre
            case 1: frame[i] = 0.3f * (float) std::sin (2.0 * M_PI * 100.37 * t / 2048.0); break; // between bins
            case 2: frame[i] = random.nextFloat() * 2.0f - 1.0f; break;                        // white noise
            // Bin 0 gets 2047 * 0.25 + 1 = 512.75 and every other bin 0.75, which sets small
            // magnitudes beside a large one.
            default: frame[i] = i == 17 ? 1.0f : 0.25f; break;                                 // impulse on DC
        }
    }
    return frame;
}
} // namespace

TEST (AnalysisFeed, MagnitudesMatchADirectTransform)
{
    // One feed analyses all four signals in turn, so anything left over from an earlier frame
    // would show up as an error.
    ondeval::AnalysisFeed feed;
    for (int kind = 0; kind < 4; ++kind)
    {
        const auto frame = testFrame (kind);
        const auto reference = referenceMagnitudes (frame);
        (void) feed.analyse (frame.data(), 48000.0);

        const double peak = *std::max_element (reference.begin(), reference.end());
        double worst = 0.0;
        for (int k = 0; k < ondeval::AnalysisFeed::kNumBins; ++k)
            worst = std::max (worst, std::abs ((double) feed.magnitude (k) - reference[(size_t) k]));
        // The limit scales with the largest bin: for the sine on a bin centre, with its peak of
        // 1024, it is about 0.001.
        EXPECT_LT (worst, 1e-6 * peak) << "signal " << kind;
    }

    // Unnormalised: a full-scale sine on a bin centre gives half the frame length in its bin.
    (void) feed.analyse (testFrame (0).data(), 48000.0);
    EXPECT_NEAR (feed.magnitude (43), 1024.0f, 1e-2f);
}

TEST (AnalysisFeed, FeedsPlannedOnSeveralThreadsAtOnceAgree)
{
    const auto frame = testFrame (2);
    ondeval::AnalysisFeed single;
    const ondeval::FrameLevels expected = single.analyse (frame.data(), 44100.0);

    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> mismatches { 0 };
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back ([&] {
            for (int round = 0; round < 25; ++round)
            {
                // Building the feed inside the loop makes construction in one thread overlap
                // construction and analysis in the others. FFTW lets threads execute plans at the
                // same time, but its planner needs a lock around it.
                ondeval::AnalysisFeed feed;
                const ondeval::FrameLevels levels = feed.analyse (frame.data(), 44100.0);
                // Compares bytes, not values within a tolerance, so even a difference in the last
                // bit counts as a mismatch.
                if (std::memcmp (&levels, &expected, sizeof levels) != 0)
                    mismatches.fetch_add (1);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (mismatches.load(), 0);
}
