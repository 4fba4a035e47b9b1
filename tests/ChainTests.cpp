#include "TestSupport.h"
#include "dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

namespace
{
using namespace lumor::test;

class Chain : public ::testing::Test
{
protected:
    OndevalMiniProcessor processor;
};

double rmsOf (const juce::AudioBuffer<float>& b)
{
    return 0.5 * (b.getRMSLevel (0, 0, b.getNumSamples()) + b.getRMSLevel (1, 0, b.getNumSamples()));
}
} // namespace

TEST_F (Chain, OrderChangeFadesDownSwitchesAtABlockBoundaryAndFadesUp)
{
    processor.prepareToPlay (48000.0, 512);
    MusicSource source (48000.0);
    juce::AudioBuffer<float> buffer (2, 512);

    source.fill (buffer);
    process (processor, buffer);
    ASSERT_EQ (processor.engine.activeOrder, 0);

    setValue (processor, "char_order", 3.0f);
    const double step = 1.0 / 1200.0;
    double expectedFade = 1.0;
    for (int block = 1; block <= 3; ++block)
    {
        source.fill (buffer);
        process (processor, buffer);
        EXPECT_EQ (processor.engine.activeOrder, 0) << "block " << block << " still runs the old order";
        expectedFade = std::max (0.0, expectedFade - 512 * step);
        if (block < 3)
        {
            EXPECT_NEAR (processor.engine.orderFade, expectedFade, 1e-9) << block;
        }
    }
    // The third block's last sample lands exactly on zero gain.
    EXPECT_EQ (processor.engine.orderFade, 0.0);
    EXPECT_EQ (buffer.getSample (0, 511), 0.0f);
    EXPECT_NE (buffer.getSample (0, 100), 0.0f);

    // The fourth block runs Lumor, Derez, Drive and fades up over 1200 samples.
    source.fill (buffer);
    process (processor, buffer);
    EXPECT_EQ (processor.engine.activeOrder, 3);
    EXPECT_NEAR (processor.engine.orderFade, 512 * step, 1e-9);

    source.fill (buffer);
    process (processor, buffer);
    EXPECT_NEAR (processor.engine.orderFade, 1024 * step, 1e-9);
    source.fill (buffer);
    process (processor, buffer);
    EXPECT_EQ (processor.engine.orderFade, 1.0);
}

TEST_F (Chain, OrderReturningDuringTheFadeFadesBackUpWithoutSwitching)
{
    processor.prepareToPlay (48000.0, 512);
    MusicSource source (48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    source.fill (buffer);
    process (processor, buffer);

    setValue (processor, "char_order", 5.0f);
    source.fill (buffer);
    process (processor, buffer);
    EXPECT_LT (processor.engine.orderFade, 1.0);

    setValue (processor, "char_order", 0.0f);
    for (int block = 0; block < 4; ++block)
    {
        source.fill (buffer);
        process (processor, buffer);
        EXPECT_EQ (processor.engine.activeOrder, 0);
    }
    EXPECT_EQ (processor.engine.orderFade, 1.0);
}

TEST_F (Chain, LimiterHoldsAConstantTwoAtHalfGain)
{
    processor.prepareToPlay (48000.0, 480);
    auto& e = processor.engine;
    std::vector<float> l (480), r (480);

    // Feed the end of the chain directly with a constant 2.0 for 20 ms.
    for (int block = 0; block < 2; ++block)
    {
        std::fill (e.workL.get(), e.workL.get() + 480, 2.0);
        std::fill (e.workR.get(), e.workR.get() + 480, 2.0);
        e.fadeAndLimit (l.data(), r.data(), 480, 1.0);
    }
    EXPECT_NEAR (e.limiterEnvelope, 2.0, 1e-3);
    EXPECT_NEAR (e.limiterGain, 0.5, 1e-3);
    EXPECT_NEAR (l.back(), 1.0f, 1e-3f);

    // Below the ceiling the gain recovers with the 50 ms release.
    std::fill (e.workL.get(), e.workL.get() + 480, 0.25);
    std::fill (e.workR.get(), e.workR.get() + 480, 0.25);
    e.fadeAndLimit (l.data(), r.data(), 480, 1.0);
    EXPECT_GT (e.limiterGain, 0.5);
    EXPECT_LT (e.limiterGain, 0.9);
    for (int block = 0; block < 40; ++block)
        e.fadeAndLimit (l.data(), r.data(), 480, 1.0);
    EXPECT_NEAR (e.limiterGain, 1.0, 1e-3);
}

TEST_F (Chain, GainsAtTheirFloorGiveSilence)
{
    processor.prepareToPlay (48000.0, 512);
    MusicSource source (48000.0);
    juce::AudioBuffer<float> buffer (2, 512);

    setValue (processor, "output_gain", 0.001f);
    runBlocks (processor, buffer, 4, source);
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);

    setValue (processor, "output_gain", 0.909f);
    setValue (processor, "input_gain", 0.0f);
    runBlocks (processor, buffer, 40, source);
    // The stages see silence; only their own faint noise floor may remain.
    EXPECT_LT (buffer.getMagnitude (0, 512), 1.0e-3f);
}

TEST_F (Chain, NonFiniteInputIsTreatedAsSilence)
{
    OndevalMiniProcessor reference;
    processor.prepareToPlay (48000.0, 256);
    reference.prepareToPlay (48000.0, 256);

    MusicSource source (48000.0);
    juce::AudioBuffer<float> buffer (2, 256), clean (2, 256);
    for (int block = 0; block < 20; ++block)
    {
        source.fill (buffer);
        clean.makeCopyOf (buffer);
        if (block == 5)
        {
            for (int i = 10; i < 40; ++i)
            {
                buffer.setSample (0, i, std::numeric_limits<float>::quiet_NaN());
                buffer.setSample (1, i, i % 2 == 0 ? INFINITY : -INFINITY);
                clean.setSample (0, i, 0.0f);
                clean.setSample (1, i, 0.0f);
            }
        }
        process (processor, buffer);
        process (reference, clean);

        ASSERT_TRUE (soundOutput (buffer)) << "block " << block;
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (ch), clean.getReadPointer (ch), 256 * sizeof (float)), 0)
                << "block " << block << " channel " << ch;
    }
}

TEST_F (Chain, LongSilenceWithDerezFirstStaysFinite)
{
    // Under flush-to-zero, a minute and more of digital silence drains Derez's level follower to
    // exactly zero; the signal after it must still come out finite and at a normal level.
    setValue (processor, "derez", 1.0f);
    setValue (processor, "char_order", 4.0f);
    processor.prepareToPlay (48000.0, 4096);

    juce::AudioBuffer<float> buffer (2, 4096);
    const int silentBlocks = (int) (80.0 * 48000.0 / 4096.0) + 1;
    runBlocks (processor, buffer, silentBlocks, [] (juce::AudioBuffer<float>& b, int) { b.clear(); });

    MusicSource source (48000.0);
    double level = 0.0;
    for (int block = 0; block < 8; ++block)
    {
        source.fill (buffer);
        process (processor, buffer);
        ASSERT_TRUE (soundOutput (buffer)) << block;
        level = rmsOf (buffer);
    }
    EXPECT_GT (level, 0.05);
    EXPECT_LT (level, 1.0);
}

// Every sample is checked at every rate and block size (0: sizes that change from call to call)
// while all thirty parameters jump around, often to the ends of their ranges, with input that goes
// silent, subnormal and far over full scale.
TEST_F (Chain, EveryRateAndBlockSizeGivesSoundOutputUnderAutomation)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int blockSize : { 1, 37, 512, 4096, 0 })
        {
            SCOPED_TRACE (juce::String (fs) + " Hz, block " + juce::String (blockSize));
            const bool varying = blockSize == 0;
            const int maxBlock = varying ? 512 : blockSize;
            OndevalMiniProcessor p;
            p.prepareToPlay (fs, maxBlock);
            MusicSource source (fs, MusicSource::Sections::changing);
            juce::Random random ((juce::int64) fs + blockSize);
            juce::AudioBuffer<float> buffer (2, maxBlock);

            // Varying sizes run longer: the source's sections come round several times, under other settings.
            const int total = (int) (fs * (varying ? 3.0 : 0.5));
            for (int done = 0, nextMove = 0, block = 0; done < total; ++block)
            {
                if (done >= nextMove)
                {
                    for (auto* param : p.orderedParams)
                        if (random.nextInt (4) == 0)
                            param->setValueNotifyingHost (randomNormalised (random));
                    nextMove = done + 256;
                }
                const int n = varying ? 1 + random.nextInt (maxBlock) : blockSize;
                source.fill (buffer, n);
                process (p, buffer, n);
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

// Hosts vary the block size from call to call (loop points, automation splits, pre-roll), up
// to the size they announced and, in some hosts, beyond it. The chain must sound the same
// whatever the split.
TEST_F (Chain, BlockSizesThatChangeFromCallToCallSoundTheSame)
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
                OndevalMiniProcessor steady, varying;
                for (auto* p : { &steady, &varying })
                {
                    setNormalised (*p, "drive", setting.drive);
                    setNormalised (*p, "lumor", setting.lumor);
                    setNormalised (*p, "derez", setting.derez);
                    p->prepareToPlay (fs, maxBlock);
                }

                juce::AudioBuffer<float> buffer (2, 4 * maxBlock + 1);

                // The same start for both: each parameter's first ramp from its default spans a
                // whole block, so it is taken in blocks of the same size.
                constexpr auto plain = MusicSource::Tones::plain;
                MusicSource steadyInput (fs, MusicSource::Sections::steady, plain), varyingInput (fs, MusicSource::Sections::steady, plain);
                const int warmUpBlock = std::min (maxBlock, 64);
                for (int done = 0; done < (int) (fs * 0.5); done += warmUpBlock)
                    for (auto [p, input] : { std::pair { &steady, &steadyInput }, std::pair { &varying, &varyingInput } })
                    {
                        input->fill (buffer, warmUpBlock);
                        process (*p, buffer, warmUpBlock);
                    }

                const int total = (int) (fs * 0.5);
                std::vector<float> steadyOut[2], varyingOut[2];
                for (int done = 0; done < total; done += maxBlock)
                {
                    steadyInput.fill (buffer, maxBlock);
                    process (steady, buffer, maxBlock);
                    for (int ch = 0; ch < 2; ++ch)
                        steadyOut[ch].insert (steadyOut[ch].end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + maxBlock);
                }

                juce::Random random (7);
                const int favourites[] = { 0, 1, 2, 3, 31, 32, 33, 127, 480, 511, 512, 1024, maxBlock - 1, maxBlock };
                for (int done = 0, call = 0; done < total; ++call)
                {
                    // Every ninth call is longer than announced, up to four times.
                    int n = call % 9 == 4 ? maxBlock + 1 + random.nextInt (3 * maxBlock)
                                          : (random.nextBool() ? favourites[random.nextInt ((int) std::size (favourites))]
                                                               : random.nextInt (maxBlock + 1));
                    n = std::clamp (n, 0, std::min (4 * maxBlock, total - done));
                    varyingInput.fill (buffer, n);
                    process (varying, buffer, n);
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

// Any rate a host may give, however odd, and blocks past the prepared size: a longer block runs
// in pieces of the prepared size, bit for bit as if the host had sent those pieces.
TEST_F (Chain, AnyRateAndBlocksPastThePreparedSizeRunTheWholeChain)
{
    constexpr int prepared = 64;
    constexpr int total = 6 * 2048; // several analysis frames
    for (const double fs : { 1.0, 8.0, 40.0, 79.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0 })
        for (const int blockSize : { 1, 17, prepared + 1, 4 * prepared })
        {
            SCOPED_TRACE (juce::String (fs) + " Hz, block " + juce::String (blockSize));
            OndevalMiniProcessor inPieces, whole;
            for (auto* p : { &inPieces, &whole })
            {
                setNormalised (*p, "drive", 0.8f);
                setNormalised (*p, "lumor", 0.7f);
                setNormalised (*p, "derez", 0.5f);
                setNormalised (*p, "output_gain", 0.9f);
                p->prepareToPlay (fs, prepared);
            }

            MusicSource piecesInput (fs), wholeInput (fs);
            juce::AudioBuffer<float> pieces (2, 4 * prepared), block (2, 4 * prepared);
            for (int done = 0; done < total; done += blockSize)
            {
                wholeInput.fill (block, blockSize);
                process (whole, block, blockSize);
                ASSERT_TRUE (soundOutput (block, blockSize)) << done;

                for (int start = 0; start < blockSize; start += prepared)
                {
                    const int n = std::min (prepared, blockSize - start);
                    piecesInput.fill (pieces, n);
                    process (inPieces, pieces, n);
                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ (std::memcmp (pieces.getReadPointer (ch), block.getReadPointer (ch, start), sizeof (float) * (size_t) n), 0)
                            << "sample " << done + start << ", channel " << ch;
                }
            }

            for (const auto* cell : { &whole.outL, &whole.outR, &whole.bass, &whole.mid, &whole.high })
                EXPECT_TRUE (std::isfinite (cell->load()));
            for (const auto& band : whole.spectrum)
                EXPECT_TRUE (std::isfinite (band.load()));
        }
}

// Validators prepare again at another rate and size without a release in between; the chain
// must play at a sane level after each.
TEST_F (Chain, PrepareAgainAtAnotherRateWithoutRelease)
{
    juce::AudioBuffer<float> buffer (2, 4096);
    struct Step { double fs; int maxBlock, blockSize; };
    for (const auto& step : { Step { 44100.0, 512, 512 }, Step { 96000.0, 64, 64 }, Step { 48000.0, 4096, 1000 },
                              Step { 44100.0, 1, 1 }, Step { 96000.0, 4096, 4096 } })
    {
        SCOPED_TRACE (juce::String (step.fs) + " Hz, block " + juce::String (step.blockSize));
        processor.prepareToPlay (step.fs, step.maxBlock);
        MusicSource source (step.fs);
        double peak = 0.0;
        for (int done = 0; done < (int) (step.fs * 0.3); done += step.blockSize)
        {
            source.fill (buffer, step.blockSize);
            process (processor, buffer, step.blockSize);
            ASSERT_TRUE (soundOutput (buffer, step.blockSize));
            peak = std::max (peak, (double) buffer.getMagnitude (0, step.blockSize));
        }
        EXPECT_GT (peak, 0.1);
        EXPECT_LT (peak, 1.5);
    }
}

//==============================================================================
// Golden output: fixed scenarios whose output bits are hashed and compared with stored values,
// so that any optimisation of the chain is proven to change nothing. Set LUMOR_UPDATE_GOLDEN=1 to
// rewrite the stored hashes after an intended change of the sound.
namespace
{
struct Scenario
{
    const char* name;
    double rate;
    int blockSize;
    std::map<juce::String, float> settings;
    std::function<void (OndevalMiniProcessor&, int block)> automation;
};

std::uint64_t fnv1a (std::uint64_t hash, const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// The float output of a scenario, and the chain's double output before the output gain, limiter
// and conversion.
struct Render
{
    std::vector<float> output;
    std::vector<double> chain;
    double closestTie = 0.5; // Derez's closest approach to a rounding tie, in steps
};

Render renderOutputs (const Scenario& s)
{
    OndevalMiniProcessor p;
    for (const auto& [id, value] : s.settings)
        setValue (p, id.toRawUTF8(), value);
    p.prepareToPlay (s.rate, s.blockSize);

    MusicSource source (s.rate);
    juce::AudioBuffer<float> buffer (2, s.blockSize);
    Render r;
    const int total = (int) (s.rate * 1.5);
    for (int done = 0, block = 0; done < total; done += s.blockSize, ++block)
    {
        if (s.automation)
            s.automation (p, block);
        source.fill (buffer);
        process (p, buffer);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* out = buffer.getReadPointer (ch);
            r.output.insert (r.output.end(), out, out + s.blockSize);
            const double* work = (ch == 0 ? p.engine.workL : p.engine.workR).get();
            r.chain.insert (r.chain.end(), work, work + s.blockSize);
        }
    }
    r.closestTie = p.engine.derez.getClosestTie();
    return r;
}

std::uint64_t render (const Scenario& s)
{
    const auto output = renderOutputs (s).output;
    return fnv1a (14695981039346656037ull, output.data(), output.size() * sizeof (float));
}

// Switches the stages' maths to a target for one scope.
class ScopedTarget
{
public:
    explicit ScopedTarget (ondeval::vmath::Target t) : previous (ondeval::vmath::activeTarget())
    {
        EXPECT_TRUE (ondeval::vmath::setTarget (t)) << ondeval::vmath::targetName (t);
    }
    ~ScopedTarget() { ondeval::vmath::setTarget (previous); }

private:
    ondeval::vmath::Target previous;
};

std::vector<Scenario> goldenScenarios()
{
    std::vector<Scenario> s;
    s.push_back ({ "defaults", 48000.0, 512, {}, {} });
    s.push_back ({ "defaults-44k1-block-100", 44100.0, 100, {}, {} });
    s.push_back ({ "drive-full", 48000.0, 512, { { "drive", 1.0f } }, {} });
    s.push_back ({ "lumor-full-hiss", 48000.0, 512, { { "lumor", 1.0f }, { "hiss", 1.0f } }, {} });
    s.push_back ({ "lumor-wow-max", 48000.0, 256, { { "lumor", 0.9f }, { "wow_rate", 4.0f }, { "wow_rnd", 4.0f } }, {} });
    s.push_back ({ "derez-full", 48000.0, 512, { { "derez", 1.0f } }, {} });
    s.push_back ({ "derez-half-96k", 96000.0, 1024, { { "derez", 0.5f } }, {} });
    s.push_back ({ "all-max", 48000.0, 512,
                   { { "drive", 1.0f }, { "lumor", 1.0f }, { "derez", 1.0f }, { "hiss", 1.0f }, { "saturation", 1.0f },
                     { "wow_rate", 4.0f }, { "wow_rnd", 4.0f }, { "input_gain", 1.0f }, { "output_gain", 1.0f } },
                   {} });
    for (int order = 0; order < 6; ++order)
    {
        static const char* names[] = { "order-0", "order-1", "order-2", "order-3", "order-4", "order-5" };
        s.push_back ({ names[order], 48000.0, 512,
                       { { "char_order", (float) order }, { "drive", 0.6f }, { "lumor", 0.85f }, { "derez", 0.4f } },
                       {} });
    }
    s.push_back ({ "automation-ramps", 48000.0, 128, {},
                   [] (OndevalMiniProcessor& p, int block) {
                       const float t = (float) (block % 200) / 199.0f;
                       setNormalised (p, "drive", t);
                       setNormalised (p, "lumor", 1.0f - t);
                       setNormalised (p, "derez", block % 97 < 40 ? 0.7f : 0.0f);
                       setNormalised (p, "hiss", t * 0.5f + 0.5f);
                       setNormalised (p, "saturation", 1.0f - 0.5f * t);
                       setNormalised (p, "wow_rate", t);
                       setNormalised (p, "wow_rnd", 0.3f);
                       setNormalised (p, "input_gain", 0.6f + 0.4f * t);
                       setNormalised (p, "output_gain", 0.8f);
                       if (block % 150 == 0)
                           setNormalised (p, "char_order", (float) ((block / 150) % 6) / 5.0f);
                   } });
    return s;
}

juce::File goldenFile()
{
    return juce::File (LUMOR_SOURCE_DIR).getChildFile ("tests/golden/chain-hashes.txt");
}
} // namespace

TEST (Golden, ChainOutputIsBitIdenticalToTheStoredRenders)
{
    // The stored bits are those of the C library's maths.
    const ScopedTarget scalar (ondeval::vmath::Target::scalar);

    std::map<juce::String, juce::String> stored;
    juce::StringArray lines;
    goldenFile().readLines (lines);
    for (const auto& line : lines)
        if (line.containsChar (' '))
            stored[line.upToFirstOccurrenceOf (" ", false, false)] = line.fromFirstOccurrenceOf (" ", false, false).trim();

    const bool update = juce::SystemStats::getEnvironmentVariable ("LUMOR_UPDATE_GOLDEN", {}) == "1";
    juce::String rewritten;

    for (const auto& scenario : goldenScenarios())
    {
        const auto first = render (scenario);
        EXPECT_EQ (first, render (scenario)) << scenario.name << ": the same history must give the same bits";

        const auto hex = juce::String::toHexString ((juce::int64) first).paddedLeft ('0', 16);
        rewritten << scenario.name << " " << hex << "\n";
        if (! update)
        {
            EXPECT_EQ (stored[scenario.name], hex) << scenario.name;
        }
    }

    if (update)
    {
        ASSERT_TRUE (goldenFile().replaceWithText (rewritten));
    }
}

// Every vector target the CPU has against the C library, on the golden scenarios and on random
// automation of the audible controls.
TEST (VectorMaths, EveryTargetStaysWithinRoundingOfTheScalarRender)
{
    auto scenarios = goldenScenarios();
    scenarios.push_back ({ "random-automation", 48000.0, 256, {},
                           [] (OndevalMiniProcessor& p, int block) {
                               juce::Random random (block / 4);
                               for (const char* id : { "drive", "lumor", "derez", "hiss", "saturation", "wow_rate", "wow_rnd" })
                                   setNormalised (p, id, random.nextFloat());
                           } });

    std::vector<Render> reference;
    {
        const ScopedTarget scalar (ondeval::vmath::Target::scalar);
        for (const auto& scenario : scenarios)
            reference.push_back (renderOutputs (scenario));
    }

    // Derez rounds to a few levels, so a difference that crosses a rounding tie becomes a whole
    // step. Where Derez can follow another stage, the scalar render must keep far more margin
    // than the vector maths' error (orders 4 and 5 put Derez first, on the untouched input).
    for (size_t k = 0; k < scenarios.size(); ++k)
    {
        const auto order = scenarios[k].settings.find ("char_order");
        if (order != scenarios[k].settings.end() && order->second >= 4.0f)
            continue;
        EXPECT_GT (reference[k].closestTie, 1e-9) << scenarios[k].name;
        RecordProperty (std::string ("closest tie ") + scenarios[k].name, juce::String (reference[k].closestTie).toStdString());
    }

    for (const auto target : ondeval::vmath::availableTargets())
    {
        if (target == ondeval::vmath::Target::scalar)
            continue;
        const ScopedTarget vector (target);
        for (size_t k = 0; k < scenarios.size(); ++k)
        {
            const Render r = renderOutputs (scenarios[k]);
            double floatDiff = 0.0, chainDiff = 0.0;
            for (size_t i = 0; i < r.output.size(); ++i)
            {
                floatDiff = std::max (floatDiff, (double) std::abs (r.output[i] - reference[k].output[i]));
                chainDiff = std::max (chainDiff, std::abs (r.chain[i] - reference[k].chain[i]));
            }
            EXPECT_LE (floatDiff, 1e-6) << ondeval::vmath::targetName (target) << " " << scenarios[k].name;
            EXPECT_LE (chainDiff, 1e-12) << ondeval::vmath::targetName (target) << " " << scenarios[k].name;
            RecordProperty (std::string (ondeval::vmath::targetName (target)) + " " + scenarios[k].name,
                            juce::String (chainDiff).toStdString());
        }
    }
}
