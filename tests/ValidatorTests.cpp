// What plug-in validators and strict hosts do to a plug-in: random values on every parameter
// before a state round trip, automation from the message thread during small blocks, block
// sizes that change from call to call, and extreme automation while every sample is checked.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
using Processor = OndevalMiniProcessor;

// Music-like input whose character changes every eighth of a second: tones, silence, the same
// tones far below the smallest normal float, and loud bursts well over full scale.
struct Input
{
    explicit Input (double fs, bool varied = true) : rate (fs), changes (varied) {}

    float next (int channel)
    {
        const double t = (double) index / rate;
        double x = 0.4 * std::sin (2.0 * M_PI * (channel == 0 ? 220.0 : 331.0) * t) + 0.2 * std::sin (2.0 * M_PI * 3150.0 * t);
        switch (changes ? (int) (t * 8.0) % 4 : 0)
        {
            case 1: x = 0.0; break;
            case 2: x *= 1.0e-39; break;
            case 3: x *= 4.0; break;
            default: break;
        }
        if (channel == 1)
            ++index;
        return (float) x;
    }

    void fill (juce::AudioBuffer<float>& buffer, int n)
    {
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, next (ch));
    }

    double rate;
    bool changes;
    std::int64_t index = 0;
};

// Finite, never subnormal, and no larger than the limiter's worst overshoot could make it.
::testing::AssertionResult soundOutput (const juce::AudioBuffer<float>& buffer, int n)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const float x = buffer.getSample (ch, i);
            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL || std::abs (x) > 32.0f)
                return ::testing::AssertionFailure() << "sample " << i << " of channel " << ch << " is " << x;
        }
    return ::testing::AssertionSuccess();
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int n)
{
    for (int ch = 0; ch < 2; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) n) != 0)
            return false;
    return true;
}

// A normalised value that is often one of the two ends of the range.
float randomNormalised (juce::Random& random)
{
    const int pick = random.nextInt (6);
    return pick == 0 ? 0.0f : (pick == 1 ? 1.0f : random.nextFloat());
}

void randomiseAll (Processor& p, juce::Random& random)
{
    for (auto* param : p.orderedParams)
        param->setValueNotifyingHost (random.nextFloat());
}

// Each parameter's value in its own units. (A flag keeps whatever normalised value it was
// given, say 0.7 for "on", so its normalised value is not compared.)
std::vector<float> valuesOf (Processor& p)
{
    std::vector<float> values;
    for (auto* param : p.orderedParams)
        values.push_back (param->convertFrom0to1 (param->getValue()));
    return values;
}

juce::MemoryBlock save (Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (Processor& p, const juce::MemoryBlock& state)
{
    p.setStateInformation (state.getData(), (int) state.getSize());
}

void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

//==============================================================================
TEST (Validator, RandomValuesOnEveryParameterSurviveStateRoundTrips)
{
    for (const juce::int64 seed : { 1, 2, 3, 4, 5, 6, 7, 8 })
    {
        SCOPED_TRACE ("seed " + juce::String (seed));
        juce::Random random (seed);
        Processor source, fresh;
        randomiseAll (source, random);
        const auto expected = valuesOf (source);
        const auto state = save (source);

        // Into another instance, and back into the first after it has moved elsewhere.
        randomiseAll (fresh, random);
        restore (fresh, state);
        randomiseAll (source, random);
        restore (source, state);

        for (auto* p : { &fresh, &source })
        {
            const auto restored = valuesOf (*p);
            for (size_t i = 0; i < restored.size(); ++i)
                EXPECT_EQ (restored[i], expected[i]) << ondeval::params::kOrderedIds[i];
            EXPECT_EQ (save (*p), state);
        }
    }
}

TEST (Validator, AutomationFromTheMessageThreadWhileThirtyTwoSampleBlocksRun)
{
    Processor p;
    p.prepareToPlay (48000.0, 32);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> outputSound { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 32);
        juce::MidiBuffer midi;
        Input input (48000.0, false);
        while (! stop.load())
        {
            input.fill (buffer, 32);
            p.processBlock (buffer, midi);
            if (! soundOutput (buffer, 32))
                outputSound = false;
            blocks.fetch_add (1);
        }
    });

    // The host's message thread: gestures and values on all thirty parameters, state saves, and
    // its timers (the parameter tree's and the processor's) in between.
    juce::Random random (11);
    juce::MemoryBlock state;
    for (int round = 0; round < 300; ++round)
    {
        for (auto* param : p.orderedParams)
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost (randomNormalised (random));
            param->endChangeGesture();
        }
        if (round % 25 == 0)
            p.getStateInformation (state);
        pumpMessages (1);
    }

    // The audio thread takes the last values within a few blocks.
    const int blocksBefore = blocks.load();
    while (blocks.load() < blocksBefore + 8)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_TRUE (outputSound.load());
    EXPECT_GT (blocks.load(), 300);

    const auto raw = [&p] (const char* id) { return p.apvts.getRawParameterValue (id)->load(); };
    const auto& s = p.engine.snapshot;
    EXPECT_EQ (s.drive, raw ("drive"));
    EXPECT_EQ (s.lumor, raw ("lumor"));
    EXPECT_EQ (s.derez, raw ("derez"));
    EXPECT_EQ (s.inputGain, raw ("input_gain"));
    EXPECT_EQ (s.outputGain, raw ("output_gain"));
    EXPECT_EQ (s.hiss, raw ("hiss"));
    EXPECT_EQ (s.saturation, raw ("saturation"));
    EXPECT_EQ (s.wowRate, raw ("wow_rate"));
    EXPECT_EQ (s.wowRnd, raw ("wow_rnd"));
    EXPECT_EQ ((float) s.order, raw ("char_order"));
}

// Hosts vary the block size from call to call (loop points, automation splits, pre-roll), up
// to the size they announced. The chain must sound the same whatever the split, and a block
// larger than announced must pass through untouched without disturbing what follows.
TEST (Validator, BlockSizesThatChangeFromCallToCall)
{
    struct Setting { float drive, lumor, derez; double allowedDifferenceDb; };
    const Setting settings[] = {
        // Without the Lumor stage's level match every sample is the same, bit for bit.
        { 0.0f, 0.0f, 0.6f, -300.0 },
        // The level match sets its gain target once per block, so the split shows, far below
        // the signal.
        { 0.6f, 0.6f, 0.6f, -40.0 },
    };

    for (const auto& setting : settings)
        for (const double fs : { 44100.0, 48000.0, 96000.0 })
            for (const int maxBlock : { 1, 32, 512, 4096 })
            {
                SCOPED_TRACE (juce::String (fs) + " Hz, announced " + juce::String (maxBlock) + ", drive "
                              + juce::String (setting.drive));
                Processor steady, varying;
                for (auto* p : { &steady, &varying })
                {
                    p->apvts.getParameter ("drive")->setValueNotifyingHost (setting.drive);
                    p->apvts.getParameter ("lumor")->setValueNotifyingHost (setting.lumor);
                    p->apvts.getParameter ("derez")->setValueNotifyingHost (setting.derez);
                    p->prepareToPlay (fs, maxBlock);
                }

                juce::AudioBuffer<float> buffer (2, 2 * maxBlock + 1), copy (2, 2 * maxBlock + 1);
                juce::MidiBuffer midi;

                // The same start for both: each parameter's first ramp from its default spans a
                // whole block, so it is taken in blocks of the same size.
                Input steadyInput (fs, false), varyingInput (fs, false);
                const int warmUpBlock = std::min (maxBlock, 64);
                for (int done = 0; done < (int) (fs * 0.5); done += warmUpBlock)
                    for (auto [p, input] : { std::pair { &steady, &steadyInput }, std::pair { &varying, &varyingInput } })
                    {
                        input->fill (buffer, warmUpBlock);
                        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, warmUpBlock);
                        p->processBlock (view, midi);
                    }

                const int total = (int) (fs * 0.5);
                std::vector<float> steadyOut[2], varyingOut[2];
                for (int done = 0; done < total; done += maxBlock)
                {
                    steadyInput.fill (buffer, maxBlock);
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, maxBlock);
                    steady.processBlock (view, midi);
                    for (int ch = 0; ch < 2; ++ch)
                        steadyOut[ch].insert (steadyOut[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + maxBlock);
                }

                juce::Random random (7);
                const int favourites[] = { 0, 1, 2, 3, 31, 32, 33, 127, 480, 511, 512, 1024, maxBlock - 1, maxBlock };
                Input strayInput (fs * 0.5);
                for (int done = 0, call = 0; done < total; ++call)
                {
                    if (call % 9 == 4)
                    {
                        // Longer than announced: passed through bit for bit, the chain left as it was.
                        const int n = maxBlock + 1 + random.nextInt (maxBlock);
                        strayInput.fill (buffer, n);
                        copy.makeCopyOf (buffer);
                        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
                        varying.processBlock (view, midi);
                        ASSERT_TRUE (sameBits (buffer, copy, n)) << "call " << call << ", " << n << " samples";
                        continue;
                    }

                    int n = random.nextBool() ? favourites[random.nextInt ((int) std::size (favourites))]
                                              : random.nextInt (maxBlock + 1);
                    n = std::clamp (n, 0, std::min (maxBlock, total - done));
                    varyingInput.fill (buffer, n);
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
                    varying.processBlock (view, midi);
                    ASSERT_TRUE (soundOutput (buffer, n)) << "call " << call;
                    for (int ch = 0; ch < 2; ++ch)
                        varyingOut[ch].insert (varyingOut[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
                    done += n;
                }

                double signal = 0.0, difference = 0.0;
                for (int ch = 0; ch < 2; ++ch)
                    for (size_t i = 0; i < (size_t) total; ++i)
                    {
                        signal += (double) steadyOut[ch][i] * steadyOut[ch][i];
                        const double d = (double) steadyOut[ch][i] - varyingOut[ch][i];
                        difference += d * d;
                    }
                ASSERT_GT (signal, 0.0);
                EXPECT_LT (10.0 * std::log10 ((difference + 1.0e-30) / signal), setting.allowedDifferenceDb);
            }
}

TEST (Validator, PrepareAgainAtAnotherRateWithoutRelease)
{
    Processor p;
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    struct Step { double fs; int maxBlock, blockSize; };
    for (const auto& step : { Step { 44100.0, 512, 512 }, Step { 96000.0, 64, 64 }, Step { 48000.0, 4096, 1000 },
                              Step { 44100.0, 1, 1 }, Step { 96000.0, 4096, 4096 } })
    {
        SCOPED_TRACE (juce::String (step.fs) + " Hz, block " + juce::String (step.blockSize));
        p.prepareToPlay (step.fs, step.maxBlock);
        Input input (step.fs, false);
        double peak = 0.0;
        for (int done = 0; done < (int) (step.fs * 0.3); done += step.blockSize)
        {
            input.fill (buffer, step.blockSize);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, step.blockSize);
            p.processBlock (view, midi);
            ASSERT_TRUE (soundOutput (buffer, step.blockSize));
            peak = std::max (peak, (double) view.getMagnitude (0, step.blockSize));
        }
        EXPECT_GT (peak, 0.1);
        EXPECT_LT (peak, 1.5);
    }
}

// Every sample is checked while all thirty parameters jump around, often to the ends of their
// ranges, with input that goes silent, subnormal and far over full scale.
TEST (Validator, RandomAutomationNeverGivesNonFiniteOrSubnormalOutput)
{
    for (const double fs : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (juce::String (fs) + " Hz");
        Processor p;
        p.prepareToPlay (fs, 512);
        juce::Random random ((juce::int64) fs);
        Input input (fs);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (int done = 0, block = 0; done < (int) (fs * 3.0); ++block)
        {
            for (auto* param : p.orderedParams)
                if (random.nextInt (4) == 0)
                    param->setValueNotifyingHost (randomNormalised (random));

            const int n = 1 + random.nextInt (512);
            input.fill (buffer, n);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            p.processBlock (view, midi);
            ASSERT_TRUE (soundOutput (buffer, n)) << "block " << block;
            done += n;
        }

        // What the editor shows is finite too.
        for (const auto* cell : { &p.inRms, &p.outRms, &p.inL, &p.inR, &p.outL, &p.outR, &p.bass, &p.mid, &p.high })
            EXPECT_TRUE (std::isfinite (cell->load()));
        for (const auto& band : p.spectrum)
            EXPECT_TRUE (std::isfinite (band.load()));
    }
}
