// Loads the built plug-in binaries through JUCE's own hosting classes and checks what a host
// sees of them. Usage: lumor_host_test PATH.vst3 PATH.lv2
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <set>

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

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& path)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    check (types.size() == 1, "one plug-in type in " + path + " (found " + juce::String (types.size()) + ")");
    if (types.isEmpty())
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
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

void runFormat (juce::AudioPluginFormat& format, const juce::String& path, bool isVst3)
{
    std::cout << "[" << format.getName() << "] " << path << std::endl;
    const auto before = failures;
    if (auto plugin = load (format, path))
    {
        check (plugin->getName() == "THE LUMOR", "name is THE LUMOR (found " + plugin->getName() + ")");
        checkParameters (*plugin, isVst3);
        checkLayouts (*plugin, isVst3);
        checkProcessing (*plugin);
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
