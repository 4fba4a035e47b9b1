// Runs the built plug-in through JUCE's hosting the way a host's validation pass does: every
// common rate with block sizes that change from call to call, prepare and release cycles,
// parameters set from three threads, random state round trips, mono and stereo inputs, and the
// editor opened and closed while audio runs on another thread.
#include "HostSoak.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using Instance = juce::AudioPluginInstance;
using Parameters = juce::Array<juce::AudioProcessorParameter*>;

// A 0.25 sine at default settings stays below the first limit; the second is the limiter's worst
// overshoot under any setting, as the in-process chain tests allow.
constexpr float kDefaultsPeakLimit = 1.5f, kAnySettingPeakLimit = 32.0f;
// A 0.25 sine comes out at about 0.1 RMS at default settings; silence or a lost channel is far below.
constexpr double kSoundRms = 0.02;

class Sine
{
public:
    explicit Sine (double rate) : step (juce::MathConstants<double>::twoPi * 440.0 / rate) {}

    // The sine in the first `channels` channels, silence in the others.
    void fill (juce::AudioBuffer<float>& buffer, int n, int channels = 2)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto s = (float) (0.25 * std::sin (phase));
            phase = std::fmod (phase + step, juce::MathConstants<double>::twoPi);
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, s);
        }
        for (int ch = channels; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, 0, n);
    }

private:
    double step, phase = 0.0;
};

// Empty when the first n samples are finite and within the limit, otherwise the first that is not.
juce::String badSample (const juce::AudioBuffer<float>& buffer, int n, float limit)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            if (const auto x = buffer.getSample (ch, i); ! std::isfinite (x) || std::abs (x) > limit)
                return "sample " + juce::String (i) + " of channel " + juce::String (ch) + " is " + juce::String (x);
    return {};
}

struct Level
{
    double sum[2] {};
    juce::int64 count = 0;

    void add (const juce::AudioBuffer<float>& buffer, int n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                sum[ch] += juce::square ((double) buffer.getSample (ch, i));
        count += n;
    }
    double rms (int ch) const { return count > 0 ? std::sqrt (sum[ch] / (double) count) : 0.0; }
    juce::String text() const { return juce::String (rms (0), 4) + " / " + juce::String (rms (1), 4); }
};

// A few silent blocks with the message loop between them: LV2 carries parameter changes only
// inside run(), and JUCE's VST3 host passes them to the controller on the message thread.
void settle (Instance& plugin, int blockSize)
{
    juce::AudioBuffer<float> silence (2, blockSize);
    juce::MidiBuffer midi;
    for (int tick = 0; tick < 5; ++tick)
    {
        silence.clear();
        plugin.processBlock (silence, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}

void setToDefaults (const Parameters& params)
{
    for (auto* p : params)
        p->setValueNotifyingHost (p->getDefaultValue());
}

juce::MemoryBlock savedState (Instance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    return state;
}

// Sizes between 1 and the maximum, spread evenly on a log scale so that tiny blocks are as common
// as large ones.
int randomBlockSize (juce::Random& random, int maxBlock)
{
    return juce::jlimit (1, maxBlock, (int) std::exp (random.nextDouble() * std::log ((double) maxBlock + 1.0)));
}

class Stopwatch
{
public:
    explicit Stopwatch (const char* checkName) : name (checkName) {}
    ~Stopwatch()
    {
        std::cout << "  " << name << ": " << juce::String ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0, 1)
                  << " s" << std::endl;
    }

private:
    const char* name;
    double start = juce::Time::getMillisecondCounterHiRes();
};

//==============================================================================
struct RateRow
{
    double rate;
    int maxBlock;
};

constexpr RateRow kRateRows[] = { { 22050.0, 8192 }, { 44100.0, 512 },  { 48000.0, 8192 },
                                  { 88200.0, 1024 }, { 96000.0, 8192 }, { 176400.0, 4096 },
                                  { 192000.0, 8192 }, { 352800.0, 2048 }, { 384000.0, 8192 } };

// One instance goes through every rate in turn: prepared, fed a sine in blocks of changing size
// (the first block is a single sample, the second the prepared maximum), first at the defaults
// and then with every parameter moved at random now and then, released, and prepared again at
// the next rate. Back at 48 kHz it must sound like a fresh instance, so nothing from an earlier
// rate stays behind.
void checkRatesAndBlockSizes (const HostedPlugin& hosted)
{
    Stopwatch stopwatch ("rates and block sizes");
    auto instance = hosted.instantiate();
    if (instance == nullptr)
        return;
    auto& plugin = *instance;
    const auto params = hosted.parameters (plugin);
    juce::Random random (20260);
    juce::MidiBuffer midi;

    for (const auto& row : kRateRows)
    {
        const auto where = juce::String (row.rate) + " Hz (blocks up to " + juce::String (row.maxBlock) + ")";
        plugin.prepareToPlay (row.rate, row.maxBlock);
        juce::AudioBuffer<float> buffer (2, row.maxBlock);
        Sine sine (row.rate);
        const auto stretch = (int) (row.rate * 0.4);

        juce::String fault;
        Level level;
        int smallest = row.maxBlock, largest = 0;
        for (const bool randomSettings : { false, true })
        {
            for (int done = 0, nextMove = 0, call = 0; done < stretch && fault.isEmpty(); ++call)
            {
                if (randomSettings && done >= nextMove)
                {
                    for (auto* p : params)
                        if (random.nextInt (3) == 0)
                            p->setValueNotifyingHost (random.nextFloat());
                    nextMove = done + (int) (row.rate * 0.02);
                }
                const int n = call == 0 ? 1 : call == 1 ? row.maxBlock : randomBlockSize (random, row.maxBlock);
                smallest = std::min (smallest, n);
                largest = std::max (largest, n);
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
                sine.fill (block, n);
                plugin.processBlock (block, midi);
                if (const auto bad = badSample (block, n, randomSettings ? kAnySettingPeakLimit : kDefaultsPeakLimit);
                    bad.isNotEmpty())
                    fault = (randomSettings ? "under random settings, " : "at the defaults, ") + bad;
                if (! randomSettings && done >= stretch / 2)
                    level.add (block, n);
                done += n;
            }
            setToDefaults (params);
        }
        hosted.check (fault.isEmpty(), "finite, bounded output at " + where + (fault.isEmpty() ? "" : ": " + fault));
        hosted.check (level.rms (0) > kSoundRms && level.rms (1) > kSoundRms,
                      "a sine comes out of both channels at " + where + " (RMS " + level.text() + ")");
        hosted.check (smallest == 1 && largest == row.maxBlock, "blocks of 1 to " + juce::String (row.maxBlock)
                                                                  + " samples at " + where);
        plugin.releaseResources();
    }

    // Back at 48 kHz, after every other rate, against a fresh instance.
    const auto levelAt48k = [] (Instance& p) {
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer none;
        Sine sine (48000.0);
        Level level;
        for (int block = 0; block < 94; ++block) // one second
        {
            sine.fill (buffer, 512);
            p.processBlock (buffer, none);
            if (block >= 47)
                level.add (buffer, 512);
        }
        p.releaseResources();
        return level;
    };
    settle (plugin, 512);
    const auto cycled = levelAt48k (plugin);
    auto fresh = hosted.instantiate();
    if (fresh == nullptr)
        return;
    const auto reference = levelAt48k (*fresh);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto db = juce::Decibels::gainToDecibels (cycled.rms (ch) / reference.rms (ch));
        hosted.check (std::abs (db) < 0.5, "after every rate, channel " + juce::String (ch)
                                               + " sounds like a fresh instance at 48 kHz (" + juce::String (db, 2)
                                               + " dB apart)");
    }
}

//==============================================================================
// Processes on a thread of its own until stopped, like a host's audio callback, and notes the
// first output sample that is not finite or not bounded.
class AudioThread
{
public:
    AudioThread (Instance& pluginToRun, double rate, int blockSize)
        : plugin (pluginToRun), sine (rate), buffer (2, blockSize),
          blockDuration (std::chrono::microseconds ((juce::int64) (1.0e6 * blockSize / rate)))
    {
        thread = std::thread ([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    int blocks() const { return blockCount.load(); }
    // Read after stop().
    const juce::String& fault() const { return firstFault; }

private:
    void run()
    {
        juce::MidiBuffer midi;
        while (running)
        {
            sine.fill (buffer, buffer.getNumSamples());
            plugin.processBlock (buffer, midi);
            if (firstFault.isEmpty())
                firstFault = badSample (buffer, buffer.getNumSamples(), kAnySettingPeakLimit);
            ++blockCount;
            // About real time, so that the threads that set values or run the editor get their turn.
            std::this_thread::sleep_for (blockDuration);
        }
    }

    Instance& plugin;
    Sine sine;
    juce::AudioBuffer<float> buffer;
    std::chrono::microseconds blockDuration;
    std::atomic<bool> running { true };
    std::atomic<int> blockCount { 0 };
    juce::String firstFault;
    std::thread thread;
};

// A value in the upper part of the parameter's range that it can hold: a step of a stepped
// parameter, anything from 0.55 up for a continuous one. The values set before it all lie below
// 0.45, so an earlier value that wins cannot pass for the last one.
float finalValue (const juce::AudioProcessorParameter& p, juce::Random& random)
{
    if (const int steps = p.getNumSteps(); steps >= 2 && steps <= 16)
    {
        const int firstUpper = (int) std::ceil (0.55f * (float) (steps - 1));
        return (float) (firstUpper + random.nextInt (steps - firstUpper)) / (float) (steps - 1);
    }
    return 0.55f + 0.45f * random.nextFloat();
}

// Half of the parameters are moved from the message thread, with gestures, the other half from a
// thread of their own, while audio runs on a third. Each thread ends with a last value per
// parameter; those are the values the host shows once things settle, and the values the plug-in
// saves, which a fresh instance restores.
void checkParametersFromThreeThreads (const HostedPlugin& hosted)
{
    Stopwatch stopwatch ("parameters from three threads");
    auto instance = hosted.instantiate();
    if (instance == nullptr)
        return;
    auto& plugin = *instance;
    const auto params = hosted.parameters (plugin);
    Parameters fromMessageThread, fromOtherThread;
    for (int i = 0; i < params.size(); ++i)
        (i % 2 == 0 ? fromMessageThread : fromOtherThread).add (params[i]);

    juce::Random random (4711);
    std::vector<float> lastValues;
    for (auto* p : params)
        lastValues.push_back (finalValue (*p, random));
    const auto lastValueOf = [&] (juce::AudioProcessorParameter* p) { return lastValues[(size_t) params.indexOf (p)]; };

    constexpr int rounds = 150;
    plugin.prepareToPlay (48000.0, 64);
    int blocksWhileSetting = 0;
    juce::String audioFault;
    {
        AudioThread audio (plugin, 48000.0, 64);
        const auto blocksBefore = audio.blocks();

        std::thread other ([&] {
            juce::Random otherRandom (815);
            for (int round = 0; round < rounds; ++round)
            {
                for (auto* p : fromOtherThread)
                    p->setValueNotifyingHost (0.45f * otherRandom.nextFloat());
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
            for (auto* p : fromOtherThread)
                p->setValueNotifyingHost (lastValueOf (p));
        });

        for (int round = 0; round <= rounds; ++round)
        {
            for (auto* p : fromMessageThread)
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (round < rounds ? 0.45f * random.nextFloat() : lastValueOf (p));
                p->endChangeGesture();
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        other.join();
        blocksWhileSetting = audio.blocks() - blocksBefore;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        audio.stop();
        audioFault = audio.fault();
    }
    hosted.check (blocksWhileSetting >= 50, "audio ran while the values were set (" + juce::String (blocksWhileSetting)
                                                + " blocks)");
    hosted.check (audioFault.isEmpty(), "finite, bounded output while parameters move on two threads" +
                                            (audioFault.isEmpty() ? juce::String() : ": " + audioFault));
    settle (plugin, 64);

    auto restored = hosted.instantiate();
    if (restored == nullptr)
        return;
    const auto state = savedState (plugin);
    restored->prepareToPlay (48000.0, 512);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    settle (*restored, 512);
    const auto restoredParams = hosted.parameters (*restored);

    juce::StringArray shownWrong, savedWrong;
    for (int i = 0; i < params.size() && i < restoredParams.size(); ++i)
    {
        // Continuous parameters snap to their interval, at most a few thousandths of the range.
        const auto expected = lastValues[(size_t) i];
        const auto describe = [&] (float found) { return params[i]->getName (40) + " " + juce::String (found, 4); };
        if (std::abs (params[i]->getValue() - expected) > 0.005f)
            shownWrong.add (describe (params[i]->getValue()));
        if (std::abs (restoredParams[i]->getValue() - expected) > 0.005f)
            savedWrong.add (describe (restoredParams[i]->getValue()));
    }
    hosted.check (shownWrong.isEmpty(), "the host shows the last value set on each parameter (not so: "
                                            + shownWrong.joinIntoString (", ") + ")");
    hosted.check (savedWrong.isEmpty(), "the plug-in saves the last value set on each parameter (not so: "
                                            + savedWrong.joinIntoString (", ") + ")");
    plugin.releaseResources();
    restored->releaseResources();
}

//==============================================================================
// The value a parameter takes when `set` is set on it, where the host can tell: a stepped
// parameter rounds to its nearest step; a continuous one snaps to its interval, which in the upper
// half of its range is a small part of the normalised range. Below that, on a strongly skewed
// range, an interval can span much of it, and no expectation is made.
std::optional<float> expectedValue (const juce::AudioProcessorParameter& p, float set, float& tolerance)
{
    if (const int steps = p.getNumSteps(); steps >= 2 && steps <= 16)
    {
        tolerance = 1.0e-6f;
        return std::round (set * (float) (steps - 1)) / (float) (steps - 1);
    }
    tolerance = 0.01f;
    return set >= 0.5f ? std::optional<float> (set) : std::nullopt;
}

// Random values on every parameter, saved; other random values; the saved state restored into the
// same instance, whose next save must give the same bytes. JUCE's hosts keep showing the value
// they last set on a parameter whose snapped value the restore did not change, so the values are
// read from a fresh instance the state is restored into: it must hold what was set, and save the
// same bytes too.
void checkRandomStateRoundTrips (const HostedPlugin& hosted)
{
    Stopwatch stopwatch ("random state round trips");
    auto instance = hosted.instantiate();
    if (instance == nullptr)
        return;
    auto& plugin = *instance;
    const auto params = hosted.parameters (plugin);
    plugin.prepareToPlay (48000.0, 512);

    for (const juce::int64 seed : { 11, 12, 13, 14, 15 })
    {
        const auto round = "round trip with seed " + juce::String (seed) + ": ";
        juce::Random random (seed);
        std::vector<float> setValues;
        for (auto* p : params)
        {
            setValues.push_back (random.nextFloat());
            p->setValueNotifyingHost (setValues.back());
        }
        settle (plugin, 512);
        const auto state = savedState (plugin);

        for (auto* p : params)
            p->setValueNotifyingHost (random.nextFloat());
        settle (plugin, 512);
        const bool moved = savedState (plugin) != state;
        plugin.setStateInformation (state.getData(), (int) state.getSize());
        settle (plugin, 512);
        hosted.check (moved, round + "the state changed between saving and restoring");
        hosted.check (savedState (plugin) == state, round + "the next save gives the same bytes");

        auto fresh = hosted.instantiate();
        if (fresh == nullptr)
            return;
        fresh->prepareToPlay (48000.0, 512);
        fresh->setStateInformation (state.getData(), (int) state.getSize());
        settle (*fresh, 512);
        const auto freshParams = hosted.parameters (*fresh);
        juce::StringArray differing;
        int compared = 0;
        for (int i = 0; i < params.size() && i < freshParams.size(); ++i)
        {
            float tolerance = 0.0f;
            const auto expected = expectedValue (*params[i], setValues[(size_t) i], tolerance);
            if (! expected)
                continue;
            ++compared;
            if (std::abs (freshParams[i]->getValue() - *expected) > tolerance)
                differing.add (params[i]->getName (40) + " set to " + juce::String (setValues[(size_t) i], 4) + ", found "
                               + juce::String (freshParams[i]->getValue(), 4));
        }
        hosted.check (compared >= 10 && differing.isEmpty(),
                      round + "a fresh instance holds the values that were set (" + juce::String (compared)
                          + " compared; not so: " + differing.joinIntoString (", ") + ")");
        hosted.check (savedState (*fresh) == state, round + "a fresh instance saves the same bytes");
        fresh->releaseResources();
    }
    plugin.releaseResources();
}

//==============================================================================
// Each input layout the plug-in accepts processes sound into both output channels: a mono input
// must reach the right channel too.
void checkInputLayouts (const HostedPlugin& hosted)
{
    Stopwatch stopwatch ("input layouts");
    auto instance = hosted.instantiate();
    if (instance == nullptr)
        return;
    auto& plugin = *instance;
    int accepted = 0;

    for (const auto& input : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! plugin.checkBusesLayoutSupported (layout))
            continue;
        ++accepted;
        const auto name = input.getDescription();
        if (! plugin.setBusesLayout (layout))
        {
            hosted.check (false, "the host sets the accepted " + name + " input");
            continue;
        }

        plugin.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        Sine sine (48000.0);
        Level level;
        juce::String fault;
        for (int block = 0; block < 47 && fault.isEmpty(); ++block) // half a second
        {
            sine.fill (buffer, 512, input.size());
            plugin.processBlock (buffer, midi);
            fault = badSample (buffer, 512, kDefaultsPeakLimit);
            if (block >= 23)
                level.add (buffer, 512);
        }
        plugin.releaseResources();
        hosted.check (fault.isEmpty(), "finite, bounded output from a " + name + " input" + (fault.isEmpty() ? "" : ": " + fault));
        hosted.check (level.rms (0) > kSoundRms && level.rms (1) > kSoundRms,
                      "a " + name + " input comes out of both channels (RMS " + level.text() + ")");
    }
    hosted.check (accepted == (hosted.isVst3 ? 2 : 1), "the host may set " + juce::String (accepted) + " input layouts");
}

//==============================================================================
// The editor opened and closed while audio runs on another thread: no crash, the audio keeps
// running and stays finite, and no helper process is left.
void checkEditorWhileProcessing (const HostedPlugin& hosted)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cout << "  (no display: editor while processing skipped)" << std::endl;
        return;
    }
    Stopwatch stopwatch ("editor while processing");
    auto instance = hosted.instantiate();
    if (instance == nullptr)
        return;
    auto& plugin = *instance;

    constexpr int cycles = 5;
    int editorsShown = 0, cyclesWithAudio = 0;
    juce::StringArray leftAfterClosing;
    juce::String audioFault;
    plugin.prepareToPlay (48000.0, 512);
    {
        AudioThread audio (plugin, 48000.0, 512);
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            const auto blocksBefore = audio.blocks();
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
            if (editor == nullptr)
                break;
            editor->setTopLeftPosition (30, 30);
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
            editorsShown += editor->getWidth() >= 282 && editor->getHeight() >= 332 ? 1 : 0;
            editor.reset();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            // Half a second at 512 samples is 47 blocks; a stalled audio thread gets far fewer.
            cyclesWithAudio += audio.blocks() - blocksBefore >= 15 ? 1 : 0;
        }
        audio.stop();
        audioFault = audio.fault();
    }
    plugin.releaseResources();
    // Reopened at once, as a host may, so the helpers of earlier editors may still be leaving;
    // none may stay.
    leftAfterClosing = hosted.helpersLeft();

    hosted.check (editorsShown == cycles, "the editor opened at a sensible size while processing, "
                                              + juce::String (editorsShown) + " of " + juce::String (cycles) + " times");
    hosted.check (cyclesWithAudio == cycles, "audio kept running while the editor opened and closed ("
                                                 + juce::String (cyclesWithAudio) + " of " + juce::String (cycles) + ")");
    hosted.check (audioFault.isEmpty(), "finite, bounded output while the editor opens and closes"
                                            + (audioFault.isEmpty() ? juce::String() : ": " + audioFault));
    hosted.check (leftAfterClosing.isEmpty(), "no helper process left after closing the editors opened while processing (left: "
                                                  + leftAfterClosing.joinIntoString (", ") + ")");
}
} // namespace

void runSoakChecks (const HostedPlugin& hosted)
{
    checkRatesAndBlockSizes (hosted);
    checkParametersFromThreeThreads (hosted);
    checkRandomStateRoundTrips (hosted);
    checkInputLayouts (hosted);
    checkEditorWhileProcessing (hosted);
}
