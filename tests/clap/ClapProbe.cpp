// Loads the built CLAP plug-in with dlopen, hosts it through a host of its own (ProbeHost) and
// checks what a CLAP host sees of it, against the wrapper's contract and against the VST3 loaded
// through JUCE's hosting classes. One line per failure, a summary, non-zero exit on any failure.
// Usage: lumor_clap_probe "PATH/THE LUMOR.clap" PATH.vst3
#include "ClapProbe.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <set>
#include <string>
#include <sys/prctl.h>

namespace probe
{
namespace
{
// Plain ints that check() changes without a lock, so check() belongs on one thread. The lambdas
// run on the audio thread here write to locals, and the main thread checks those afterwards.
int failures = 0, checks = 0;

struct GoldenId
{
    const char* id;
    clap_id clapId;
};

// FNV-1a (32 bit) of each string id, written out: saved automation holds these numbers, so
// they must never change, whatever the code that computes them does.
constexpr GoldenId kGoldenIds[kNumParameters] = {
    { "mix", 3616496481u },        { "dimension", 1728801507u },      { "expanse", 3816548595u },
    { "timbre", 2140570164u },     { "ascend", 728328791u },          { "descend", 1071249413u },
    { "drive", 531555959u },       { "lumor", 789954740u },           { "shimmer", 304355316u },
    { "input_gain", 1810561487u }, { "output_gain", 3428202122u },    { "mod_depth", 859268329u },
    { "mod_rate", 3926935750u },   { "diffusion", 3366184964u },      { "damping", 3143743637u },
    { "hpf_freq", 24034756u },     { "lpf_freq", 2452261424u },       { "early_mod", 2198486391u },
    { "ducking_amount", 2252752465u }, { "tilt_eq", 1909069745u },    { "hiss", 1252798888u },
    { "saturation", 4121092745u }, { "gate", 375450386u },            { "wow_rate", 3307938195u },
    { "wow_rnd", 2627334803u },    { "filter_path", 3081809071u },    { "lumor_path", 880924874u },
    { "shimmer_path", 1572829962u }, { "derez", 856368175u },         { "char_order", 3092274014u },
};
} // namespace

// Null until main has initialised the entry and asked for the factory. newInstance() and the
// groups dereference it without a test, so main runs no group while it is null. It points into the
// loaded module and must not be used after deinit or dlclose.
const clap_plugin_factory* factory = nullptr;

// Records the result and carries on: a failure neither throws nor returns early, so a caller that
// has just checked a pointer must still guard its own use of it. The message is built on passing
// checks too, so its expressions must be valid either way.
void check (bool ok, const juce::String& what)
{
    ++checks;
    if (! ok)
    {
        ++failures;
        std::cout << "  FAILED: " << what << std::endl;
    }
}

std::unique_ptr<Instance> newInstance()
{
    auto instance = std::make_unique<Instance> (*factory, kPluginId);
    // A null plugin pointer means create_plugin gave nothing. Otherwise the object exists and its
    // init failed, and the message names that stage.
    check (instance->ok(), juce::String ("an instance created and initialised (") + (instance->plugin == nullptr ? "create_plugin" : "init")
                               + " failed)");
    // An instance that failed is destroyed here, so callers need to test for null and nothing
    // more.
    if (instance->ok())
        return instance;
    return nullptr;
}

void reportBreaches (Instance& instance, const juce::String& where)
{
    // Each breach counts as one check and one failure. A clean run adds nothing to either count.
    for (const auto& breach : instance.host.takeBreaches())
        check (false, where + ": " + juce::String (breach));
}

// Ends an instance's life and judges how it went. The Instance object and its host stay alive for
// the caller, but the plug-in inside is gone, so nothing may be called on it afterwards.
void finish (Instance& instance, const juce::String& where)
{
    // Breaches are read on both sides of destroy(), so that those from normal use are reported
    // first and those made while the plug-in tears itself down are still caught.
    reportBreaches (instance, where);
    const auto left = instance.destroy();
    check (left.empty(), where + ": nothing left registered with the host after destroy (left: " + juce::String (left) + ")");
    reportBreaches (instance, where);
    check (instance.host.hostMisbehavingLogs.load() == 0, where + ": the plug-in logged no host misbehaviour");
}

clap_id clapIdOf (const char* stringId)
{
    // Compares the text, not the pointers, so any equal string will do. An unknown id stops a
    // debug build at the assertion; a release build returns the invalid id.
    for (const auto& golden : kGoldenIds)
        if (std::strcmp (golden.id, stringId) == 0)
            return golden.clapId;
    jassertfalse;
    return CLAP_INVALID_ID;
}

const ParameterRow& rowOf (const char* stringId)
{
    for (const auto& row : ondeval::params::kParameterTable)
        if (std::strcmp (row.id, stringId) == 0)
            return row;
    // A reference has to refer to something, so an unknown id falls back to the first row in a
    // release build. A misspelt id would then test the wrong parameter without a failure from
    // here.
    jassertfalse;
    return ondeval::params::kParameterTable[0];
}

// Sends values through the params extension, without an audio block, and returns what the plug-in
// sent back. An empty result can also mean that the extension is missing. CLAP wants flush on the
// main thread while the plug-in is inactive and on the audio thread while it is active, and not at
// the same time as process.
std::vector<OutEvent> flushValues (Instance& instance, const std::vector<std::pair<clap_id, double>>& values)
{
    const auto* params = instance.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    if (params == nullptr)
        return {};
    InputEvents in;
    OutputEvents out;
    // One shared time of 0 satisfies CLAP's rule that events come sorted by time, whatever order
    // the caller lists the values in.
    for (const auto& [id, value] : values)
        in.paramValue (0, id, value);
    params->flush (instance.plugin, in.get(), out.get());
    return out.events;
}

// Empty when the extension is missing or the plug-in refuses the id, which keeps a failed read
// apart from a genuine value of 0.
std::optional<double> valueOf (Instance& instance, clap_id id)
{
    const auto* params = instance.extension<clap_plugin_params> (CLAP_EXT_PARAMS);
    double value = 0.0;
    if (params == nullptr || ! params->get_value (instance.plugin, id, &value))
        return std::nullopt;
    return value;
}

// Empty when saving is impossible or reports failure. A save that succeeds without writing a byte
// gives an empty vector instead.
std::optional<std::vector<uint8_t>> saveState (Instance& instance)
{
    const auto* state = instance.extension<clap_plugin_state> (CLAP_EXT_STATE);
    OutStream out;
    if (state == nullptr || ! state->save (instance.plugin, &out.stream))
        return std::nullopt;
    return out.bytes;
}

// Feeds the bytes to the plug-in as they are, so damaged or shortened states can be passed in as
// well. False means that the extension is missing or that the plug-in refused the state.
bool loadState (Instance& instance, const std::vector<uint8_t>& bytes)
{
    const auto* state = instance.extension<clap_plugin_state> (CLAP_EXT_STATE);
    size_t position = 0;
    InStream in ([&] (void* buffer, uint64_t size) -> int64_t {
        // Gives no more than is left: with 10 bytes, position 8 and a request for 4, it copies 2.
        // The next call copies 0, which a CLAP stream reads as its end. The position cannot pass
        // the size, so the unsigned subtraction does not wrap.
        const auto n = std::min<uint64_t> (size, bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, (size_t) n);
        position += (size_t) n;
        return (int64_t) n;
    });
    return state != nullptr && state->load (instance.plugin, &in.stream);
}

//==============================================================================
BlockRunner::BlockRunner (uint32_t channelsIn) : inputChannels (channelsIn)
{
    // Sized once here, so that process() has no need to allocate on the audio thread. It also
    // makes kMaxBlock the largest block a runner can take.
    for (auto* buffers : { &inCopy, &silenceIn, &silenceOut })
        for (auto& channel : *buffers)
            channel.assign (kMaxBlock, 0.0f);

    // The process struct points into this object's own members, so a copied or moved runner would
    // still refer to the old one. The channel pointers themselves are filled in for each block by
    // process().
    inBuffer.data32 = inPointers;
    inBuffer.channel_count = inputChannels;
    outBuffer.data32 = outPointers;
    outBuffer.channel_count = 2;
    proc.audio_inputs = &inBuffer;
    proc.audio_outputs = &outBuffer;
    proc.audio_inputs_count = 1;
    proc.audio_outputs_count = 1;
    // The same two event lists serve every block. process() neither fills nor clears them.
    proc.in_events = events.get();
    proc.out_events = out.get();
}

// Runs one block. The plug-in gets a private copy of the input, so nothing it does to its input
// buffers reaches the caller's data, while the output goes straight into the caller's buffers. The
// length is not checked: n must be at most kMaxBlock.
clap_process_status BlockRunner::process (const clap_plugin* plugin, const float* const* input, float* const* output, uint32_t n)
{
    for (uint32_t ch = 0; ch < inputChannels; ++ch)
    {
        std::copy (input[ch], input[ch] + n, inCopy[ch].data());
        inPointers[ch] = inCopy[ch].data();
    }
    outPointers[0] = output[0];
    outPointers[1] = output[1];
    proc.frames_count = n;
    // The time of the block's first sample, advanced only after it has been stored. Blocks of 32,
    // 512 and 100 samples start 0, 32 and 544 samples after the runner's starting time.
    proc.steady_time = steadyTime;
    steadyTime += n;
    return plugin->process (plugin, &proc);
}

clap_process_status BlockRunner::processSilence (const clap_plugin* plugin, uint32_t n)
{
    // With a mono runner, process() reads just the first of these two pointers. The silent input
    // stays silent from block to block because process() copies it before the plug-in sees it.
    const float* in[2] = { silenceIn[0].data(), silenceIn[1].data() };
    float* outs[2] = { silenceOut[0].data(), silenceOut[1].data() };
    return process (plugin, in, outs, n);
}

//==============================================================================
Vst3Plugin::Vst3Plugin (const juce::String& path)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    check (types.size() == 1, "one plug-in type in " + path + " (found " + juce::String (types.size()) + ")");
    // Copied because the array deletes its descriptions when the constructor ends. With no type
    // found the member stays null, and instantiate() reports that as a failure.
    if (! types.isEmpty())
        type = std::make_unique<juce::PluginDescription> (*types[0]);
}

// May return null after recording the failure, so the caller must test the result. The error text
// stays empty when there was no type to instantiate.
std::unique_ptr<juce::AudioPluginInstance> Vst3Plugin::instantiate()
{
    juce::String error;
    auto instance = type != nullptr ? format.createInstanceFromDescription (*type, kRate, (int) kMaxBlock, error) : nullptr;
    check (instance != nullptr, "VST3 instance created: " + error);
    return instance;
}

juce::AudioProcessorParameter* vst3Parameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    // The bypass parameter is passed over, so that it cannot be taken for a parameter of the same
    // name. The pointer returned belongs to the plug-in and is valid no longer than it is.
    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter() && p->getName (100) == name)
            return p;
    check (false, "the VST3 has a parameter named " + name);
    return nullptr;
}

// Turns a value in the parameter's own units into the 0 to 1 position that the VST3 side works
// with.
float normalisedOf (const ParameterRow& row, double plain)
{
    using ondeval::params::kGainDefault;
    // Gain follows two straight lines that meet at the default: 0 gives 0, the default gives 0.75,
    // halfway from the default to 1 gives 0.875, and 1 gives 1. Both formulas give 0.75 at the
    // default, so there is no jump.
    if (row.kind == ondeval::params::Kind::gain)
    {
        const auto value = (float) plain;
        return value <= kGainDefault ? value / kGainDefault * 0.75f : (value - kGainDefault) / (1.0f - kGainDefault) * 0.25f + 0.75f;
    }
    // The proportion of the range is raised to the power of the skew. On a range from 0 to 10, the
    // value 2.5 gives 0.25 with a skew of 1 and 0.5 with a skew of 0.5. The interval does not
    // round the result here.
    return juce::NormalisableRange<float> (row.start, row.end, row.interval, row.skew).convertTo0to1 ((float) plain);
}

namespace
{
//==============================================================================
std::vector<std::string> featuresOf (const clap_plugin_descriptor& d)
{
    std::vector<std::string> result;
    // CLAP ends the list with a null pointer. The limit of 64 stops the loop if a plug-in leaves
    // that out, and a null list gives an empty result.
    for (auto* f = d.features; f != nullptr && *f != nullptr && result.size() < 64; ++f)
        result.emplace_back (*f);
    return result;
}

juce::String text (const char* s)
{
    // Messages are built even when a check passes or its pointer is null, so null has to become
    // printable text here.
    return s != nullptr ? juce::String (juce::CharPointer_UTF8 (s)) : juce::String ("(null)");
}

void checkEntryAndFactory (const clap_plugin_entry& entry, void* module)
{
    check (clap_version_is_compatible (entry.clap_version), "the entry's CLAP version is compatible ("
                                                               + juce::String (entry.clap_version.major) + "."
                                                               + juce::String (entry.clap_version.minor) + ")");
    check (dlsym (module, "juce_gtkWebkitMain") != nullptr, "the file exports juce_gtkWebkitMain (the web view helper looks it up)");
    check (entry.get_factory ("audio.vantor.no-such-factory") == nullptr, "an unknown factory id gives no factory");
    check (factory->get_plugin_count (factory) == 1, "the factory has one plug-in (found "
                                                         + juce::String (factory->get_plugin_count (factory)) + ")");
    check (factory->get_plugin_descriptor (factory, 1) == nullptr, "no descriptor past the one plug-in");

    const auto* d = factory->get_plugin_descriptor (factory, 0);
    check (d != nullptr, "the plug-in has a descriptor");
    // Everything below needs the descriptor, so without one the tests of unknown plug-in ids and
    // of a second init are skipped as well.
    if (d == nullptr)
        return;
    check (clap_version_is_compatible (d->clap_version), "the descriptor's CLAP version is compatible");

    const std::pair<const char*, const char*> fields[] = {
        { d->id, "audio.vantor.the-lumor" },
        { d->name, "THE LUMOR" },
        { d->vendor, "Vantor" },
        { d->url, "https://www.vantor.audio/" },
        { d->version, "1.0.0" },
        { d->description, "Drive, tape circuit and derez in six orders" },
    };
    for (const auto& [found, expected] : fields)
        check (found != nullptr && std::strcmp (found, expected) == 0,
               "descriptor field is \"" + juce::String (expected) + "\" (found \"" + text (found) + "\")");

    const auto features = featuresOf (*d);
    // A set makes the comparison independent of order but hides duplicates, which is why the sizes
    // are compared too: "stereo" listed twice would give five entries but a set of four.
    const std::set<std::string> found (features.begin(), features.end());
    check (found.count (CLAP_PLUGIN_FEATURE_AUDIO_EFFECT) == 1, "the features include audio-effect");
    check (found == std::set<std::string> { "audio-effect", "distortion", "stereo", "mono" } && features.size() == found.size(),
           "the features are audio-effect, distortion, stereo, mono (found "
               + juce::StringArray ([&] {
                     juce::StringArray a;
                     for (const auto& f : features)
                         a.add (f);
                     return a;
                 }())
                     .joinIntoString (", ")
               + ")");

    ProbeHost host;
    check (factory->create_plugin (factory, host.clapHost(), "audio.vantor.no-such-plugin") == nullptr,
           "an unknown plug-in id creates nothing");

    // A second init is refused, and destroy then leaves nothing registered with the host (finish
    // fails for what is left: a second init used to attach the instance to the loop twice).
    if (auto instance = newInstance())
    {
        check (! instance->plugin->init (instance->plugin), "a second init is refused");
        finish (*instance, "a second init");
    }
}

//==============================================================================
void checkPorts()
{
    auto instance = newInstance();
    if (instance == nullptr)
        return;
    auto& inst = *instance;

    // Every extension the contract names, and nothing for an unknown one.
    const char* offered[] = { CLAP_EXT_AUDIO_PORTS, CLAP_EXT_NOTE_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_STATE, CLAP_EXT_LATENCY,
                              CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT,
#if LUMOR_CLAP_HAS_TAIL
                              CLAP_EXT_TAIL,
#endif
#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
                              CLAP_EXT_AUDIO_PORTS_CONFIG,
#endif
#if LUMOR_CLAP_HAS_POSIX_FD
                              CLAP_EXT_POSIX_FD_SUPPORT
#endif
    };
    // Asking for void tests presence alone. The groups below can therefore skip a missing
    // extension quietly, as its failure is already recorded here.
    for (const auto* id : offered)
        check (inst.extension<void> (id) != nullptr, "the plug-in offers " + juce::String (id));
    check (inst.extension<void> ("audio.vantor.no-such-extension") == nullptr, "no extension for an unknown id");

    const auto* ports = inst.extension<clap_plugin_audio_ports> (CLAP_EXT_AUDIO_PORTS);
    // A port pairs in place with its opposite only while both have the same channels.
    const auto portIs = [&] (bool input, uint32_t channels, const char* type, clap_id pair, const juce::String& where) {
        // Starts zeroed, so a field the plug-in leaves alone reads as 0, null or an empty name
        // rather than as stray memory. The lambda uses the ports pointer without a test, so each
        // call has to sit behind one.
        clap_audio_port_info info {};
        const bool got = ports->get (inst.plugin, 0, input, &info);
        const auto name = input ? "Input" : "Output";
        check (got, where + ": the " + name + " port has info");
        if (! got)
            return;
        check (info.id == 0, where + ": " + name + " port id 0 (found " + juce::String (info.id) + ")");
        check (std::strcmp (info.name, name) == 0, where + ": port named " + name + " (found " + text (info.name) + ")");
        check (info.flags == CLAP_AUDIO_PORT_IS_MAIN, where + ": " + name + " port flags are IS_MAIN (found "
                                                          + juce::String (info.flags) + ")");
        check (info.channel_count == channels, where + ": " + name + " port has " + juce::String (channels)
                                                   + " channels (found " + juce::String (info.channel_count) + ")");
        check (info.port_type != nullptr && std::strcmp (info.port_type, type) == 0,
               where + ": " + name + " port type " + type + " (found " + text (info.port_type) + ")");
        // The pair is the id of the port in the opposite direction. As both ports have id 0, a
        // pair of 0 means that they may share buffers, and the invalid id means that they may not.
        check (info.in_place_pair == pair, where + ": " + name + " port's in-place pair is " + juce::String (pair) + " (found "
                                               + juce::String (info.in_place_pair) + ")");
    };

    check (ports != nullptr, "audio ports");
    if (ports != nullptr)
    {
        check (ports->count (inst.plugin, true) == 1 && ports->count (inst.plugin, false) == 1, "one audio port each way");
        portIs (true, 2, CLAP_PORT_STEREO, 0, "stereo");
        portIs (false, 2, CLAP_PORT_STEREO, 0, "stereo");
        clap_audio_port_info none {};
        check (! ports->get (inst.plugin, 1, true, &none), "no second input port");
    }

#if LUMOR_CLAP_HAS_AUDIO_PORTS_CONFIG
    if (const auto* configs = inst.extension<clap_plugin_audio_ports_config> (CLAP_EXT_AUDIO_PORTS_CONFIG))
    {
        struct ConfigRow
        {
            clap_id id;
            const char* name;
            uint32_t inChannels;
            const char* inType;
        };
        const ConfigRow rows[] = { { 0, "Stereo", 2, CLAP_PORT_STEREO }, { 1, "Mono in, stereo out", 1, CLAP_PORT_MONO } };

        check (configs->count (inst.plugin) == 2, "two audio port configs (found " + juce::String (configs->count (inst.plugin)) + ")");
        for (uint32_t i = 0; i < 2; ++i)
        {
            const auto& row = rows[i];
            clap_audio_ports_config c {};
            const bool got = configs->get (inst.plugin, i, &c);
            check (got, "audio port config " + juce::String (i));
            // The remaining checks would compare an empty struct, so one missing config counts as
            // one failure instead of several.
            if (! got)
                continue;
            const auto where = "config " + juce::String (i) + " ";
            check (c.id == row.id && std::strcmp (c.name, row.name) == 0,
                   where + "is " + juce::String (row.id) + " \"" + row.name + "\" (found " + juce::String (c.id) + " \"" + text (c.name) + "\")");
            check (c.input_port_count == 1 && c.output_port_count == 1, where + "has one port each way");
            check (c.has_main_input && c.main_input_channel_count == row.inChannels && c.main_input_port_type != nullptr
                       && std::strcmp (c.main_input_port_type, row.inType) == 0,
                   where + "main input: " + juce::String (row.inChannels) + " " + row.inType);
            check (c.has_main_output && c.main_output_channel_count == 2 && c.main_output_port_type != nullptr
                       && std::strcmp (c.main_output_port_type, CLAP_PORT_STEREO) == 0,
                   where + "main output: 2 stereo");
        }

        // CLAP allows a config to be selected only while the plug-in is inactive, and this
        // instance is never activated.
        check (configs->select (inst.plugin, 1), "config 1 selected while inactive");
        if (ports != nullptr)
        {
            // The ports are read again after the selection: the input must now be mono, and the
            // output keeps two channels but loses its pair as well.
            portIs (true, 1, CLAP_PORT_MONO, CLAP_INVALID_ID, "with config 1");
            portIs (false, 2, CLAP_PORT_STEREO, CLAP_INVALID_ID, "with config 1");
        }
        // Going back shows that the change can be undone, pairing included, and leaves the
        // instance in its first config for the rest of the group.
        check (configs->select (inst.plugin, 0), "config 0 selected again");
        if (ports != nullptr)
            portIs (true, 2, CLAP_PORT_STEREO, 0, "back at config 0");
        check (! configs->select (inst.plugin, 7), "an unknown config id is refused");
    }
#endif

    const auto* notes = inst.extension<clap_plugin_note_ports> (CLAP_EXT_NOTE_PORTS);
    if (notes != nullptr)
    {
        check (notes->count (inst.plugin, true) == 1, "one note input port");
        check (notes->count (inst.plugin, false) == 0, "no note output port");
        clap_note_port_info info {};
        // If this fails, the zeroed struct lets the next two checks fail on an empty name and zero
        // dialects instead of reading undefined memory.
        check (notes->get (inst.plugin, 0, true, &info), "the note input port has info");
        check (info.id == 0 && std::strcmp (info.name, "MIDI In") == 0,
               "note input port 0 is \"MIDI In\" (found " + juce::String (info.id) + " \"" + text (info.name) + "\")");
        // Tested for equality, not for a set bit, so offering a further dialect next to MIDI fails
        // too.
        check (info.supported_dialects == CLAP_NOTE_DIALECT_MIDI && info.preferred_dialect == CLAP_NOTE_DIALECT_MIDI,
               "the note input port speaks MIDI (supported " + juce::String (info.supported_dialects) + ", preferred "
                   + juce::String (info.preferred_dialect) + ")");
    }
    finish (inst, "ports");
}

//==============================================================================
bool finiteOutput (const BlockRunner& runner, uint32_t n)
{
    // Looks at the first n samples of both channels. What lies beyond them is left from earlier
    // blocks and is not judged.
    for (int ch = 0; ch < 2; ++ch)
        for (uint32_t i = 0; i < n; ++i)
            if (! std::isfinite (runner.output (ch)[i]))
                return false;
    return true;
}

void checkLifecycle (AudioThread& audio)
{
    // The probe's own thread-check answers, which everything below relies on.
    {
        ProbeHost host;
        const auto* threadCheck = static_cast<const clap_host_thread_check*> (
            host.clapHost()->get_extension (host.clapHost(), CLAP_EXT_THREAD_CHECK));
        // Index 0 holds the answers given on this thread and index 1 those given on the audio
        // thread. The check needs all four, so a host that always says yes, or always no, fails
        // it.
        bool onAudio[2] {}, onMain[2] {};
        onMain[0] = threadCheck->is_main_thread (host.clapHost());
        onAudio[0] = threadCheck->is_audio_thread (host.clapHost());
        audio.run ([&] {
            onMain[1] = threadCheck->is_main_thread (host.clapHost());
            onAudio[1] = threadCheck->is_audio_thread (host.clapHost());
        });
        check (onMain[0] && ! onAudio[0] && ! onMain[1] && onAudio[1], "the probe's thread-check knows the main thread from the audio thread");
    }

    auto instance = newInstance();
    if (instance == nullptr)
        return;
    auto& inst = *instance;

#if LUMOR_CLAP_HAS_POSIX_FD
    check (! inst.host.fds().empty(), "init registers the plug-in's message descriptors with the host");
#endif
    const auto& timers = inst.host.timers();
    check (std::any_of (timers.begin(), timers.end(), [] (const auto& t) { return t.second.period == 10; }),
           "init registers a 10 ms timer with the host (" + juce::String ((int) timers.size()) + " timers registered)");

    const auto* latency = inst.extension<clap_plugin_latency> (CLAP_EXT_LATENCY);
#if LUMOR_CLAP_HAS_TAIL
    const auto* tail = inst.extension<clap_plugin_tail> (CLAP_EXT_TAIL);
#endif

    // Activated twice over, each time processing on the audio thread in blocks of the sizes
    // the activation allows, with a reset between two of them.
    for (int round = 0; round < 2; ++round)
    {
        const auto where = "activation " + juce::String (round + 1) + ": ";
        check (inst.activate (kRate, 32, kMaxBlock), where + "activate (48000, 32, 512)");
        // Processing an inactive plug-in would break CLAP's call order, so a failed activation
        // ends the rounds. The finish below still runs.
        if (! inst.isActive())
            break;
        if (latency != nullptr)
            check (latency->get (inst.plugin) == 0, where + "latency 0");
#if LUMOR_CLAP_HAS_TAIL
        if (tail != nullptr)
            check (tail->get (inst.plugin) == 0, where + "tail 0");
#endif

        // Written by the lambda on the audio thread and read here after run() has returned, which
        // keeps check() off that thread.
        bool started = false, failedStatus = false, finite = true;
        audio.run ([&] {
            started = inst.plugin->start_processing (inst.plugin);
            if (! started)
                return;
            // A new runner for each activation, so the steady time starts over with it.
            BlockRunner runner;
            // Covers both ends of the announced range, 32 and 512, and sizes just inside them, 33
            // and 511, with neighbouring blocks always of different lengths.
            for (const uint32_t n : { 32u, 512u, 100u, 511u, 33u, 512u })
            {
                // Once a block has failed, the short circuit skips the process call for the rest,
                // and a single failure is reported for the round.
                failedStatus = failedStatus || processFailed (runner.processSilence (inst.plugin, n));
                finite = finite && finiteOutput (runner, n);
                // Reset is called between two blocks on the audio thread while processing is on,
                // so the 511-sample block is the first to run from the cleared state.
                if (n == 100u)
                    inst.plugin->reset (inst.plugin);
            }
            // CLAP's order is stop_processing on the audio thread, then deactivate on the main
            // thread, which is why the latter waits until the lambda is done.
            inst.plugin->stop_processing (inst.plugin);
        });
        check (started, where + "start_processing on the audio thread");
        check (! failedStatus, where + "no block reports an error");
        check (finite, where + "finite output");
        inst.deactivate();
        // Gives the plug-in's main-thread work a chance to run before the breaches are read, so
        // that they are reported under this round.
        serveMainThread (50);
        reportBreaches (inst, "lifecycle");
    }
    finish (inst, "lifecycle");

    // Initialised and destroyed without ever being activated.
    if (auto idle = newInstance())
    {
        serveMainThread (50);
        finish (*idle, "destroyed without activation");
    }
}

void runGroup (const char* name, const std::function<void()>& group)
{
    std::cout << "[" << name << "]" << std::endl;
    // The group's verdict is whether the global count has risen since, so breaches reported inside
    // the group make it fail as well.
    const auto before = failures;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    group();
    std::cout << "  " << (failures == before ? "ok" : "FAILED") << " ("
              << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s)" << std::endl;
}
} // namespace
} // namespace probe

int main (int argc, char** argv)
{
    using namespace probe;
    if (argc < 3)
    {
        // Exit code 2 marks wrong usage, apart from 1 for failed checks and 0 for none.
        std::cerr << "usage: lumor_clap_probe PATH.clap PATH.vst3" << std::endl;
        return 2;
    }

    // Orphaned processes started below this one (the web view's) become its children, so that
    // none escapes the count of helper processes.
    prctl (PR_SET_CHILD_SUBREAPER, 1);
    // Declared before the plug-ins are loaded and destroyed when main returns, so JUCE's message
    // handling on this thread outlasts both of them.
    juce::ScopedJuceInitialiser_GUI juce;
    markMainThread();

    const auto clapPath = juce::File (argv[1]).getFullPathName();
    std::cout << "[CLAP] " << clapPath << std::endl;
    // RTLD_NOW makes an unresolved function fail here rather than at its first call. RTLD_LOCAL
    // keeps the plug-in's symbols from being used to resolve libraries loaded later, such as the
    // VST3.
    void* module = dlopen (clapPath.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    check (module != nullptr, "dlopen: " + juce::String (module == nullptr ? dlerror() : ""));
    // Each step yields null or false when the one before it failed, so the chain runs to its end
    // without a crash. A file that cannot be loaded therefore counts as four failures.
    const auto* entry = module != nullptr ? static_cast<const clap_plugin_entry*> (dlsym (module, "clap_entry")) : nullptr;
    check (entry != nullptr, "the file exports clap_entry");
    const bool initialised = entry != nullptr && entry->init (clapPath.toRawUTF8());
    check (initialised, "clap_entry.init with the file's path");
    factory = initialised ? static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID)) : nullptr;
    check (factory != nullptr, "clap_entry.get_factory gives the plug-in factory");

    if (factory != nullptr)
    {
        // The VST3 and the audio thread live in this block so that both are gone before the CLAP
        // entry is shut down and its library closed.
        Vst3Plugin vst3 (juce::File (argv[2]).getFullPathName());
        AudioThread audio;

        runGroup ("descriptor and factory", [&] { checkEntryAndFactory (*entry, module); });
        runGroup ("ports", [] { checkPorts(); });
        runGroup ("parameters", [&] { checkParameters (vst3); });
        runGroup ("lifecycle and threads", [&] { checkLifecycle (audio); });
        runGroup ("processing against the VST3", [&] { checkProcessingMatchesVst3 (audio, vst3); });
        runGroup ("MIDI learn reaching the host", [&] { checkMidiLearn (audio); });
        runGroup ("oversampling's latency", [&] { checkOversamplingLatency(); });
        runGroup ("state", [&] { checkState (vst3); });
        runGroup ("editor", [] { checkEditor(); });
    }

    // CLAP forbids deinit after a failed init. It has to come before dlclose, since its code lies
    // in the module.
    if (initialised)
        entry->deinit();
    if (module != nullptr)
        dlclose (module);

    std::cout << (checks - failures) << " passed, " << failures << " failed" << std::endl;
    return failures == 0 ? 0 : 1;
}
