// Loads the built plug-in binaries through JUCE's own hosting classes and checks what a host
// sees of them. Usage: lumor_host_test PATH.vst3 PATH.lv2
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include "HelperProcesses.h"
#include "HostSoak.h"
#include "XErrorCount.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace
{
int failures = 0, checks = 0;

void check (bool ok, const juce::String& what)
{
    ++checks;
    if (! ok)
    {
        ++failures;
        std::cout << "  FAILED: " << what << std::endl;
    }
}

const char* const kIds[] = { "mix", "dimension", "expanse", "timbre", "ascend", "descend", "drive", "lumor",
                             "shimmer", "input_gain", "output_gain", "mod_depth", "mod_rate", "diffusion", "damping",
                             "hpf_freq", "lpf_freq", "early_mod", "ducking_amount", "tilt_eq", "hiss", "saturation",
                             "gate", "wow_rate", "wow_rnd", "filter_path", "lumor_path", "shimmer_path", "derez",
                             "char_order" };

const char* const kNames[] = { "Mix", "Dimension", "Expanse", "Timbre", "Ascend", "Descend", "Drive", "Lumor",
                               "Shimmer", "Input", "Output", "Mod Depth", "Mod Rate", "Diffusion", "Damping", "HPF",
                               "LPF", "Early Mod", "Ducking", "Tilt EQ", "Hiss", "Saturation", "Gate", "Wow Rate",
                               "Wow Rnd", "Filter Path", "Lumor Path", "Shimmer Path", "Derez", "Character Order" };

// The plug-in's own parameters as a host lists them. JUCE's VST3 and LV2 wrappers add a host
// bypass parameter of their own, and JUCE's VST3 wrapper publishes hidden "MIDI CC" parameters
// through which controller messages reach a plug-in that wants MIDI input.
juce::Array<juce::AudioProcessorParameter*> pluginParameters (juce::AudioPluginInstance& plugin)
{
    juce::Array<juce::AudioProcessorParameter*> result;
    for (auto* p : plugin.getParameters())
        if (p != plugin.getBypassParameter() && ! p->getName (100).startsWith ("MIDI CC "))
            result.add (p);
    return result;
}

std::unique_ptr<juce::PluginDescription> findType (juce::AudioPluginFormat& format, const juce::String& path)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    check (types.size() == 1, "one plug-in type in " + path + " (found " + juce::String (types.size()) + ")");
    return types.isEmpty() ? nullptr : std::make_unique<juce::PluginDescription> (*types[0]);
}

std::unique_ptr<juce::AudioPluginInstance> instantiate (juce::AudioPluginFormat& format, const juce::PluginDescription& type)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (type, 48000.0, 512, error);
    check (instance != nullptr, "instance created: " + error);
    return instance;
}

// VST3 keeps the declared order and carries the automation flag. LV2 has no way to mark a
// parameter as not automatable, and JUCE's LV2 host lists parameters sorted by symbol, so
// there only the set of names and ids is compared.
void checkParameters (juce::AudioPluginInstance& plugin, bool orderAndFlagsVisible)
{
    const auto params = pluginParameters (plugin);
    check (params.size() == 30, "thirty parameters (found " + juce::String (params.size()) + ")");

    const std::set<juce::String> automatable { "Drive", "Lumor", "Derez", "Character Order" };
    std::set<juce::String> expectedNames (std::begin (kNames), std::end (kNames)), foundNames;
    std::set<juce::String> expectedIds (std::begin (kIds), std::end (kIds)), foundIds;

    for (int i = 0; i < params.size(); ++i)
    {
        const auto name = params[i]->getName (100);
        foundNames.insert (name);
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]))
            foundIds.insert (hosted->getParameterID().fromLastOccurrenceOf (":", false, false)); // LV2: URI:symbol

        if (orderAndFlagsVisible && i < 30)
        {
            check (name == kNames[i], "parameter " + juce::String (i) + " is " + kNames[i] + " (found " + name + ")");
            const bool shouldAutomate = automatable.count (name) > 0;
            check (params[i]->isAutomatable() == shouldAutomate,
                   name + (shouldAutomate ? " is automatable" : " is not automatable"));
        }
    }

    check (foundNames == expectedNames, "the thirty parameter names");
    if (! orderAndFlagsVisible)
    {
        juce::StringArray found;
        for (const auto& id : foundIds)
            found.add (id);
        check (foundIds == expectedIds, "the thirty parameter ids (found " + found.joinIntoString (" ") + ")");
    }
}

void checkLayouts (juce::AudioPluginInstance& plugin, bool expectMonoIn)
{
    using Set = juce::AudioChannelSet;
    auto layoutOf = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

    check (plugin.checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::stereo())), "stereo in, stereo out accepted");
    if (expectMonoIn)
        check (plugin.checkBusesLayoutSupported (layoutOf (Set::mono(), Set::stereo())), "mono in, stereo out accepted");
    check (! plugin.checkBusesLayoutSupported (layoutOf (Set::stereo(), Set::mono())), "stereo in, mono out refused");
    check (plugin.getTotalNumInputChannels() == 2 && plugin.getTotalNumOutputChannels() == 2, "stereo by default");
}

void checkProcessing (juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double phase = 0.0;
    float outPeak = 0.0f;
    bool finite = true;

    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto s = (float) (0.25 * std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / 48000.0;
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));
        outPeak = buffer.getMagnitude (0, 512);
    }
    plugin.releaseResources();

    check (finite, "processed output is finite");
    check (outPeak > 0.05f && outPeak < 1.2f, "a 440 Hz sine comes out at a sensible level (peak " + juce::String (outPeak) + ")");
}

//==============================================================================
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : pluginParameters (plugin))
        if (p->getName (100) == name)
            return p;
    check (false, "a parameter named " + name);
    return nullptr;
}

// The host's bypass, toggled while a sine runs through Drive at full: no step across a toggle may
// be larger than the signal's own largest step (a switch without a fade jumps by the difference
// between the driven and the dry sine), and once bypassed the output is the input, bit for bit.
void checkBypass (juce::AudioPluginInstance& plugin)
{
    auto* bypass = plugin.getBypassParameter();
    auto* drive = parameterNamed (plugin, "Drive");
    check (bypass != nullptr, "the host has a bypass control");
    if (bypass == nullptr || drive == nullptr)
        return;

    constexpr int blockSize = 256;
    plugin.prepareToPlay (48000.0, blockSize);
    drive->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> buffer (2, blockSize), input (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    float previous = 0.0f, ownStep = 0.0f, toggleStep = 0.0f;
    bool bypassedIsInput = true;

    // 40 blocks driven, 40 bypassed, 40 driven again; the steps are measured from block 10 on,
    // past the chain's own start, and those within a few blocks of each toggle are the toggle's.
    for (int block = 0; block < 120; ++block)
    {
        if (block == 40 || block == 80)
            bypass->setValueNotifyingHost (block == 40 ? 1.0f : 0.0f);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = (float) (0.5 * std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 220.0 / 48000.0;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        input.makeCopyOf (buffer);
        plugin.processBlock (buffer, midi);

        const bool nearToggle = (block >= 40 && block < 44) || (block >= 80 && block < 84);
        for (int i = 0; i < blockSize; ++i)
        {
            const float y = buffer.getSample (0, i);
            const float step = std::abs (y - previous);
            previous = y;
            if (block >= 10)
                (nearToggle ? toggleStep : ownStep) = std::max (nearToggle ? toggleStep : ownStep, step);
        }
        if (block >= 50 && block < 80)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    bypassedIsInput = bypassedIsInput && std::memcmp (buffer.getReadPointer (ch, i), input.getReadPointer (ch, i), sizeof (float)) == 0;
    }
    bypass->setValueNotifyingHost (0.0f);
    drive->setValueNotifyingHost (drive->getDefaultValue());
    plugin.releaseResources();

    std::cout << "  bypass: largest step " << ownStep << " away from a toggle, " << toggleStep << " across the toggles" << std::endl;
    check (ownStep > 0.0f && toggleStep <= ownStep, "no click across a bypass toggle (step " + juce::String (toggleStep)
                                                         + " against the signal's own " + juce::String (ownStep) + ")");
    check (bypassedIsInput, "bypassed, the output is the input");
}

juce::MemoryBlock savedState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    return state;
}

void processSilence (juce::AudioPluginInstance& plugin, juce::MidiBuffer& midi)
{
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    plugin.processBlock (buffer, midi);
}

// One turn of a running host: a silent block, then its message loop. LV2 carries parameter
// changes in either direction only inside run(), and the plug-in applies learned controllers
// on its message-thread timer.
void hostTick (juce::AudioPluginInstance& plugin)
{
    juce::MidiBuffer none;
    processSilence (plugin, none);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

void settle (juce::AudioPluginInstance& plugin)
{
    for (int tick = 0; tick < 5; ++tick)
        hostTick (plugin);
}

// Keeps hosting until done() holds, for about a second at most.
template <typename Condition>
bool keepHostingUntil (juce::AudioPluginInstance& plugin, Condition&& done)
{
    for (int tick = 0; tick < 50 && ! done(); ++tick)
        hostTick (plugin);
    return done();
}

//==============================================================================
// Values away from the defaults, each one a legal step of its parameter so that snapping
// cannot move it: two floats, a flag and the stage order (index 3 of 0..5).
const std::pair<const char*, float> kStateValues[] = {
    { "Mix", 0.5f }, { "Timbre", 0.25f }, { "Lumor", 0.35f }, { "Lumor Path", 1.0f }, { "Character Order", 0.6f }
};

void checkStateRoundTrip (juce::AudioPluginFormat& format, const juce::PluginDescription& type, juce::AudioPluginInstance& plugin)
{
    plugin.prepareToPlay (48000.0, 512);
    for (const auto& [name, value] : kStateValues)
        if (auto* p = parameterNamed (plugin, name))
            p->setValueNotifyingHost (value);
    settle (plugin);
    const auto state = savedState (plugin);
    plugin.releaseResources();

    auto restored = instantiate (format, type);
    if (restored == nullptr)
        return;

    restored->prepareToPlay (48000.0, 512);
    bool startsElsewhere = true;
    for (const auto& [name, value] : kStateValues)
        if (auto* p = parameterNamed (*restored, name))
            startsElsewhere = startsElsewhere && std::abs (p->getValue() - value) > 0.01f;
    check (startsElsewhere, "a fresh instance starts away from the values being restored");

    restored->setStateInformation (state.getData(), (int) state.getSize());
    settle (*restored);

    for (const auto& [name, value] : kStateValues)
        if (auto* p = parameterNamed (*restored, name))
            check (std::abs (p->getValue() - value) < 0.001f,
                   juce::String (name) + " restored to " + juce::String (value) + " (found " + juce::String (p->getValue()) + ")");

    check (savedState (*restored) == state, "the restored instance saves the same bytes ("
                                                + juce::String ((int) state.getSize()) + " bytes saved)");
    restored->releaseResources();
}

//==============================================================================
// Where the plug-in's own chunk (JUCE binary XML: magic, length, text, terminating zero) sits
// inside what the host saves. JUCE's VST3 host keeps a binary-XML VST3PluginState whose
// IComponent element holds, in JUCE's base64, what the plug-in wrote: its chunk followed by
// JUCE's private data. JUCE's LV2 host keeps Turtle, in which the plug-in's chunk is a JUCE
// base64 string literal, the value of the StateString property.
class HostState
{
public:
    HostState (const juce::MemoryBlock& state, bool isVst3) : vst3 (isVst3)
    {
        if (vst3)
        {
            xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
            if (auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr)
                found = contents.fromBase64Encoding (component->getAllSubText());
        }
        else
        {
            text = state.toString();
            const auto property = text.indexOf ("StateString");
            start = property < 0 ? -1 : text.indexOfChar (property, '"') + 1;
            end = start <= 0 ? -1 : text.indexOfChar (start, '"');
            found = end > start && contents.fromBase64Encoding (text.substring (start, end));
        }

        constexpr juce::uint32 kXmlMagic = 0x21324356;
        if (found && contents.getSize() > 9 && juce::ByteOrder::littleEndianInt (contents.getData()) == kXmlMagic)
            chunkSize = 9 + (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (contents.getData(), 4));
        found = chunkSize > 0 && chunkSize <= contents.getSize();
    }

    std::unique_ptr<juce::XmlElement> pluginXml() const
    {
        return found ? juce::AudioProcessor::getXmlFromBinary (contents.getData(), (int) chunkSize) : nullptr;
    }

    // The same host state with the plug-in's chunk replaced, everything around it kept.
    juce::MemoryBlock withPluginXml (const juce::XmlElement& pluginState) const
    {
        juce::MemoryBlock spliced, result;
        juce::AudioProcessor::copyXmlToBinary (pluginState, spliced);
        spliced.append (juce::addBytesToPointer (contents.getData(), chunkSize), contents.getSize() - chunkSize);

        if (vst3)
        {
            auto copy = *xml;
            auto* component = copy.getChildByName ("IComponent");
            component->deleteAllTextElements();
            component->addTextElement (spliced.toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary (copy, result);
        }
        else
        {
            const auto turtle = text.substring (0, start) + spliced.toBase64Encoding() + text.substring (end);
            result.append (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
        }
        return result;
    }

private:
    bool vst3, found = false;
    std::unique_ptr<juce::XmlElement> xml;
    juce::String text;
    int start = -1, end = -1;
    juce::MemoryBlock contents;
    size_t chunkSize = 0;
};

bool mapsController74ToLumor (const juce::XmlElement& pluginState)
{
    if (auto* mappings = pluginState.getChildByName ("MidiMappings"))
        for (auto* map : mappings->getChildWithTagNameIterator ("Map"))
            if (map->getIntAttribute ("cc", -1) == 74 && map->getStringAttribute ("param") == "lumor")
                return true;
    return false;
}

// MIDI learn is armed only from the editor, so the mapping arrives the way a saved session
// brings it back: inside the host's state, restored into an instance.
void checkMidiMapping (juce::AudioPluginFormat& format, const juce::PluginDescription& type, bool isVst3)
{
    auto instance = instantiate (format, type);
    if (instance == nullptr)
        return;
    auto& plugin = *instance;

    const HostState fresh (savedState (plugin), isVst3);
    auto pluginXml = fresh.pluginXml();
    check (pluginXml != nullptr && pluginXml->hasTagName ("OndevalMiniParameters"),
           "the host's state carries the plug-in's chunk");
    auto* lumor = parameterNamed (plugin, "Lumor");
    if (pluginXml == nullptr || lumor == nullptr)
        return;

    auto* mappings = pluginXml->getChildByName ("MidiMappings");
    if (mappings == nullptr)
        mappings = pluginXml->createNewChildElement ("MidiMappings");
    auto* map = mappings->createNewChildElement ("Map");
    map->setAttribute ("cc", 74);
    map->setAttribute ("param", "lumor");
    const auto mapped = fresh.withPluginXml (*pluginXml);

    plugin.prepareToPlay (48000.0, 512);
    plugin.setStateInformation (mapped.getData(), (int) mapped.getSize());
    settle (plugin);

    const HostState resaved (savedState (plugin), isVst3);
    const auto resavedXml = resaved.pluginXml();
    check (resavedXml != nullptr && mapsController74ToLumor (*resavedXml),
           "the restored controller mapping is in the host's next save");

    const auto target = 100.0f / 127.0f;
    check (std::abs (lumor->getValue() - target) > 0.05f, "Lumor starts away from 100/127");

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 0);
    processSilence (plugin, midi);
    const bool moved = keepHostingUntil (plugin, [&] { return std::abs (lumor->getValue() - target) < 0.002f; });
    check (moved, "controller 74 at 100 moves Lumor to 100/127 as the host sees it (found "
                      + juce::String (lumor->getValue()) + ")");
    plugin.releaseResources();
}

// Oversampling chosen in a restored project: the host learns the filters' latency (VST3 through a
// restart request, LV2 through its latency port) and an impulse comes out that late, within the one
// sample a full-band impulse's peak may move through the chain's own lowpasses.
void checkOversamplingLatency (juce::AudioPluginFormat& format, const juce::PluginDescription& type, bool isVst3)
{
    auto instance = instantiate (format, type);
    if (instance == nullptr)
        return;
    auto& plugin = *instance;

    const HostState fresh (savedState (plugin), isVst3);
    auto pluginXml = fresh.pluginXml();
    check (pluginXml != nullptr, "oversampling: the host's state carries the plug-in's chunk");
    if (pluginXml == nullptr)
        return;
    pluginXml->setAttribute ("oversampling", 4);
    for (auto* param : pluginXml->getChildWithTagNameIterator ("PARAM"))
        if (juce::StringArray { "drive", "lumor", "derez" }.contains (param->getStringAttribute ("id")))
            param->setAttribute ("value", 0.0);
    const auto chosen = fresh.withPluginXml (*pluginXml);

    plugin.prepareToPlay (48000.0, 512);
    check (plugin.getLatencySamples() == 0, "oversampling: off, the host sees no latency");
    plugin.setStateInformation (chosen.getData(), (int) chosen.getSize());
    settle (plugin);
    // What a host does when told of a new latency: processing starts again.
    plugin.releaseResources();
    plugin.prepareToPlay (48000.0, 512);
    settle (plugin);
    const int latency = plugin.getLatencySamples();
    check (latency > 0 && latency < 64, "oversampling: 4x gives the host its latency (" + juce::String (latency) + ")");

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    constexpr int clickAt = 100;
    int peakAt = -1;
    float peak = 0.0f;
    for (int block = 0; block < 4; ++block)
    {
        buffer.clear();
        if (block == 2)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, clickAt, 0.5f);
        plugin.processBlock (buffer, midi);
        for (int i = 0; i < 512; ++i)
            if (block >= 2 && std::abs (buffer.getSample (0, i)) > peak)
            {
                peak = std::abs (buffer.getSample (0, i));
                peakAt = (block - 2) * 512 + i - clickAt;
            }
    }
    plugin.releaseResources();
    check (peak > 0.1f && std::abs (peakAt - latency) <= 1,
           "oversampling: an impulse comes out " + juce::String (peakAt) + " samples late, as reported (" + juce::String (latency) + ")");
}

// Keeps the message loop running until no helper process is left, for three seconds at most.
juce::StringArray helpersLeftAfterWaiting()
{
    auto left = helperProcesses();
    for (int wait = 0; wait < 60 && ! left.isEmpty(); ++wait)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        left = helperProcesses();
    }
    return left;
}

// Opens and closes the editor of a freshly loaded plug-in, then unloads it, many times over: no
// crash, and every helper process gone once the editor is closed and again once the plug-in is
// unloaded.
void checkEditorCycles (juce::AudioPluginFormat& format, const juce::PluginDescription& type)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cout << "  (no display: editor cycles skipped)" << std::endl;
        return;
    }

    constexpr int cycles = 20;
    int editorsShown = 0, cyclesWithWebKit = 0;
    juce::StringArray leftAfterClosing, leftAfterUnloading;
    // The plug-in's X connection is its own, but the error handler is the process's: a host's.
    const XErrorCount xErrors;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        auto plugin = instantiate (format, type);
        if (plugin == nullptr)
            break;
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        if (editor != nullptr)
        {
            editor->setTopLeftPosition (30, 30);
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (600);
            editorsShown += editor->getWidth() >= 282 && editor->getHeight() >= 332 ? 1 : 0;
            cyclesWithWebKit += helperProcesses().joinIntoString (" ").contains ("WebKit") ? 1 : 0;
            editor.reset();
            leftAfterClosing.addArray (helpersLeftAfterWaiting());
        }
        plugin.reset();
        leftAfterUnloading.addArray (helpersLeftAfterWaiting());
    }
    check (editorsShown == cycles, "the editor opened at a sensible size " + juce::String (cycles) + " times (got "
                                       + juce::String (editorsShown) + ")");
    // Shows that the process count below sees the web view's processes at all.
    check (cyclesWithWebKit > 0, "WebKit processes run below the host while an editor is open");
    check (leftAfterClosing.isEmpty(), "no helper process left after closing the editor (left: "
                                           + leftAfterClosing.joinIntoString (", ") + ")");
    check (leftAfterUnloading.isEmpty(), "no helper process left after unloading the plug-in (left: "
                                             + leftAfterUnloading.joinIntoString (", ") + ")");
    check (xErrors.errors() == 0, "no X errors while the editor opens and closes (" + xErrors.describe() + ")");
}

// A VST3 plug-in's message descriptors join the host's run loop. JUCE 8.0.6's hosting (pluginval
// and other JUCE hosts) frees that run loop with its last instance, yet still runs a callback for a
// descriptor that was ready in the same round, on freed memory. An idle plug-in must therefore
// keep its descriptors quiet: sampled after the message thread was busy for 30 ms, they are ready
// only when one of JUCE's own slow timers happened to fire (a 16 ms timer made them ready always).
void checkIdleDescriptorsStayQuiet (juce::AudioPluginFormat& format, const juce::PluginDescription& type)
{
    const auto hostFds = juce::LinuxEventLoopInternal::getRegisteredFds();
    auto plugin = instantiate (format, type);
    if (plugin == nullptr)
        return;

    std::vector<pollfd> pluginFds;
    for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        if (std::find (hostFds.begin(), hostFds.end(), fd) == hostFds.end())
            pluginFds.push_back ({ fd, POLLIN, 0 });
    check (! pluginFds.empty(), "the plug-in registers its message descriptors with the host's run loop");

    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    constexpr int samples = 20;
    int ready = 0;
    for (int i = 0; i < samples; ++i)
    {
        juce::Thread::sleep (30);
        ready += poll (pluginFds.data(), (nfds_t) pluginFds.size(), 0) > 0 ? 1 : 0;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    std::cout << "  idle plug-in descriptors ready in " << ready << " of " << samples << " samples" << std::endl;
    check (ready <= samples / 3, "an idle plug-in's descriptors are rarely ready (ready in " + juce::String (ready) + " of "
                                     + juce::String (samples) + " samples)");
}

void runFormat (juce::AudioPluginFormat& format, const juce::String& path, bool isVst3)
{
    std::cout << "[" << format.getName() << "] " << path << std::endl;
    const auto before = failures;
    const auto type = findType (format, path);
    if (auto plugin = type != nullptr ? instantiate (format, *type) : nullptr)
    {
        check (plugin->getName() == "THE LUMOR", "name is THE LUMOR (found " + plugin->getName() + ")");
        checkParameters (*plugin, isVst3);
        checkLayouts (*plugin, isVst3);
        checkProcessing (*plugin);
        checkBypass (*plugin);
        checkStateRoundTrip (format, *type, *plugin);
        checkMidiMapping (format, *type, isVst3);
        checkOversamplingLatency (format, *type, isVst3);
        plugin.reset();
        if (isVst3)
            checkIdleDescriptorsStayQuiet (format, *type);
        checkEditorCycles (format, *type);
        runSoakChecks ({ isVst3, check, [&] { return instantiate (format, *type); }, pluginParameters,
                         helpersLeftAfterWaiting });
    }
    std::cout << "  " << (failures == before ? "ok" : "FAILED") << std::endl;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: lumor_host_test PATH.vst3 PATH.lv2" << std::endl;
        return 2;
    }

    // Orphaned processes started below this one become its children, so that none escapes the
    // count of helper processes.
    prctl (PR_SET_CHILD_SUBREAPER, 1);
    juce::ScopedJuceInitialiser_GUI juce;

    {
        juce::VST3PluginFormat vst3;
        runFormat (vst3, juce::File (argv[1]).getFullPathName(), true);
    }
    {
        juce::LV2PluginFormat lv2;
        runFormat (lv2, juce::File (argv[2]).getFullPathName(), false);
    }

    std::cout << (checks - failures) << " passed, " << failures << " failed" << std::endl;
    return failures == 0 ? 0 : 1;
}
