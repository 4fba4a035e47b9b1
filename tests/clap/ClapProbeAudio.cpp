// Sound and controllers through the CLAP: the same input, parameter changes and MIDI give the
// VST3's output bit for bit; a learned controller reaches the host as a gesture.
#include "ClapProbe.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace probe
{
namespace
{
// Parameter changes, each applied at the start of the first block that starts at or after its
// sample: as CLAP value events at time 0 in that block, and as the VST3's setValue before it.
struct Move
{
    // Counted from the start of the run. In blocks of 512 the move at 12000 waits for the block
    // that starts at 12288, because the block before it starts at 11776 and is already under way.
    int atSample;
    const char* id;
    // In the parameter's own units. The CLAP gets this number as it is, while renderVst3 passes it
    // through normalisedOf first.
    double plain;
};

// Keep the rows sorted by atSample: forEachBlock walks them with one cursor and stops at the first
// row that is not due, so a row out of order would arrive late. A row past the start of the last
// block would not be delivered at all; 220000 is well inside the 240000 samples of a five second
// run.
constexpr Move kMoves[] = {
    { 12000, "drive", 0.8 },       { 36000, "lumor", 0.2 },  { 60000, "derez", 0.45 },
    { 84000, "char_order", 3.0 },  { 108000, "drive", 0.05 }, { 108000, "derez", 0.9 },
    // Two values for one parameter in the same block: the last one wins in both formats.
    { 132000, "char_order", 5.0 }, { 132000, "char_order", 1.0 },
    { 156000, "lumor", 1.0 },      { 180000, "drive", 0.6 },  { 200000, "mix", 0.5 },
    { 220000, "derez", 0.0 },
};

// Controller messages on MIDI channel 1 at their own samples (no controller is mapped, so they
// must leave the sound alone in both formats).
struct Controller
{
    // Unlike a move, a controller keeps its exact sample: it goes into the block that contains it,
    // with its offset from that block's start.
    int atSample;
    uint8_t number, value;
};

// In blocks of 512, sample 70001 falls in the block starting at 69632, at offset 369, and sample
// 150017 in the one starting at 150016, at offset 1. Each block scans the whole table, and
// ascending rows give ascending offsets within a block.
constexpr Controller kControllers[] = { { 5000, 1, 64 }, { 70001, 1, 10 }, { 150017, 7, 100 }, { 230000, 1, 127 } };

// One way of feeding the same material through both formats. The output is compared between
// formats within a run, not between runs, since moves land on different samples when the block
// boundaries differ.
struct Run
{
    const char* name;
    // Must not be empty, as it is indexed modulo its size. Entries belong between 1 and kMaxBlock:
    // a zero does not advance the walk, and a larger one would overrun the buffers made for
    // kMaxBlock frames.
    std::vector<uint32_t> blockSizes; // cycled through
    double seconds;
    bool monoInput;                   // audio ports config 1; the VST3 with a mono input bus
};

// The uneven sizes add up to 1535, so from one cycle to the next the block starts drift against
// the 512 grid and the moves meet many different boundaries.
const Run kRuns[] = {
    { "stereo in blocks of 512", { 512 }, 5.0, false },
    { "stereo in blocks of 1, 17, 512, 300, 64, 511, 2, 128", { 1, 17, 512, 300, 64, 511, 2, 128 }, 5.0, false },
#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
    { "mono input in blocks of 512", { 512 }, 5.0, true },
#endif
};

// Both channels are kept the same length; size() looks at the first one alone.
struct Audio
{
    std::array<std::vector<float>, 2> channels;
    size_t size() const { return channels[0].size(); }
};

// A sine on both sides, and a second, higher one on the right only.
Audio makeInput (size_t samples)
{
    Audio input;
    for (auto& c : input.channels)
        c.resize (samples);
    for (size_t i = 0; i < samples; ++i)
    {
        // Time is worked out from the index rather than summed up step by step, so no rounding
        // error builds up over the run.
        const auto t = (double) i / kRate;
        const auto low = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t);
        input.channels[0][i] = (float) low;
        input.channels[1][i] = (float) (low + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 3170.0 * t));
    }
    return input;
}

// Walks the blocks of a run: calls block (start, n, movesDue) for each.
template <typename Block>
void forEachBlock (const Run& run, size_t total, Block&& block)
{
    // Both cursors outlive the single block: nextMove makes sure a move is handed out once, and
    // index carries the cycle of sizes on.
    size_t nextMove = 0, index = 0;
    for (size_t start = 0; start < total;)
    {
        // The sizes are taken in turn and wrap around; the minimum with what remains keeps the
        // last block inside the input, so callers can use start and n as offsets without checking.
        const auto n = (uint32_t) std::min<size_t> (run.blockSizes[index++ % run.blockSizes.size()], total - start);
        // The pointers refer to rows of the static table, so they stay valid after this vector is
        // gone. Moves due at the same block keep their table order, which is what lets the last of
        // two values win.
        std::vector<const Move*> due;
        while (nextMove < std::size (kMoves) && (size_t) kMoves[nextMove].atSample <= start)
            due.push_back (&kMoves[nextMove++]);
        block (start, n, due);
        start += n;
    }
}

struct Rendered
{
    Audio output;
    // Stays false on every early return, so the caller can tell a run that did not happen from one
    // that produced silence.
    bool complete = false;
    // Counts everything the CLAP sends out during the run. renderVst3 leaves it at 0.
    int echoedEvents = 0;
};

// Follows CLAP's order of calls: choose the port config, activate, then start, process and stop on
// the audio thread, then deactivate. The work inside audio.run writes to locals by reference that
// are read straight afterwards, so this relies on run returning once the work is done.
Rendered renderClap (AudioThread& audio, const Run& run, const Audio& input)
{
    Rendered result;
    for (auto& c : result.output.channels)
        c.assign (input.size(), 0.0f);

    auto instance = newInstance();
    if (instance == nullptr)
        return result;
    auto& inst = *instance;
#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
    if (run.monoInput)
    {
        // The config has to be chosen while the plug-in is inactive, hence before activate. The
        // null test comes first so that a missing extension becomes a failure line and not a
        // crash.
        const auto* configs = inst.extension<clap_plugin_audio_ports_config> (CLAP_EXT_AUDIO_PORTS_CONFIG);
        check (configs != nullptr && configs->select (inst.plugin, 1), juce::String (run.name) + ": the mono input config selected");
    }
#endif
    const auto minBlock = *std::min_element (run.blockSizes.begin(), run.blockSizes.end());
    check (inst.activate (kRate, minBlock, kMaxBlock), juce::String (run.name) + ": activated");

    bool processFault = false;
    if (inst.isActive())
        audio.run ([&] {
            // Leaving here keeps complete false, which the caller reports as a run that was not
            // processed in full.
            if (! inst.plugin->start_processing (inst.plugin))
                return;
            BlockRunner runner (run.monoInput ? 1 : 2);
            forEachBlock (run, input.size(), [&] (size_t start, uint32_t n, const std::vector<const Move*>& due) {
                runner.events.clear();
                for (const auto* move : due)
                    runner.events.paramValue (0, clapIdOf (move->id), move->plain);
                // Pushed after the moves, which all sit at time 0, so the list stays in the time
                // order CLAP asks for.
                for (const auto& cc : kControllers)
                    if ((size_t) cc.atSample >= start && (size_t) cc.atSample < start + n)
                        runner.events.midi ((uint32_t) ((size_t) cc.atSample - start), 0, 0xb0, cc.number, cc.value);

                const float* in[2] = { input.channels[0].data() + start, input.channels[1].data() + start };
                float* out[2] = { result.output.channels[0].data() + start, result.output.channels[1].data() + start };
                // Once a block has failed, the short circuit stops further calls to process; the
                // walk goes on, but the rest of the output stays at the zeros it was filled with.
                processFault = processFault || processFailed (runner.process (inst.plugin, in, out, n));
                result.echoedEvents += (int) runner.out.events.size();
                runner.out.events.clear();
            });
            inst.plugin->stop_processing (inst.plugin);
            result.complete = ! processFault;
        });
    inst.deactivate();
    check (! processFault, juce::String (run.name) + ": no block reports an error");
    finish (inst, run.name);
    return result;
}

// The counterpart of renderClap, on the calling thread. It shares forEachBlock with it so that
// both formats see the same block boundaries and the same moves in the same blocks, without which
// a bit for bit comparison would mean nothing.
Rendered renderVst3 (Vst3Plugin& vst3, const Run& run, const Audio& input)
{
    Rendered result;
    for (auto& c : result.output.channels)
        c.assign (input.size(), 0.0f);

    auto plugin = vst3.instantiate();
    if (plugin == nullptr)
        return result;
    if (run.monoInput)
    {
        // The layout must be settled before prepareToPlay. The output stays stereo, so the buffer
        // needs two channels even with a mono input.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        check (plugin->setBusesLayout (layout), juce::String (run.name) + ": the VST3 takes a mono input");
    }
    plugin->prepareToPlay (kRate, (int) kMaxBlock);

    juce::AudioBuffer<float> buffer (2, (int) kMaxBlock);
    juce::MidiBuffer midi;
    forEachBlock (run, input.size(), [&] (size_t start, uint32_t n, const std::vector<const Move*>& due) {
        for (const auto* move : due)
        {
            // setValue takes a normalised value from 0 to 1, not the plain one. A parameter that
            // is not found is passed over here.
            const auto& row = rowOf (move->id);
            if (auto* p = vst3Parameter (*plugin, row.name))
                p->setValue (normalisedOf (row, move->plain));
        }
        // The plug-in may leave its own MIDI output in this buffer, which would otherwise be fed
        // back to it as input.
        midi.clear();
        for (const auto& cc : kControllers)
            if ((size_t) cc.atSample >= start && (size_t) cc.atSample < start + n)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, cc.number, cc.value), (int) ((size_t) cc.atSample - start));

        // processBlock works in place, so the input is copied in afresh for each block and the
        // shared input remains intact for the other format.
        buffer.copyFrom (0, 0, input.channels[0].data() + start, (int) n);
        if (run.monoInput)
            buffer.clear (1, 0, (int) n);
        else
            buffer.copyFrom (1, 0, input.channels[1].data() + start, (int) n);
        // A view of the first n frames of the same memory, without copying: the plug-in takes its
        // block length from the buffer, and the full one would make every block 512 long.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, (int) n);
        plugin->processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            std::copy (block.getReadPointer (ch), block.getReadPointer (ch) + n, result.output.channels[(size_t) ch].data() + start);
    });
    plugin->releaseResources();
    result.complete = true;
    return result;
}

// Walks frame by frame, so the result names the earliest difference in time, and an empty string
// means none. Comparing bytes is stricter than ==: 0.0 and -0.0 differ, while two NaNs with the
// same bits match, which is why the caller also tests for finite output. Both sides must have the
// same length.
juce::String firstDifference (const Audio& a, const Audio& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t ch = 0; ch < 2; ++ch)
            if (std::memcmp (&a.channels[ch][i], &b.channels[ch][i], sizeof (float)) != 0)
                return "sample " + juce::String ((juce::int64) i) + " of channel " + juce::String ((int) ch) + ": "
                       + juce::String (a.channels[ch][i], 9) + " against " + juce::String (b.channels[ch][i], 9);
    return {};
}

// For scale, a sine with a peak of 0.3, like the left input, has an RMS of about 0.212. An empty
// vector gives 0 instead of a division by zero.
double rmsOf (const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const auto s : samples)
        sum += (double) s * s;
    return samples.empty() ? 0.0 : std::sqrt (sum / (double) samples.size());
}

bool allFinite (const Audio& audio)
{
    for (const auto& c : audio.channels)
        for (const auto s : c)
            if (! std::isfinite (s))
                return false;
    return true;
}
} // namespace

void checkProcessingMatchesVst3 (AudioThread& audio, Vst3Plugin& vst3)
{
    for (const auto& run : kRuns)
    {
        const auto input = makeInput ((size_t) (run.seconds * kRate));
        const auto clap = renderClap (audio, run, input);
        const auto reference = renderVst3 (vst3, run, input);
        if (! clap.complete || ! reference.complete)
        {
            // An incomplete output still holds the zeros it was filled with, so the comparisons
            // below would only add misleading failures.
            check (false, juce::String (run.name) + ": both formats processed the whole run");
            continue;
        }

        const auto difference = firstDifference (clap.output, reference.output);
        check (difference.isEmpty(), juce::String (run.name) + ": the CLAP's output is the VST3's bit for bit (first difference at "
                                         + difference + ")");
        check (allFinite (clap.output), juce::String (run.name) + ": finite output");
        const auto left = rmsOf (clap.output.channels[0]), right = rmsOf (clap.output.channels[1]);
        // Two silent outputs would also match bit for bit; this keeps such a run from passing.
        check (left > 0.01 && right > 0.01, juce::String (run.name) + ": sound in both channels (RMS " + juce::String (left, 4)
                                                + " / " + juce::String (right, 4) + ")");
        check (clap.echoedEvents == 0, juce::String (run.name) + ": the host's value events are not echoed back ("
                                           + juce::String (clap.echoedEvents) + " events came back)");
    }
}

//==============================================================================
namespace
{
// Data that is not a JUCE XML chunk gives a null pointer and so false. The default of -1 keeps a
// Map without a cc attribute from matching.
bool mapsController74ToLumor (const std::vector<uint8_t>& chunk)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.data(), (int) chunk.size());
    if (auto* mappings = xml != nullptr ? xml->getChildByName ("MidiMappings") : nullptr)
        for (auto* map : mappings->getChildWithTagNameIterator ("Map"))
            if (map->getIntAttribute ("cc", -1) == 74 && map->getStringAttribute ("param") == "lumor")
                return true;
    return false;
}

struct Arrival
{
    OutEvent event;
    // Negative for events that came in a flush after processing had ended.
    double ms; // since the block that carried the controller
};
} // namespace

namespace
{
// MIDI learn is armed only from the editor, so the mapping arrives the way a saved session
// brings it back: inside the state. Then controller 74 at 100 in a block must come back to the
// host as a gesture on Lumor.
void learnReachesHost (AudioThread& audio, Instance& inst, const juce::String& where)
{

    const auto fresh = saveState (inst);
    auto xml = fresh ? juce::AudioProcessor::getXmlFromBinary (fresh->data(), (int) fresh->size()) : nullptr;
    check (xml != nullptr && xml->hasTagName ("OndevalMiniParameters"), where + "the saved state is the plug-in's chunk");
    if (xml == nullptr)
        return;
    // The element belongs to the XML tree, as does the Map added to it, so neither is deleted
    // here. Mappings already present are kept.
    auto* mappings = xml->getChildByName ("MidiMappings");
    if (mappings == nullptr)
        mappings = xml->createNewChildElement ("MidiMappings");
    auto* map = mappings->createNewChildElement ("Map");
    map->setAttribute ("cc", 74);
    map->setAttribute ("param", "lumor");
    juce::MemoryBlock mapped;
    juce::AudioProcessor::copyXmlToBinary (*xml, mapped);

    check (loadState (inst, { mapped.begin(), mapped.end() }), where + "the state with a controller mapping loads");
    // A successful load alone does not show that the mapping was understood; saving again does.
    const auto resaved = saveState (inst);
    check (resaved && mapsController74ToLumor (*resaved), where + "the loaded controller mapping is in the next save");
    serveMainThread (100);

    const auto lumor = clapIdOf ("lumor"), drive = clapIdOf ("drive");
    const auto& row = rowOf ("lumor");
    // The controller's 0..127 spread linearly over the range: for a range of 0 to 1, 100 gives
    // about 0.787.
    const double target = row.start + (row.end - row.start) * 100.0 / 127.0;
    // If Lumor already stood near the target, the closing get_value check would pass without the
    // controller having done anything.
    const auto before = valueOf (inst, lumor);
    check (before && std::abs (*before - target) > 0.05, where + "Lumor starts away from 100/127");

    std::vector<Arrival> arrivals;
    // Reserved here so that the audio thread does not have to allocate; the capacity test in the
    // loop drops surplus events for the same reason.
    arrivals.reserve (4096);
    bool started = false, processFault = false;
    check (inst.activate (kRate, 32, kMaxBlock), where + "activated for MIDI learn");
    if (inst.isActive())
        audio.run ([&] {
            started = inst.plugin->start_processing (inst.plugin);
            if (! started)
                return;
            BlockRunner runner;
            const auto t0 = std::chrono::steady_clock::now();
            const auto msSince = [&] { return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count(); };
            // Blocks at about the pace of real time, for a second and a half at most, and ten
            // blocks more once the gesture has ended (to see whatever else comes back).
            int blocksLeft = -1;
            // blocksLeft is -1 until Lumor's gesture ends. That block sets it to 11 and counts it
            // down to 10 at once, so ten more blocks follow before 0 ends the loop. Without a
            // gesture, the time limit ends it.
            for (int block = 0; msSince() < 1500.0 && blocksLeft != 0; ++block)
            {
                runner.events.clear();
                if (block == 0)
                    runner.events.midi (7, 0, 0xb0, 74, 100);
                // Host changes to another parameter, before and during the wait, so that an echo
                // of them would show up among the arrivals.
                if (block == 0 || block == 4)
                    runner.events.paramValue (0, drive, block == 0 ? 0.4 : 0.5);
                processFault = processFault || processFailed (runner.processSilence (inst.plugin, kMaxBlock));
                for (const auto& e : runner.out.events)
                {
                    if (arrivals.size() < arrivals.capacity())
                        arrivals.push_back ({ e, msSince() });
                    // Only the first gesture end starts the countdown; a later one must not
                    // prolong it.
                    if (e.type == CLAP_EVENT_PARAM_GESTURE_END && e.param == lumor && blocksLeft < 0)
                        blocksLeft = 11;
                }
                runner.out.events.clear();
                blocksLeft = blocksLeft > 0 ? blocksLeft - 1 : blocksLeft;
                // 512 frames at 48 kHz last about 10.7 ms, so this pause keeps near real time and
                // leaves other threads room to run.
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            inst.plugin->stop_processing (inst.plugin);
        });
    inst.deactivate();
    check (started && ! processFault, where + "processing ran for MIDI learn");

    // Whatever the plug-in asked to flush once it was inactive again.
    serveMainThread (100);
    // Appended after the events from processing, so the list stays in order of arrival for the
    // search below.
    for (const auto& e : inst.host.flushedEvents)
        arrivals.push_back ({ e, -1.0 });

    // Returns arrivals.size() when nothing is found, and a search starting there returns it again.
    // The three chained searches can therefore be judged by the last: end is in range only if
    // begin, value and end came in that order.
    const auto find = [&] (uint16_t type, size_t from) {
        for (size_t i = from; i < arrivals.size(); ++i)
            if (arrivals[i].event.type == type && arrivals[i].event.param == lumor)
                return i;
        return arrivals.size();
    };
    const auto begin = find (CLAP_EVENT_PARAM_GESTURE_BEGIN, 0);
    const auto value = find (CLAP_EVENT_PARAM_VALUE, begin);
    const auto end = find (CLAP_EVENT_PARAM_GESTURE_END, value);
    check (end < arrivals.size(), where + "gesture begin, value and gesture end for Lumor, in that order (" + juce::String ((int) arrivals.size())
                                      + " events came)");
    if (value < arrivals.size())
    {
        const auto& v = arrivals[value];
        // One controller step is 1/127, about 0.0079 of a 0 to 1 range, so there the tolerance
        // tells 100 from 99 or 101.
        check (std::abs (v.event.value - target) < 0.002, where + "the value sent is 100/127 of Lumor's range (found " + juce::String (v.event.value) + ")");
        check (v.ms >= 0.0 && v.ms <= 1000.0, where + "the value came within a second, in process (after "
                                                  + (v.ms >= 0.0 ? juce::String (v.ms, 0) + " ms)" : juce::String ("processing, in a flush)")));
    }

    bool echoed = false, others = false, malformed = false;
    for (const auto& a : arrivals)
    {
        echoed = echoed || a.event.param == drive;
        // Also true for a Drive event; the separate flag lets the failure line say that it was an
        // echo.
        others = others || a.event.param != lumor;
        malformed = malformed || ! a.event.wellFormed;
    }
    check (! echoed, where + "the host's own Drive events are not echoed back");
    check (! others, where + "only Lumor's events come back");
    check (! malformed, where + "the events are well formed");

    const auto after = valueOf (inst, lumor);
    check (after && std::abs (*after - target) < 0.002, where + "get_value reports Lumor at 100/127 (found "
                                                            + (after ? juce::String (*after) : juce::String ("nothing")) + ")");
}
} // namespace

// A second instance lives beside the first for a while and goes first, so the one that stays
// must keep its main-thread work running on its own host. A host without timer-support and
// posix-fd-support leaves JUCE's message loop to the plug-in's own thread.
void checkMidiLearn (AudioThread& audio)
{
    {
        // Created first and finished first, so the remaining instance is tested after another one
        // has been torn down.
        auto sibling = newInstance();
        auto instance = newInstance();
        if (sibling != nullptr)
            finish (*sibling, "MIDI learn, the instance destroyed first");
        if (instance != nullptr)
        {
            learnReachesHost (audio, *instance, "");
            finish (*instance, "MIDI learn");
        }
    }

    // A host that offers timer-support but refuses every timer is a host without a run loop too.
    for (const auto& [runLoop, where] : { std::pair { ProbeHost::RunLoop::none, "without a run loop" },
                                          std::pair { ProbeHost::RunLoop::timersRefused, "whose register_timer fails" } })
    {
        // Built directly because newInstance takes no run loop argument; ok() therefore has to be
        // checked here.
        Instance bare (*factory, kPluginId, runLoop);
        check (bare.ok(), juce::String ("an instance in a host ") + where);
        if (! bare.ok())
            continue;
        check (bare.host.fds().empty() && bare.host.timers().empty(), juce::String (where) + ": nothing registered");
        learnReachesHost (audio, bare, juce::String (where) + ": ");
        finish (bare, juce::String ("MIDI learn ") + where);
    }
}

// The oversampling arrives inside a state while the host runs the plug-in: the host is asked for
// a restart, and the next activation reports the filters' latency and tells the host about it.
void checkOversamplingLatency()
{
    auto instance = newInstance();
    if (instance == nullptr)
        return;
    auto& inst = *instance;
    const auto* latency = inst.extension<clap_plugin_latency> (CLAP_EXT_LATENCY);
    check (latency != nullptr, "oversampling: the latency extension is offered");

    check (inst.activate (kRate, 32, kMaxBlock), "oversampling: activated");
    const auto fresh = saveState (inst);
    auto xml = fresh ? juce::AudioProcessor::getXmlFromBinary (fresh->data(), (int) fresh->size()) : nullptr;
    check (xml != nullptr, "oversampling: the saved state is the plug-in's chunk");
    // Leaving early still goes through finish, so the instance, active at this point, is torn down
    // and its breaches are reported.
    if (xml == nullptr || latency == nullptr)
        return finish (inst, "oversampling");
    check (latency->get (inst.plugin) == 0, "oversampling: off, the latency is 0");

    xml->setAttribute ("oversampling", 4);
    juce::MemoryBlock chosen;
    juce::AudioProcessor::copyXmlToBinary (*xml, chosen);
    // Counted before the load, so that earlier requests do not satisfy the check.
    const int restarts = inst.host.count (ProbeHost::requestRestart);
    check (loadState (inst, { chosen.begin(), chosen.end() }), "oversampling: a state choosing 4x loads while active");
    serveMainThread (50);
    check (inst.host.count (ProbeHost::requestRestart) > restarts, "oversampling: the new latency asks the host for a restart");

    // The probe's host merely counts the request; this deactivation and the activation after it
    // play the restart.
    inst.deactivate();
    // Taken after deactivating, so the difference covers the new activation alone, and exactly one
    // notice is expected from it.
    const int told = inst.host.count (ProbeHost::latencyChanged);
    check (inst.activate (kRate, 32, kMaxBlock), "oversampling: activated again");
    check (latency->get (inst.plugin) > 0, "oversampling: 4x reports its filters' latency");
    check (inst.host.count (ProbeHost::latencyChanged) == told + 1, "oversampling: the host is told once, while activating");
    inst.deactivate();
    finish (inst, "oversampling");
}

} // namespace probe
