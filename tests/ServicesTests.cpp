/*
 * Drives a plug-in processor through its public calls and checks two side services: MIDI
 * controller learning and level and spectrum analysis. A controller message inside processBlock
 * either captures the armed parameter or leaves a value pending, and the parameter moves only once
 * applyPendingControllerValues runs, so the tests always call the two in that order. Audio sent
 * through the same processBlock feeds peak meters and a frame buffer that is analysed when a frame
 * is full. The last tests use AnalysisFeed alone and compare it with a slow direct transform and
 * with itself across threads.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
// googletest builds a new fixture for each test, so no mapping, armed index or meter level carries
// over from one test to the next.
class Services : public ::testing::Test
{
protected:
    void runBlock (const juce::MidiBuffer& midi, int n = 64)
    {
        // The audio is silent because these callers look only at what the MIDI does.
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        // processBlock takes the MIDI buffer by non-const reference, so it gets a copy and the
        // caller's const buffer stays as it was.
        auto copy = midi;
        processor.processBlock (buffer, copy);
    }

    static juce::MidiBuffer controllers (std::initializer_list<std::array<int, 3>> messages)
    {
        juce::MidiBuffer midi;
        // Successive messages sit one sample apart, which fixes their order within the block: the
        // first in the list is handled first.
        int position = 0;
        for (const auto& m : messages)
            midi.addEvent (juce::MidiMessage::controllerEvent (m[0], m[1], m[2]), position++);
        return midi;
    }

    float normalised (const char* id) { return processor.apvts.getParameter (id)->getValue(); }

    // The block size announced here, 4096, is larger than the blocks these tests send (at most 512
    // samples).
    void SetUp() override { processor.prepareToPlay (48000.0, 4096); }

    OndevalMiniProcessor processor;
};

// Counts value notifications, so a test can tell one parameter change from many that end on the
// same value.
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}
    int changes = 0;
};
} // namespace

TEST_F (Services, CaptureMapsTheControllerAndLaterMessagesDriveIt)
{
    const float lumorBefore = normalised ("lumor");
    processor.armMidiLearn (7);

    // Channel 1, controller 7: the first message captures, the second in the same block drives.
    runBlock (controllers ({ { { 1, 7, 100 } }, { { 1, 7, 50 } } }));
    // Capturing disarms, so one arming takes one controller.
    EXPECT_EQ (processor.learnArmedIndex.load(), -1);
    EXPECT_TRUE (processor.midiMappingsChanged.load());
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (std::vector<std::pair<int, juce::String>> { { 7, "lumor" } }));
    // The second message has already been handled by the audio block, yet the parameter still has
    // its old value: it waits for the apply call below.
    EXPECT_FLOAT_EQ (normalised ("lumor"), lumorBefore);

    processor.applyPendingControllerValues();
    EXPECT_NEAR (normalised ("lumor"), 50.0f / 127.0f, 0.001f); // lumor snaps to steps of 0.001

    // Channel 16 drives the same mapping.
    runBlock (controllers ({ { { 16, 7, 127 } } }));
    processor.applyPendingControllerValues();
    EXPECT_FLOAT_EQ (normalised ("lumor"), 1.0f);

    // Arming another parameter moves the controller there.
    processor.armMidiLearn (6);
    runBlock (controllers ({ { { 3, 7, 0 } } }));
    // A controller has one cell in the map, so learning it again replaces "lumor" with "drive"
    // instead of adding an entry.
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (std::vector<std::pair<int, juce::String>> { { 7, "drive" } }));
}

TEST_F (Services, SeveralControllersOnOneParameterAndUnlearn)
{
    // Controller 2 is learned before 1, so the ascending order expected below can't come from the
    // order of learning.
    for (const int cc : { 2, 1 })
    {
        processor.armMidiLearn (28);
        runBlock (controllers ({ { { 1, cc, 10 } } }));
    }
    // Writing the cell directly makes a mapping without the learn step; index 6 is "drive".
    processor.ccToParamIndex[40].store (6);
    EXPECT_EQ (processor.getMidiMappingSnapshot(),
               (std::vector<std::pair<int, juce::String>> { { 1, "derez" }, { 2, "derez" }, { 40, "drive" } }));

    runBlock (controllers ({ { { 1, 2, 127 } } }));
    processor.applyPendingControllerValues();
    EXPECT_FLOAT_EQ (normalised ("derez"), 1.0f);
    runBlock (controllers ({ { { 1, 1, 0 } } }));
    processor.applyPendingControllerValues();
    EXPECT_FLOAT_EQ (normalised ("derez"), 0.0f);

    // Unlearning goes by parameter: both controllers on index 28 are cleared, while controller 40,
    // on another parameter, keeps its mapping.
    processor.unlearnMidi (28);
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (std::vector<std::pair<int, juce::String>> { { 40, "drive" } }));

    processor.armMidiLearn (5);
    processor.cancelMidiLearn();
    runBlock (controllers ({ { { 1, 9, 10 } } }));
    // -1 marks a controller without a mapping. After a cancel, a message must leave the cell that
    // way.
    EXPECT_EQ (processor.ccToParamIndex[9].load(), -1);
}

TEST_F (Services, OnlyControllerMessagesCapture)
{
    processor.armMidiLearn (7);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 1);
    midi.addEvent (juce::MidiMessage::programChange (1, 7), 2);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 7), 3);
    const juce::uint8 badController[] = { 0xB0, 200, 5 }; // not a valid data byte
    midi.addEvent (badController, 3, 4);
    runBlock (midi);

    // Still armed: messages that can't be mapped neither capture nor use up the arming, so the
    // next real controller message would still be learned.
    EXPECT_EQ (processor.learnArmedIndex.load(), 7);
    EXPECT_TRUE (processor.getMidiMappingSnapshot().empty());
    EXPECT_FALSE (processor.midiMappingsChanged.load());
}

TEST_F (Services, ControllerValuesReachEachKindOfParameter)
{
    processor.ccToParamIndex[10].store (ondeval::params::indexFromId ("gate"));
    processor.ccToParamIndex[11].store (ondeval::params::indexFromId ("filter_path"));
    processor.ccToParamIndex[12].store (ondeval::params::indexFromId ("char_order"));
    // Reads the value in the parameter's own units, not the 0 to 1 position that normalised()
    // returns.
    const auto raw = [this] (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); };

    struct Case { int cc, value; const char* id; float expected; };
    // The cases sit on both sides of rounding points. For the switch, 64 / 127 = 0.504 rounds to 1
    // and 63 / 127 = 0.496 to 0. For the six orders, 5 * 38 / 127 = 1.496 gives 1 and 5 * 39 / 127
    // = 1.535 gives 2.
    const Case cases[] = {
        { 10, 0, "gate", -81.0f }, { 10, 127, "gate", 0.0f },
        { 11, 64, "filter_path", 1.0f }, { 11, 63, "filter_path", 0.0f },
        { 12, 127, "char_order", 5.0f }, { 12, 38, "char_order", 1.0f }, { 12, 39, "char_order", 2.0f },
    };
    for (const auto& c : cases)
    {
        runBlock (controllers ({ { { 1, c.cc, c.value } } }));
        processor.applyPendingControllerValues();
        EXPECT_FLOAT_EQ (raw (c.id), c.expected) << c.id << " at " << c.value;
    }
}

TEST_F (Services, FiftyMessagesInOneTickMakeOneChange)
{
    processor.ccToParamIndex[21].store (7);
    ChangeCounter counter;
    auto* lumor = processor.apvts.getParameter ("lumor");
    lumor->addListener (&counter);

    juce::MidiBuffer midi;
    for (int i = 0; i < 50; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, i), i);
    runBlock (midi);
    processor.applyPendingControllerValues();
    // The second call finds nothing pending. If a value stayed pending after being applied, or
    // each message were queued, the count below could exceed one.
    processor.applyPendingControllerValues();

    EXPECT_EQ (counter.changes, 1);
    EXPECT_NEAR (lumor->getValue(), 49.0f / 127.0f, 0.001f);
    // The counter is a local and dies before the fixture's processor, so it has to be unregistered
    // or the parameter would keep a dangling pointer.
    lumor->removeListener (&counter);
}

//==============================================================================
TEST_F (Services, PeakMetersRiseAtOnceAndFallPerBlock)
{
    juce::AudioBuffer<float> one (2, 1);
    one.setSample (0, 0, 0.5f);
    one.setSample (1, 0, 0.0f);
    juce::MidiBuffer midi;
    processor.processBlock (one, midi);
    EXPECT_FLOAT_EQ (processor.inL.load(), 0.5f);
    EXPECT_FLOAT_EQ (processor.inR.load(), 0.0f);
    EXPECT_FLOAT_EQ (processor.inRms.load(), 0.25f);

    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    processor.processBlock (silence, midi);
    // The fall is a factor of 0.95 per block whatever its length: 64 silent samples take 0.5 to
    // 0.475, just as one sample would.
    EXPECT_FLOAT_EQ (processor.inL.load(), 0.5f * 0.95f);
    EXPECT_EQ (processor.analysisCounter.load(), 2);

    // A one-channel buffer reads the same channel as left and right.
    juce::AudioBuffer<float> mono (1, 16);
    mono.clear();
    mono.setSample (0, 3, -0.8f);
    processor.processBlock (mono, midi);
    // The peak uses the absolute value, so -0.8 reads as 0.8, and it replaces the held level at
    // once because it is higher.
    EXPECT_FLOAT_EQ (processor.inL.load(), 0.8f);
    EXPECT_FLOAT_EQ (processor.inR.load(), 0.8f);
    EXPECT_FLOAT_EQ (processor.outL.load(), 0.8f);
}

namespace
{
// Feeds whole blocks of 512, so a count that isn't a multiple is rounded up. The phase runs on
// across blocks through done + i, but starts at zero again on each call.
void feedSine (OndevalMiniProcessor& p, double fs, double freq, float amplitude, int samples)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int done = 0; done < samples; done += 512)
    {
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * M_PI * freq * (double) (done + i) / fs));
        p.processBlock (buffer, midi);
    }
}
} // namespace

TEST_F (Services, OneKilohertzFillsTheMidBandAndItsLogBand)
{
    // Four blocks of 512 make exactly one frame of 2048 samples, so one analysis has run when the
    // levels are read.
    feedSine (processor, 48000.0, 1000.0, 1.0f, 2048);
    EXPECT_FLOAT_EQ (processor.mid.load(), 1.0f);

    // The band whose edges enclose 1 kHz: exp(S b / 60 + ln 40) <= 1000 < exp(S (b + 1) / 60 + ln 40).
    const double span = std::log (24000.0) - std::log (40.0);
    // With these numbers 60 * ln (25) / ln (600) = 30.19, so band 30, which spans about 980 to
    // 1090 Hz.
    const int band = (int) std::floor (60.0 * (std::log (1000.0) - std::log (40.0)) / span);
    EXPECT_FLOAT_EQ (processor.spectrum[(size_t) band].load(), 1.0f);
    EXPECT_LT (processor.spectrum[59].load(), 0.5f);
}

TEST_F (Services, BandEdgesFollowTheSampleRate)
{
    // At 96 kHz the bin width is 46.875 Hz and the bass band ends below bin 6.
    for (const auto& [freq, bassWins] : { std::pair { 5 * 46.875, true }, std::pair { 7 * 46.875, false } })
    {
        // A new processor for each frequency keeps the first tone's levels out of the second
        // result.
        OndevalMiniProcessor p;
        p.apvts.getParameter ("lumor")->setValueNotifyingHost (0.0f);
        p.prepareToPlay (96000.0, 512);
        // Let the start-up transient pass, then read one clean frame.
        feedSine (p, 96000.0, freq, 0.01f, 2048 * 4);
        // The four frames before this end on a frame boundary, so the 2048 samples below fill
        // exactly one more. Clearing the levels first makes sure that what is compared comes from
        // that frame, not from a held earlier level.
        p.bass.store (0.0f);
        p.mid.store (0.0f);
        feedSine (p, 96000.0, freq, 0.01f, 2048);
        if (bassWins)
            EXPECT_GT (p.bass.load(), 5.0f * p.mid.load()) << freq;
        else
            EXPECT_GT (p.mid.load(), p.bass.load()) << freq;
    }
}

TEST_F (Services, PrepareInTheMiddleOfAFrameStartsAgain)
{
    // 1024 samples fill half a frame. If they survived the new prepare, the next transform would
    // join samples taken at two different rates.
    feedSine (processor, 48000.0, 440.0, 0.5f, 1024);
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
            // Taking k * i modulo n keeps the angle below one turn, where sine and cosine are most
            // exact: k = 1023 and i = 2047 give 2094081, which reduces to 1025.
            const double phase = 2.0 * M_PI * (double) ((long long) k * i % n) / (double) n;
            re += (double) frame[(size_t) i] * std::cos (phase);
            im -= (double) frame[(size_t) i] * std::sin (phase);
        }
        result[(size_t) k] = std::hypot (re, im);
    }
    return result;
}

// Returns the same frame for the same kind on every call, noise included, because the generator's
// seed depends only on the kind.
std::vector<float> testFrame (int kind)
{
    std::vector<float> frame ((size_t) ondeval::AnalysisFeed::kFrameSize);
    juce::Random random (1234 + kind);
    for (size_t i = 0; i < frame.size(); ++i)
    {
        const double t = (double) i;
        switch (kind)
        {
            case 0: frame[i] = (float) std::sin (2.0 * M_PI * 43.0 * t / 2048.0); break;       // on a bin centre
            case 1: frame[i] = 0.3f * (float) std::sin (2.0 * M_PI * 100.37 * t / 2048.0); break; // between bins
            case 2: frame[i] = random.nextFloat() * 2.0f - 1.0f; break;                        // white noise
            default: frame[i] = i == 17 ? 1.0f : 0.25f; break;                                 // impulse on DC
        }
    }
    return frame;
}
} // namespace

TEST (AnalysisFeed, MagnitudesMatchADirectTransform)
{
    // One feed serves all four signals, so anything left over from an earlier frame would show up
    // as an error in the next.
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
        // The tolerance scales with the largest bin: a peak of 1024 allows an error of about 0.001
        // in any bin.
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
                // Building a new feed in every round makes the threads overlap in construction as
                // well as in analysis, 100 times in all.
                ondeval::AnalysisFeed feed;
                const ondeval::FrameLevels levels = feed.analyse (frame.data(), 44100.0);
                // Comparing bytes instead of using a tolerance means even a difference in the last
                // bit counts as a mismatch.
                if (std::memcmp (&levels, &expected, sizeof levels) != 0)
                    mismatches.fetch_add (1);
            }
        });
    // Every thread must be joined before the count is read and before the locals they captured by
    // reference go away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (mismatches.load(), 0);
}
