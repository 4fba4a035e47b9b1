/*
 * Builds the JUCE parameter layout for the plug-in from the constant table in the header.
 * createParameterLayout walks the rows, and makeParameter picks the JUCE parameter class for each
 * by its kind. Gain rows get a range whose conversions are the three gain functions below, so
 * their two-part curve is defined in one place. Nothing here keeps state.
 */
#include "Parameters.h"

#include <cmath>

namespace ondeval::params
{
int indexFromId (const juce::String& id)
{
    for (int i = 0; i < kNumParameters; ++i)
        if (id == kOrderedIds[(size_t) i])
            return i;
    return -1;
}

namespace
{
// "Drive Lumor Derez" and the other five, in char_order's numbering.
juce::StringArray orderNames()
{
    // Text i describes row i of kStageOrders, because the parameter's value is that row's index.
    // Row 3, { 1, 2, 0 }, becomes "Lumor Derez Drive".
    juce::StringArray names;
    for (const auto& order : kStageOrders)
        names.add (juce::String (kStageNames[(size_t) order[0]]) + " " + kStageNames[(size_t) order[1]] + " "
                   + kStageNames[(size_t) order[2]]);
    return names;
}

juce::NormalisableRange<float> gainRange()
{
    return { 0.0f, 1.0f,
             [] (float, float, float normalised) { return gainFromNormalised (normalised); },
             [] (float, float, float value) { return normalisedFromGain (value); },
             [] (float, float, float value) { return snapGain (value); } };
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterSpec& p)
{
    const juce::ParameterID pid { p.id, 1 };

    switch (p.kind)
    {
        // Only floating rows use start, end, interval and skew; changing those columns for a flag,
        // choice or gain row has no effect here.
        case Kind::flag:
            return std::make_unique<juce::AudioParameterBool> (
                pid, p.name, p.defaultValue > 0.5f,
                juce::AudioParameterBoolAttributes().withAutomatable (p.automatable));

        case Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (
                pid, p.name,
                orderNames(),
                (int) p.defaultValue,
                juce::AudioParameterChoiceAttributes().withAutomatable (p.automatable));

        case Kind::gain:
            return std::make_unique<juce::AudioParameterFloat> (
                pid, p.name, gainRange(), p.defaultValue,
                juce::AudioParameterFloatAttributes().withAutomatable (p.automatable));

        case Kind::floating:
            break;
    }

    return std::make_unique<juce::AudioParameterFloat> (
        pid, p.name, juce::NormalisableRange<float> (p.start, p.end, p.interval, p.skew), p.defaultValue,
        juce::AudioParameterFloatAttributes().withAutomatable (p.automatable));
}
} // namespace

float gainFromNormalised (float normalised)
{
    if (normalised <= 0.75f)
        return normalised / 0.75f * kGainDefault;
    // 0.9 of the travel gives 0.15 * 4 * 0.091 + 0.909 = 0.9636, which snapGain turns into 0.964.
    return (normalised - 0.75f) * 4.0f * 0.091f + kGainDefault;
}

float normalisedFromGain (float value)
{
    if (value <= kGainDefault)
        return value / kGainDefault * 0.75f;
    // Exact inverse of the upper branch above; both branches meet at kGainDefault and 0.75, so the
    // two functions must be changed together.
    return (value - kGainDefault) / 0.091f * 0.25f + 0.75f;
}

float snapGain (float value)
{
    return std::round (value * 1000.0f) / 1000.0f;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& p : kParameterTable)
        layout.add (makeParameter (p));
    return layout;
}
} // namespace ondeval::params
