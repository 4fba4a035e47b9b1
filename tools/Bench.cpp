// lumor-bench: speed of THE LUMOR's processor on one thread, printed as a table.

#include "AnalysisFeed.h"
#include "DemoClip.h"
#include "PluginProcessor.h"
#include "dsp/VectorMath.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kWarmUpSeconds = 2.0;

// Feeds a looping source into a two-channel block.
class LoopedInput
{
public:
    explicit LoopedInput (const ondeval::demo::Clip& c) : clip (c) {}

    void fill (juce::AudioBuffer<float>& block, bool silence)
    {
        const int n = block.getNumSamples();
        if (silence)
        {
            block.clear();
            return;
        }
        for (int done = 0; done < n;)
        {
            const int run = std::min (n - done, (int) (clip.numFrames() - position));
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, done, clip.channels[(size_t) ch].data() + position, run);
            done += run;
            position = (position + (size_t) run) % clip.numFrames();
        }
    }

private:
    const ondeval::demo::Clip& clip;
    size_t position = 0;
};

// The engine's work outside its stages: float to double with the input gain, then the order
// crossfade, output gain and safety limiter, run by the engine's own code with no stage between.
class ChainFloor
{
public:
    ChainFloor() { engine.prepare (kSampleRate, kBlock); }

    void process (float* left, float* right, int n)
    {
        const double g = OndevalEngine::gainFactor (ondeval::params::kGainDefault);
        for (int i = 0; i < n; ++i)
        {
            engine.workL[(size_t) i] = (double) left[i] * g;
            engine.workR[(size_t) i] = (double) right[i] * g;
        }
        engine.fadeAndLimit (left, right, n, g);
    }

private:
    OndevalEngine engine;
};

struct Row
{
    std::string label;
    std::vector<std::pair<const char*, float>> settings;
    bool silence = false;
    bool floorOnly = false;
    int oversampling = 1;
};

struct Result
{
    double nsPerFrame;
    double timesRealtime;
};

// Best of `runs` timings of `seconds` of audio each, after a warm-up that also lets the chain's
// ramps from the defaults settle.
Result measure (const Row& row, const ondeval::demo::Clip& clip, double seconds, int runs)
{
    OndevalMiniProcessor processor;
    ChainFloor chainFloor;

    for (const auto& [id, value] : row.settings)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    processor.setOversampling (row.oversampling, 0);
    processor.setRateAndBufferSizeDetails (kSampleRate, kBlock);
    processor.prepareToPlay (kSampleRate, kBlock);

    LoopedInput input (clip);
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;

    const auto processBlocks = [&] (juce::int64 blocks) {
        for (juce::int64 b = 0; b < blocks; ++b)
        {
            input.fill (block, row.silence);
            if (row.floorOnly)
                chainFloor.process (block.getWritePointer (0), block.getWritePointer (1), kBlock);
            else
                processor.processBlock (block, midi);
        }
    };

    processBlocks ((juce::int64) (kWarmUpSeconds * kSampleRate / kBlock));

    const auto blocks = (juce::int64) std::ceil (seconds * kSampleRate / kBlock);
    const double frames = (double) (blocks * kBlock);
    double best = 1.0e300;
    for (int r = 0; r < runs; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        processBlocks (blocks);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min (best, elapsed.count());
    }

    processor.releaseResources();
    return { best * 1.0e9 / frames, frames / kSampleRate / best };
}

// One analysis frame of the demo clip's mid signal, alone: ns per frame, best of `runs`.
double measureAnalysisFrame (const ondeval::demo::Clip& clip, int runs)
{
    ondeval::AnalysisFeed feed;
    std::vector<float> frame ((size_t) ondeval::AnalysisFeed::kFrameSize);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0.5f * (clip.channels[0][i] + clip.channels[1][i]);

    constexpr int kFrames = 2000;
    float sink = 0.0f;
    double best = 1.0e300;
    for (int r = 0; r < runs + 1; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; ++f)
            sink += feed.analyse (frame.data(), kSampleRate).mid;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (r > 0)
            best = std::min (best, elapsed.count());
    }
    if (sink < 0.0f)
        std::printf ("%f\n", (double) sink);
    return best * 1.0e9 / kFrames;
}

[[noreturn]] void usage (const char* problem)
{
    std::fprintf (stderr, "lumor-bench: %s\nusage: lumor-bench [--seconds S] [--runs N]\n", problem);
    std::exit (2);
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 60.0;
    int runs = 3;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            usage (("unknown or incomplete option " + arg).c_str());
        const std::string value = argv[++i];
        char* end = nullptr;
        const double v = std::strtod (value.c_str(), &end);
        if (*end != '\0' || ! (v > 0.0))
            usage ((arg + " " + value + " is not a positive number").c_str());
        if (arg == "--seconds")
            seconds = v;
        else if (arg == "--runs")
            runs = std::max (1, (int) v);
        else
            usage (("unknown option " + arg).c_str());
    }

    // The processor owns a timer and parameter listeners, which need JUCE's message manager.
    // No message loop runs, so the timer never fires and all work stays on this thread.
    juce::ScopedJuceInitialiser_GUI juce;

    const auto clip = ondeval::demo::makeClip (kSampleRate);

    std::vector<Row> rows {
        { "defaults (drive 0.2, lumor 0.701, derez 0)", {}, false, false },
        { "all at max (drive, lumor, derez, hiss, sat 1; wow 4/4)",
          { { "drive", 1.0f }, { "lumor", 1.0f }, { "derez", 1.0f }, { "hiss", 1.0f }, { "saturation", 1.0f }, { "wow_rate", 4.0f }, { "wow_rnd", 4.0f } } },
        { "drive 1; lumor 0, derez 0", { { "drive", 1.0f }, { "lumor", 0.0f }, { "derez", 0.0f } } },
        { "lumor 1; drive 0 (filter runs), derez 0", { { "drive", 0.0f }, { "lumor", 1.0f }, { "derez", 0.0f } } },
        { "derez 1; drive 0 (filter runs), lumor 0", { { "drive", 0.0f }, { "lumor", 0.0f }, { "derez", 1.0f } } },
        { "defaults, silence in", {}, true },
        { "drive 0, lumor 0, derez 0 (processor floor)", { { "drive", 0.0f }, { "lumor", 0.0f }, { "derez", 0.0f } } },
        { "chain floor: gain, fade, limiter; no stage", {}, false, true },
    };
    // The defaults and the maximum at each oversampling factor.
    for (const int factor : kOversamplingFactors)
        if (factor > 1)
            for (size_t k = 0; k < 2; ++k)
            {
                auto row = rows[k];
                row.label = std::string (k == 0 ? "defaults" : "all at max") + ", oversampled " + std::to_string (factor) + "x";
                row.oversampling = factor;
                rows.push_back (row);
            }

    std::printf ("THE LUMOR speed: %.0f Hz, %d-sample blocks, one thread; best of %d runs of %.0f s of audio per row\n",
                 kSampleRate, kBlock, runs, seconds);
    std::printf ("input: the demo clip (drums, bass, chords), looped\n");
    std::printf ("vector maths: %s (chosen at load; LUMOR_SIMD=scalar|sse4|avx2|avx512|neon|sve|sve2 forces one)\n\n",
                 ondeval::vmath::targetName (ondeval::vmath::activeTarget()));
    std::printf ("%-56s %12s %12s\n", "setting", "ns/sample", "x realtime");

    for (const auto& row : rows)
    {
        const auto r = measure (row, clip, seconds, runs);
        std::printf ("%-56s %12.1f %12.1f\n", row.label.c_str(), r.nsPerFrame, r.timesRealtime);
        std::fflush (stdout);
    }

    const double frameNs = measureAnalysisFrame (clip, runs);
    std::printf ("%-56s %12.1f %12s\n", "one analysis frame alone (per sample of its 2048)", frameNs / ondeval::AnalysisFeed::kFrameSize, "");

    // The defaults and the maximum again with each target the CPU has.
    const auto chosen = ondeval::vmath::activeTarget();
    for (const auto target : ondeval::vmath::availableTargets())
    {
        ondeval::vmath::setTarget (target);
        for (size_t k = 0; k < 2; ++k)
        {
            const auto r = measure (rows[k], clip, seconds, runs);
            const std::string label = std::string (k == 0 ? "defaults" : "all at max") + ", " + ondeval::vmath::targetName (target);
            std::printf ("%-56s %12.1f %12.1f\n", label.c_str(), r.nsPerFrame, r.timesRealtime);
            std::fflush (stdout);
        }
    }
    ondeval::vmath::setTarget (chosen);

    std::printf ("\nns/sample: nanoseconds per stereo sample (one left and one right value).\n"
                 "Processor rows include its metering and spectrum analysis. At 0, Drive still runs its\n"
                 "filter, and Lumor still runs its level match and keeps its wow line filled; Derez at 0\n"
                 "is skipped. The last row times the engine's own input conversion, order crossfade and\n"
                 "limiter with no stage and no processor around them: the lower bound. Oversampled rows run\n"
                 "the chain at that multiple of the rate between JUCE's half-band filters.\n");
    return 0;
}
