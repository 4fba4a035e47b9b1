#pragma once

// What the processor's tests share: parameters set in their own units, state saved and restored,
// blocks of a music-like source run through the processor, a check of what comes out, and (from
// MessageLoop.h) the message loop run by hand.
#include "PluginProcessor.h"

#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace lumor::test
{
//==============================================================================
// A value in the parameter's own units (dB, Hz, a stage order...), as a host's automation lane
// shows it.
inline void setValue (OndevalMiniProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline void setNormalised (OndevalMiniProcessor& p, const char* id, float normalised)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (normalised);
}

// A normalised value that is often one of the two ends of the range, where validators like to go.
inline float randomNormalised (juce::Random& random)
{
    const int pick = random.nextInt (6);
    return pick == 0 ? 0.0f : (pick == 1 ? 1.0f : random.nextFloat());
}

inline juce::MemoryBlock save (OndevalMiniProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline void restore (OndevalMiniProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

//==============================================================================
// Music-like input: two detuned tones, a low tone and a little noise, different per side. The
// golden renders hash the chain's output for exactly these samples, so the arithmetic stays as it
// is. Tones::plain is a tone per side and a high one, no noise: the split-block test's threshold was
// measured on it. With Sections::changing the character changes every eighth of a second: the
// tones, silence, the same tones far below the smallest normal float, and loud bursts well over
// full scale.
class MusicSource
{
public:
    enum class Sections { steady, changing };
    enum class Tones { withBassAndNoise, plain };

    explicit MusicSource (double fs, Sections s = Sections::steady, Tones t = Tones::withBassAndNoise)
        : rate (fs), sections (s), tones (t)
    {
    }

    float next (int channel)
    {
        const double t = (double) sampleIndex / rate;
        noiseState ^= noiseState << 13;
        noiseState ^= noiseState >> 17;
        noiseState ^= noiseState << 5;
        double x = 0.0;
        if (tones == Tones::withBassAndNoise)
        {
            const double noise = ((double) noiseState / 4294967296.0 - 0.5) * 0.05;
            const double detune = channel == 0 ? 1.0 : 1.003;
            x = 0.3 * std::sin (2.0 * M_PI * 220.0 * detune * t) + 0.2 * std::sin (2.0 * M_PI * 1250.0 * t)
              + 0.25 * std::sin (2.0 * M_PI * 55.0 * t) + noise;
        }
        else
        {
            x = 0.4 * std::sin (2.0 * M_PI * (channel == 0 ? 220.0 : 331.0) * t) + 0.2 * std::sin (2.0 * M_PI * 3150.0 * t);
        }
        if (sections == Sections::changing)
        {
            switch ((int) (t * 8.0) % 4)
            {
                case 1: x = 0.0; break;
                case 2: x *= 1.0e-39; break;
                case 3: x *= 4.0; break;
                default: break;
            }
        }
        if (channel == 1)
            ++sampleIndex;
        return (float) x;
    }

    // The first n samples of both channels (all of them by default).
    void fill (juce::AudioBuffer<float>& buffer, int n = -1)
    {
        if (n < 0)
            n = buffer.getNumSamples();
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, next (ch));
    }

private:
    double rate;
    Sections sections;
    Tones tones;
    std::int64_t sampleIndex = 0;
    std::uint32_t noiseState = 2463534242u;
};

//==============================================================================
inline void process (OndevalMiniProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// The first n samples of the buffer as one block.
inline void process (OndevalMiniProcessor& p, juce::AudioBuffer<float>& buffer, int n)
{
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
    process (p, view);
}

// Blocks of the buffer's size, each filled by fill (buffer, block) first; the buffer keeps the last.
template <typename Fill>
void runBlocks (OndevalMiniProcessor& p, juce::AudioBuffer<float>& buffer, int blocks, Fill&& fill)
{
    for (int block = 0; block < blocks; ++block)
    {
        fill (buffer, block);
        process (p, buffer);
    }
}

inline void runBlocks (OndevalMiniProcessor& p, juce::AudioBuffer<float>& buffer, int blocks, MusicSource& source)
{
    runBlocks (p, buffer, blocks, [&source] (juce::AudioBuffer<float>& b, int) { source.fill (b); });
}

// Finite, never subnormal, and no larger than the limiter's worst overshoot could make it.
inline ::testing::AssertionResult soundOutput (const juce::AudioBuffer<float>& buffer, int n = -1)
{
    if (n < 0)
        n = buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
        {
            const float x = buffer.getSample (ch, i);
            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL || std::abs (x) > 32.0f)
                return ::testing::AssertionFailure() << "sample " << i << " of channel " << ch << " is " << x;
        }
    return ::testing::AssertionSuccess();
}

} // namespace lumor::test
