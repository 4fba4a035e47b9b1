/*
 * Drives the processor as a host would, through layouts, prepare, blocks, release and bypass, and
 * checks both the audio and the engine's internal state. Most tests share a fixture with an
 * unprepared processor, so each one sets its layout first, then prepares, then sets parameters and
 * runs blocks. The small helpers build layouts and signals, measure ramps and compare buffers bit
 * for bit. The bypass test stands apart: it runs two processors side by side on one signal, one
 * toggled and one never bypassed.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using namespace lumor::test;
using Set = juce::AudioChannelSet;

juce::AudioProcessor::BusesLayout layout (Set in, Set out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

// Steps a smoother takes to reach a new target: its ramp length.
int rampLength (OndevalEngine::Smoother s)
{
    // The smoother comes in by value, so the engine's own one is not disturbed. Moving the target
    // by 0.5 makes sure it differs from the present one, as an unchanged target would start no
    // ramp.
    s.setTargetValue (s.getTargetValue() + 0.5f);
    int steps = 0;
    // The cap turns a ramp that never ends into a failed comparison instead of a hung test.
    while (s.isSmoothing() && steps < 1000000)
    {
        s.skip (1);
        ++steps;
    }
    return steps;
}

void fillSine (juce::AudioBuffer<float>& buffer, float amplitude)
{
    // The second channel runs 7 samples ahead, so the sides differ and a swapped or copied channel
    // shows. The phase restarts at each call.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * std::sin (0.05f * (float) (i + 7 * ch)));
}

// Compares bytes, not numbers, so 0.0 and -0.0 count as different. The size is taken from a; b
// must be at least as large.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

class Processor : public ::testing::Test
{
protected:
    OndevalMiniProcessor processor;
};
} // namespace

TEST_F (Processor, HostContract)
{
    EXPECT_EQ (processor.getName(), "THE LUMOR");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());

    // Fatal, because the bus lookups below dereference what they get.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), Set::stereo());
}

TEST_F (Processor, AcceptsStereoAndMonoToStereoOnly)
{
    struct Case { Set in, out; bool accepted; };
    // The discrete pair has two channels but is not the stereo set, so it shows that the layout is
    // judged by channel type and not by count alone.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::mono(), Set::mono(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::stereo(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::discreteChannels (2), Set::stereo(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (processor.isBusesLayoutSupported (layout (c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    EXPECT_TRUE (processor.setBusesLayout (layout (Set::mono(), Set::stereo())));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
}

TEST_F (Processor, ValuesAfterConstructionAndPrepare)
{
    const auto& e = processor.engine;
    EXPECT_FALSE (processor.autoGainEnabled.load());
    EXPECT_EQ (e.sampleRate, 44100.0);
    EXPECT_EQ (e.maxBlockSize, 512);
    EXPECT_TRUE (e.firstBlock);
    EXPECT_EQ (e.orderFade, 1.0);
    // The order fade adds this step per sample until it reaches 1, so it lasts 25 ms: 1102.5
    // samples at 44100 Hz, and 1200 once prepared at 48000.
    EXPECT_DOUBLE_EQ (e.orderFadeStep, 1.0 / (0.025 * 44100.0));
    EXPECT_FALSE (e.isPrepared());
    EXPECT_EQ (processor.analysisSampleRate, 44100.0);
    EXPECT_EQ (processor.learnArmedIndex.load(), -1);
    for (const auto& cell : processor.ccToParamIndex)
        EXPECT_EQ (cell.load(), -1);
    // NaN means nothing is pending, which leaves all real numbers free as values. It needs isnan,
    // since NaN does not compare equal even to itself.
    for (const auto& cell : processor.pendingCcValues)
        EXPECT_TRUE (std::isnan (cell.load()));
    for (auto* p : processor.orderedParams)
        EXPECT_NE (p, nullptr);

    processor.prepareToPlay (48000.0, 512);

    EXPECT_EQ (e.sampleRate, 48000.0);
    EXPECT_EQ (e.maxBlockSize, 512);
    EXPECT_TRUE (e.isPrepared());
    EXPECT_DOUBLE_EQ (e.orderFadeStep, 1.0 / 1200.0);
    EXPECT_EQ (processor.analysisSampleRate, 48000.0);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // At 48000 Hz these counts are times: 240 samples are 5 ms, 960 are 20 ms and the makeup
    // gain's 4800 are 100 ms.
    for (const auto* s : { &e.inputGainSmoothed, &e.outputGainSmoothed, &e.driveSmoothed, &e.lumorSmoothed, &e.derezSmoothed })
        EXPECT_EQ (rampLength (*s), 240);
    for (const auto* s : { &e.hissSmoothed, &e.saturationSmoothed, &e.wowRateSmoothed, &e.wowRndSmoothed })
        EXPECT_EQ (rampLength (*s), 960);
    EXPECT_EQ (rampLength (e.lumorMakeupGain), 4800);

    struct Start { const OndevalEngine::Smoother* smoother; float value; };
    // After prepare the smoothers already rest on their parameters' defaults, so the first block
    // does not glide up from zero. The makeup gain follows no parameter here and starts at unity.
    for (const auto& s : { Start { &e.inputGainSmoothed, 0.909f }, Start { &e.outputGainSmoothed, 0.909f },
                           Start { &e.driveSmoothed, 0.2f }, Start { &e.lumorSmoothed, 0.701f },
                           Start { &e.derezSmoothed, 0.0f }, Start { &e.hissSmoothed, 1.0f },
                           Start { &e.saturationSmoothed, 1.0f }, Start { &e.wowRateSmoothed, 0.028f },
                           Start { &e.wowRndSmoothed, 0.02f }, Start { &e.lumorMakeupGain, 1.0f } })
    {
        EXPECT_EQ (s.smoother->getCurrentValue(), s.value);
        EXPECT_FALSE (s.smoother->isSmoothing());
    }

    // One-pole coefficients: exp(-1 / n) shrinks a difference to 1/e in n samples. 48 samples are
    // 1 ms for the attack, 2400 are 50 ms for the release.
    EXPECT_DOUBLE_EQ (e.limiterEnvAttack, std::exp (-1.0 / 48.0));
    EXPECT_DOUBLE_EQ (e.limiterEnvRelease, std::exp (-1.0 / 2400.0));
    EXPECT_EQ (e.limiterGainAttack, e.limiterEnvAttack);
    EXPECT_EQ (e.limiterGainRelease, e.limiterEnvRelease);
    EXPECT_EQ (e.limiterGain, 1.0);
    EXPECT_EQ (e.limiterEnvelope, 0.0);
}

TEST_F (Processor, BlockBeforePrepareIsLeftAlone)
{
    juce::AudioBuffer<float> buffer (2, 256), original (2, 256);
    fillSine (buffer, 0.5f);
    // Processing works in place, so the input has to be copied beforehand to have something to
    // compare with.
    original.makeCopyOf (buffer);
    process (processor, buffer);
    EXPECT_TRUE (identical (buffer, original));
}

TEST_F (Processor, SecondPrepareResizesWorkBuffers)
{
    // The first prepare is deliberately smaller: work buffers still sized for 64 samples would not
    // fit the 1024-sample blocks that follow.
    processor.prepareToPlay (48000.0, 64);
    processor.prepareToPlay (44100.0, 1024);
    setValue (processor, "output_gain", 0.5f); // -27 dB once the ramp has run

    juce::AudioBuffer<float> buffer (2, 1024), original (2, 1024);
    runBlocks (processor, buffer, 3, [&] (juce::AudioBuffer<float>& b, int) {
        fillSine (b, 0.5f);
        original.makeCopyOf (b);
    });
    // A full 1024-sample block is processed: far quieter than what went in.
    EXPECT_LT (buffer.getMagnitude (0, 0, 1024), 0.1f * original.getMagnitude (0, 0, 1024));

    // One sample more than announced is processed too, the last one in a piece of its own.
    juce::AudioBuffer<float> oversized (2, 1025), oversizedCopy (2, 1025);
    fillSine (oversized, 0.5f);
    oversizedCopy.makeCopyOf (oversized);
    process (processor, oversized);
    EXPECT_LT (oversized.getMagnitude (0, 0, 1025), 0.1f * oversizedCopy.getMagnitude (0, 0, 1025));
}

TEST_F (Processor, TimerAppliesPendingControllerValues)
{
    auto* lumor = processor.apvts.getParameter ("lumor");
    auto* drive = processor.apvts.getParameter ("drive");
    const float driveBefore = drive->getValue();

    // Cell 7 belongs to lumor, by its place in the parameter order, and holds a normalised value.
    // The method is called directly, so the test need not wait for a timer.
    processor.pendingCcValues[7].store (1.5f); // clamped to the top of the range
    processor.applyPendingControllerValues();
    EXPECT_FLOAT_EQ (lumor->getValue(), 1.0f);
    // Applying a value must also empty its cell, or the next pass would set the parameter again
    // over later changes.
    EXPECT_TRUE (std::isnan (processor.pendingCcValues[7].load()));

    processor.pendingCcValues[7].store (-0.25f);
    processor.applyPendingControllerValues();
    EXPECT_FLOAT_EQ (lumor->getValue(), 0.0f);

    // NaN cells (nothing pending) leave their parameters alone.
    processor.applyPendingControllerValues();
    EXPECT_FLOAT_EQ (lumor->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (drive->getValue(), driveBefore);
}

TEST_F (Processor, MonoInputFeedsBothChannels)
{
    // The layout has to be in place before prepare, which sets the engine up for it.
    ASSERT_TRUE (processor.setBusesLayout (layout (Set::mono(), Set::stereo())));
    processor.prepareToPlay (48000.0, 256);
    setValue (processor, "lumor", 0.0f); // the tape circuit colours the two sides differently

    juce::AudioBuffer<float> buffer (2, 256);
    // The right side is cleared, so whatever comes out there must have come from the left. Lumor's
    // 240-sample ramp to zero fits into the first of the four 256-sample blocks; the last one is
    // compared.
    runBlocks (processor, buffer, 4, [] (juce::AudioBuffer<float>& b, int) {
        fillSine (b, 0.3f);
        b.clear (1, 0, 256);
    });
    EXPECT_EQ (processor.inL.load(), processor.inR.load());

    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << i;
    // Two silent channels would also be equal, so the output must be audible too.
    EXPECT_GT (buffer.getMagnitude (1, 0, 256), 0.1f);
}

TEST_F (Processor, ReleaseResourcesTakesTheRequestedOrderAtOnce)
{
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    fillSine (buffer, 0.3f);
    process (processor, buffer);
    EXPECT_EQ (processor.engine.activeOrder, 0);

    // The first block settled on order 0, so this is a real change. Without the release it would
    // fade: 512 samples at 1/1200 each reach only about 0.43, so an orderFade of 1.0 after the
    // next block shows that order 3 was taken outright.
    setValue (processor, "char_order", 3.0f);
    processor.releaseResources();
    EXPECT_TRUE (processor.engine.firstBlock);
    EXPECT_EQ (processor.engine.orderFade, 1.0);

    process (processor, buffer);
    EXPECT_EQ (processor.engine.activeOrder, 3);
    EXPECT_EQ (processor.engine.orderFade, 1.0);
}

// The host's bypass, as JUCE's wrappers drive it: processBlockBypassed while bypassed. A sine
// through Drive at full runs through three spans, driven, bypassed and driven again, in blocks
// that straddle the toggles at odd places, with a mono input too and blocks longer than the
// prepared size. Across each toggle no step may be larger than the signal's own largest step;
// fully bypassed, the output is the input bit for bit; and since the chain keeps running while
// bypassed, once the fade back is over the output is exactly that of a chain never bypassed.
TEST (Bypass, FadesBothWaysIsTheInputWhenBypassedAndComesBackWhereTheChainIs)
{
    struct Case
    {
        const char* name;
        bool monoInput;
        int blockSize, preparedSize;
    };
    // A toggle takes effect at the first block starting at or after its mark: with 256 samples
    // that is 59 * 256 = 15104 for the mark at 15000, with 37 it is 15022. The last case makes the
    // processor split each block, as 1000 exceeds the prepared 128.
    for (const auto& c : { Case { "stereo, 256", false, 256, 256 }, Case { "stereo, 37", false, 37, 512 },
                           Case { "mono in, 512", true, 512, 512 }, Case { "blocks past the prepared size", false, 1000, 128 } })
    {
        SCOPED_TRACE (c.name);
        // Both get the same settings and input, so after a toggle a difference can only come from
        // the bypass.
        OndevalMiniProcessor bypassed, reference;
        for (auto* p : { &bypassed, &reference })
        {
            if (c.monoInput)
                ASSERT_TRUE (p->setBusesLayout (layout (Set::mono(), Set::stereo())));
            p->prepareToPlay (48000.0, c.preparedSize);
            setValue (*p, "drive", 1.0f);
        }

        const int total = 48000, bypassFrom = 15000, bypassTo = 30000;
        const int fade = (int) std::ceil (OndevalMiniProcessor::kBypassFadeSeconds * 48000.0);
        juce::AudioBuffer<float> a (2, c.blockSize), b (2, c.blockSize), in (2, c.blockSize);
        juce::MidiBuffer midi;
        // These live outside the block loop, so the step from one block's last sample to the next
        // block's first is measured too.
        float previous = 0.0f, ownStep = 0.0f, toggleStep = 0.0f;
        int bypassedMismatches = 0, afterMismatches = 0;

        for (int start = 0; start < total; start += c.blockSize)
        {
            for (int i = 0; i < c.blockSize; ++i)
            {
                // The phase comes from the absolute position, so the sine runs on across blocks;
                // restarting it would add steps of its own.
                const float x = 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) (start + i) / 48000.0f);
                in.setSample (0, i, x);
                // For a mono input the right channel is only output space, so it starts silent and
                // must be filled by the processor.
                in.setSample (1, i, c.monoInput ? 0.0f : x);
            }
            a.makeCopyOf (in);
            b.makeCopyOf (in);
            const bool isBypassed = start >= bypassFrom && start < bypassTo;
            if (isBypassed)
                bypassed.processBlockBypassed (a, midi);
            else
                bypassed.processBlock (a, midi);
            reference.processBlock (b, midi);

            for (int i = 0; i < c.blockSize; ++i)
            {
                const int t = start + i;
                const float y = a.getSample (0, i);
                const float step = std::abs (y - previous);
                previous = y;
                // The window opens a block early and closes a block after the fade, because the
                // toggle may come up to a block late. With 256 samples it ends at 15256 + fade,
                // past the actual end at 15104 + fade.
                const bool nearToggle = (t >= bypassFrom - c.blockSize && t < bypassFrom + fade + c.blockSize)
                                        || (t >= bypassTo - c.blockSize && t < bypassTo + fade + c.blockSize);
                // The first 2000 samples are left out: the drive ramp after prepare could raise
                // ownStep and so loosen the limit for the toggles.
                if (t >= 2000)
                    (nearToggle ? toggleStep : ownStep) = std::max (nearToggle ? toggleStep : ownStep, step);
                for (int ch = 0; ch < 2; ++ch)
                {
                    // Starts once the latest possible fade is over. With a mono input both outputs
                    // are compared with the left input, as the right one holds zeros.
                    if (isBypassed && t >= bypassFrom + c.blockSize + fade && a.getSample (ch, i) != in.getSample (ch == 1 && c.monoInput ? 0 : ch, i))
                        ++bypassedMismatches;
                    // Exact equality works only if the bypassed chain kept taking in the same
                    // samples; filters or envelopes paused meanwhile would come back in another
                    // state.
                    if (t >= bypassTo + c.blockSize + fade && a.getSample (ch, i) != b.getSample (ch, i))
                        ++afterMismatches;
                }
            }
        }

        // Guards the next check: a silent output would have no steps at all and pass it trivially.
        EXPECT_GT (ownStep, 0.0f);
        EXPECT_LE (toggleStep, ownStep);
        EXPECT_EQ (bypassedMismatches, 0);
        EXPECT_EQ (afterMismatches, 0);
    }
}
