// Saved state through clap.state: the same bytes as the chunk inside the VST3's state, read back
// whole, and hostile streams that must fail cleanly or still give the same bytes.
#include "ClapProbe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace probe
{
namespace
{
// Values away from the defaults, each on its parameter's step grid, as plain values for the
// CLAP and normalised ones for the VST3 (the host test's values).
struct StateValue
{
    const char* id;
    double plain;
    float normalised;
};

constexpr StateValue kStateValues[] = {
    { "mix", 0.25, 0.5f }, { "timbre", 0.25, 0.25f }, { "lumor", 0.35, 0.35f }, { "lumor_path", 1.0, 1.0f }, { "char_order", 3.0, 0.6f },
};

using Bytes = std::vector<uint8_t>;

// The plug-in's chunk at the start of the VST3's component state, as JUCE's VST3 host keeps it:
// binary XML whose IComponent element holds the component state in JUCE's base64. The chunk is
// JUCE binary XML itself: magic, length, text, terminating zero.
std::optional<Bytes> pluginChunkOf (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock contents;
    if (component == nullptr || ! contents.fromBase64Encoding (component->getAllSubText()))
        return std::nullopt;

    constexpr juce::uint32 kXmlMagic = 0x21324356;
    if (contents.getSize() <= 9 || juce::ByteOrder::littleEndianInt (contents.getData()) != kXmlMagic)
        return std::nullopt;
    const auto size = 9 + (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (contents.getData(), 4));
    if (size > contents.getSize())
        return std::nullopt;
    const auto* data = static_cast<const uint8_t*> (contents.getData());
    return Bytes (data, data + size);
}

std::optional<Bytes> vst3Chunk (Vst3Plugin& vst3)
{
    auto plugin = vst3.instantiate();
    if (plugin == nullptr)
        return std::nullopt;
    plugin->prepareToPlay (kRate, (int) kMaxBlock);
    for (const auto& v : kStateValues)
        if (auto* p = vst3Parameter (*plugin, rowOf (v.id).name))
            p->setValueNotifyingHost (v.normalised);

    // Parameter changes reach a VST3 processor inside its next block, and its controller on the
    // message thread.
    juce::AudioBuffer<float> silence (2, (int) kMaxBlock);
    juce::MidiBuffer midi;
    for (int tick = 0; tick < 5; ++tick)
    {
        silence.clear();
        plugin->processBlock (silence, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    plugin->releaseResources();
    return pluginChunkOf (state);
}

std::vector<std::optional<double>> allValues (Instance& inst)
{
    std::vector<std::optional<double>> values;
    for (const auto& row : ondeval::params::kParameterTable)
        values.push_back (valueOf (inst, clapIdOf (row.id)));
    return values;
}

juce::String describe (const Bytes& a, const Bytes& b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return juce::String ((int) a.size()) + " against " + juce::String ((int) b.size()) + " bytes, first difference at byte "
           + juce::String ((int) at);
}

//==============================================================================
// A reader over the given bytes that hands out at most `chunk` bytes per call, and fails with -1
// once `failAt` bytes are out.
std::function<int64_t (void*, uint64_t)> reader (const Bytes& bytes, uint64_t chunk, uint64_t failAt = UINT64_MAX)
{
    auto position = std::make_shared<size_t> (0);
    return [&bytes, chunk, failAt, position] (void* buffer, uint64_t size) -> int64_t {
        if (*position >= failAt)
            return -1;
        const auto n = std::min<uint64_t> ({ size, chunk, bytes.size() - *position, failAt - *position });
        std::memcpy (buffer, bytes.data() + *position, (size_t) n);
        *position += (size_t) n;
        return (int64_t) n;
    };
}

// Past this the endless stream ends after all, so that a reader without a limit fails the
// check instead of running out of memory.
constexpr uint64_t kEndlessGivesUpAt = 512ull << 20;
constexpr uint64_t kStateLimit = 64ull << 20;

// The start of a chunk that claims almost 2 GiB, then attributes without end. Samples the
// process's resident memory as it goes.
std::function<int64_t (void*, uint64_t)> endlessReader (uint64_t& peakResident)
{
    auto delivered = std::make_shared<uint64_t> (0);
    return [delivered, &peakResident] (void* buffer, uint64_t size) -> int64_t {
        static const std::string head = std::string ("\x56\x43\x32\x21\xf0\xff\xff\x7f", 8) + "<OndevalMiniParameters ";
        static const std::string attribute = "a=\"0.5\" ";
        if (*delivered >= kEndlessGivesUpAt)
            return 0;
        auto* out = static_cast<char*> (buffer);
        const auto n = (size_t) std::min<uint64_t> (size, 1 << 20);
        for (size_t i = 0; i < n; ++i)
        {
            const auto at = *delivered + i;
            out[i] = at < head.size() ? head[(size_t) at] : attribute[(size_t) ((at - head.size()) % attribute.size())];
        }
        if ((*delivered >> 22) != ((*delivered + n) >> 22))
            peakResident = std::max (peakResident, residentBytes());
        *delivered += n;
        return (int64_t) n;
    };
}

Bytes garbage()
{
    Bytes bytes (4096);
    juce::Random random (74);
    for (auto& b : bytes)
        b = (uint8_t) random.nextInt (256);
    return bytes;
}

Bytes foreignChunk()
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SomeOtherPluginState"), block);
    return { block.begin(), block.end() };
}

// Streams that load must leave the instance holding exactly what they carried; the others must
// fail and leave it as it was.
void checkHostileLoads (const Bytes& saved, const Bytes& defaults)
{
    const auto rubbish = garbage(), foreign = foreignChunk();
    uint64_t peakResident = 0;

    struct LoadCase
    {
        const char* name;
        std::function<int64_t (void*, uint64_t)> read;
        const Bytes* loads; // what the instance then saves; null for a stream that must fail
        bool endless = false;
    };
    const LoadCase cases[] = {
        { "a stream that gives one byte per read", reader (defaults, 1), &defaults },
        { "a stream that ends at once", [] (void*, uint64_t) -> int64_t { return 0; }, nullptr },
        { "a stream that fails halfway", reader (defaults, 64, defaults.size() / 2), nullptr },
        { "garbage", reader (rubbish, 1 << 20), nullptr },
        { "another plug-in's chunk", reader (foreign, 1 << 20), nullptr },
        { "an endless stream of a chunk that claims 2 GiB", endlessReader (peakResident), nullptr, true },
    };

    for (const auto& c : cases)
    {
        const juce::String where (c.name);
        auto instance = newInstance();
        if (instance == nullptr)
            return;
        auto& inst = *instance;
        check (loadState (inst, saved), where + ": the instance first holds the saved values");
        const auto valuesBefore = allValues (inst);

        peakResident = residentBytes();
        const auto residentBefore = peakResident;
        const auto started = std::chrono::steady_clock::now();
        InStream in (c.read);
        const auto* state = inst.extension<clap_plugin_state> (CLAP_EXT_STATE);
        const bool loaded = state != nullptr && state->load (inst.plugin, &in.stream);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        check (loaded == (c.loads != nullptr), where + (c.loads != nullptr ? ": loads" : ": load fails"));
        const auto after = saveState (inst);
        const auto& expected = c.loads != nullptr ? *c.loads : saved;
        check (after && *after == expected, where + (c.loads != nullptr ? ": then saves what the stream carried ("
                                                                        : ": the instance keeps its state (")
                                                + (after ? describe (*after, expected) : juce::String ("no save")) + ")");
        if (c.loads == nullptr)
            check (allValues (inst) == valuesBefore, where + ": get_value reports the same values as before");

        if (c.endless)
        {
            const auto mib = [] (uint64_t bytes) { return juce::String ((double) bytes / (1 << 20), 1) + " MiB"; };
            check (in.delivered <= kStateLimit + (1 << 20), where + ": reading stops past 64 MiB (read " + mib (in.delivered) + ")");
            check (seconds < 30.0, where + ": gives up within 30 s (took " + juce::String (seconds, 1) + " s)");
            check (peakResident - residentBefore < (256ull << 20),
                   where + ": memory stays bounded (grew by " + mib (peakResident - residentBefore) + ")");
        }
        finish (inst, where);
    }
}

// Short writes are written on; a stream that takes nothing or fails makes save fail, after few
// writes.
void checkHostileSaves (const Bytes& saved)
{
    struct SaveCase
    {
        const char* name;
        std::function<int64_t (const void*, uint64_t)> write;
        bool saves;
        uint64_t mostWrites;
    };
    // The writer that never takes anything fails after a thousand tries, so that a save that
    // keeps trying ends, and fails the check on the number of writes.
    int tries = 0;
    const SaveCase cases[] = {
        { "a stream that takes one byte per write", [] (const void*, uint64_t) -> int64_t { return 1; }, true, saved.size() },
        { "a stream that takes nothing", [&tries] (const void*, uint64_t) -> int64_t { return ++tries > 1000 ? -1 : 0; }, false, 1000 },
        { "a stream that fails", [] (const void*, uint64_t) -> int64_t { return -1; }, false, 1 },
        { "a stream that fails after 100 bytes",
          [taken = std::make_shared<uint64_t> (0)] (const void*, uint64_t size) -> int64_t {
              if (*taken >= 100)
                  return -1;
              const auto n = std::min<uint64_t> (size, 100 - *taken);
              *taken += n;
              return (int64_t) n;
          },
          false, 101 },
    };

    auto instance = newInstance();
    if (instance == nullptr || ! loadState (*instance, saved))
    {
        check (false, "an instance holding the saved values for the save streams");
        return;
    }
    auto& inst = *instance;
    const auto* state = inst.extension<clap_plugin_state> (CLAP_EXT_STATE);
    for (const auto& c : cases)
    {
        const juce::String where (c.name);
        OutStream out (c.write);
        const bool ok = state->save (inst.plugin, &out.stream);
        check (ok == c.saves, where + (c.saves ? ": save succeeds" : ": save fails"));
        check (out.calls <= c.mostWrites, where + ": at most " + juce::String (c.mostWrites) + " writes (took "
                                              + juce::String (out.calls) + ")");
        if (c.saves)
            check (out.bytes == saved, where + ": the same bytes (" + describe (out.bytes, saved) + ")");
    }
    const auto after = saveState (inst);
    check (after && *after == saved, "after the failed saves, a whole save gives the same bytes");
    finish (inst, "save streams");
}
} // namespace

void checkState (Vst3Plugin& vst3)
{
    Bytes saved, defaults;
    {
        auto instance = newInstance();
        if (instance == nullptr)
            return;
        auto& inst = *instance;
        const auto fresh = saveState (inst);
        check (fresh.has_value(), "a fresh instance saves");
        defaults = fresh.value_or (Bytes {});

        std::vector<std::pair<clap_id, double>> values;
        for (const auto& v : kStateValues)
            values.push_back ({ clapIdOf (v.id), v.plain });
        const auto echoed = flushValues (inst, values);
        check (echoed.empty(), "setting the values through flush sends nothing back");
        const auto withValues = saveState (inst);
        check (withValues.has_value(), "the instance saves with the values set");
        saved = withValues.value_or (Bytes {});
        finish (inst, "state");
    }

    const auto reference = vst3Chunk (vst3);
    check (reference.has_value(), "the VST3's state carries the plug-in's chunk");
    if (reference)
        check (saved == *reference, "the CLAP saves the chunk the VST3 carries for the same values (" + describe (saved, *reference) + ")");

    if (auto instance = newInstance())
    {
        auto& inst = *instance;
        bool startsElsewhere = true;
        for (const auto& v : kStateValues)
            startsElsewhere = startsElsewhere && std::abs (valueOf (inst, clapIdOf (v.id)).value_or (v.plain) - v.plain) > 0.01;
        check (startsElsewhere, "a fresh instance starts away from the values being restored");

        inst.host.rescanFlags = 0;
        check (loadState (inst, saved), "a fresh instance loads the saved bytes");
        // The host learns the loaded values: told to read them again, or sent each one.
        serveMainThread (100);
        auto sent = inst.host.flushedEvents;
        const auto flushed = flushValues (inst, {});
        sent.insert (sent.end(), flushed.begin(), flushed.end());
        bool everyValueSent = true;
        for (const auto& v : kStateValues)
            everyValueSent = everyValueSent && std::any_of (sent.begin(), sent.end(), [&] (const OutEvent& e) {
                                 return e.type == CLAP_EVENT_PARAM_VALUE && e.param == clapIdOf (v.id);
                             });
        check ((inst.host.rescanFlags.load() & CLAP_PARAM_RESCAN_VALUES) != 0 || everyValueSent,
               "after the load the host rescans the values or is sent each loaded value");
        for (const auto& v : kStateValues)
        {
            const auto got = valueOf (inst, clapIdOf (v.id));
            check (got && std::abs (*got - v.plain) < 1.0e-6, juce::String (v.id) + " restored to " + juce::String (v.plain)
                                                              + " (found " + (got ? juce::String (*got) : juce::String ("nothing")) + ")");
        }
        const auto again = saveState (inst);
        check (again && *again == saved, "the restored instance saves the same bytes");
        finish (inst, "state, restored");
    }

    checkHostileLoads (saved, defaults);
    checkHostileSaves (saved);
}
} // namespace probe
