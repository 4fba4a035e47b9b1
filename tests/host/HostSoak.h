// The longer host checks (HostSoakTest.cpp) run on the plug-in that HostTest.cpp found, with the
// helpers HostTest.cpp lends them.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

struct HostedPlugin
{
    bool isVst3;
    std::function<void (bool ok, const juce::String& what)> check;
    std::function<std::unique_ptr<juce::AudioPluginInstance>()> instantiate;
    // The plug-in's own thirty parameters, without the host's bypass and controller parameters.
    std::function<juce::Array<juce::AudioProcessorParameter*> (juce::AudioPluginInstance&)> parameters;
    // Web view helper processes still alive after the message loop ran for a while.
    std::function<juce::StringArray()> helpersLeft;
};

void runSoakChecks (const HostedPlugin& hosted);
