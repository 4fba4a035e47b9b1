/*
 * Holds the plugin's parameters to a table written out by hand, so a changed id, order, range,
 * default or text fails here rather than reaching a host unnoticed. A row's number in the table is
 * also the parameter's index, which the order test and the id lookup share. The other tests cover
 * what the table cannot express: the bent gain curve, the choice items and the displayed text.
 * GoogleTest builds a new fixture, and so a new processor, for each test, so values set in one do
 * not reach the next.
 */
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// gain is a separate kind although it is also an AudioParameterFloat: its curve bends at 0.75,
// which a single skew cannot describe, so interval and skew are compared for real alone.
enum class Kind { real, gain, flag, choice };

struct Expected
{
    const char* id;
    const char* name;
    Kind kind;
    // Start, end and default are in the parameter's own units, not 0 to 1. The skew decides what
    // sits at mid-travel: for dimension, 0.5 + 4.5 * 0.5^(1 / 0.6309) = 2.0, which is also its
    // default.
    float start, end, interval, skew, defaultValue;
    bool automatable;
};

// The published parameter set, written out independently of the code's own table.
const Expected kExpected[] = {
    { "mix", "Mix", Kind::real, 0, 1, 0.001f, 0.5f, 0.16f, false },
    { "dimension", "Dimension", Kind::real, 0.5f, 5, 0.01f, 0.6309297680854797f, 2.0f, false },
    { "expanse", "Expanse", Kind::real, 0, 40, 0.01f, 0.5f, 5.0f, false },
    { "timbre", "Timbre", Kind::real, 0, 1, 0.001f, 1, 0.5f, false },
    { "ascend", "Ascend", Kind::real, 0, 1, 0.001f, 1, 0.1f, false },
    { "descend", "Descend", Kind::real, 0, 1, 0.001f, 1, 0.0f, false },
    { "drive", "Drive", Kind::real, 0, 1, 0.001f, 1, 0.2f, true },
    { "lumor", "Lumor", Kind::real, 0, 1, 0.001f, 1, 0.701f, true },
    { "shimmer", "Shimmer", Kind::real, 0, 1, 0.001f, 1, 0.0f, false },
    { "input_gain", "Input", Kind::gain, 0, 1, 0, 1, 0.909f, false },
    { "output_gain", "Output", Kind::gain, 0, 1, 0, 1, 0.909f, false },
    { "mod_depth", "Mod Depth", Kind::real, 0, 1, 0.001f, 1, 0.5f, false },
    { "mod_rate", "Mod Rate", Kind::real, 0, 10, 0.01f, 0.4f, 1.0f, false },
    { "diffusion", "Diffusion", Kind::real, 0, 1, 0.001f, 1, 1.0f, false },
    { "damping", "Damping", Kind::real, 0, 1, 0.001f, 1, 0.7f, false },
    { "hpf_freq", "HPF", Kind::real, 30, 1000, 1, 0.35f, 150, false },
    { "lpf_freq", "LPF", Kind::real, 500, 20000, 1, 0.35f, 6000, false },
    { "early_mod", "Early Mod", Kind::real, 0, 1, 0.001f, 1, 0.0f, false },
    { "ducking_amount", "Ducking", Kind::real, 0, 1, 0.001f, 1, 0.0f, false },
    { "tilt_eq", "Tilt EQ", Kind::real, -12, 12, 0.01f, 1, 0.0f, false },
    { "hiss", "Hiss", Kind::real, 0, 1, 0.001f, 1, 1.0f, false },
    { "saturation", "Saturation", Kind::real, 0, 1, 0.001f, 1, 1.0f, false },
    { "gate", "Gate", Kind::real, -81, 0, 0.1f, 1, -81, false },
    { "wow_rate", "Wow Rate", Kind::real, 0, 4, 0.001f, 0.1879018247127533f, 0.028f, false },
    { "wow_rnd", "Wow Rnd", Kind::real, 0, 4, 0.001f, 0.5f, 0.02f, false },
    { "filter_path", "Filter Path", Kind::flag, 0, 1, 1, 1, 0, false },
    { "lumor_path", "Lumor Path", Kind::flag, 0, 1, 1, 1, 0, false },
    { "shimmer_path", "Shimmer Path", Kind::flag, 0, 1, 1, 1, 0, false },
    { "derez", "Derez", Kind::real, 0, 1, 0.001f, 1, 0.0f, true },
    { "char_order", "Character Order", Kind::choice, 0, 5, 1, 1, 0, true },
};

class ParameterSet : public ::testing::Test
{
protected:
    OndevalMiniProcessor processor;
};
} // namespace

TEST_F (ParameterSet, MatchesThePublishedTableInOrder)
{
    const auto& params = processor.getParameters();
    // Fatal on purpose: the loop below indexes both lists up to 29, so a wrong count must stop the
    // test first.
    ASSERT_EQ (params.size(), 30);

    for (int i = 0; i < 30; ++i)
    {
        const auto& e = kExpected[i];
        SCOPED_TRACE (e.id);
        // getParameters hands out the base type, which has no range; the cast reaches it, and a
        // null result ends the test before it is dereferenced.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (juce::String (ondeval::params::kOrderedIds[(size_t) i]), e.id);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->isAutomatable(), e.automatable);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_EQ (p->getVersionHint(), 1);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.start);
        EXPECT_FLOAT_EQ (range.end, e.end);
        // JUCE keeps defaults and values normalised, so both are converted back before comparing.
        // For mix, 0.16 with skew 0.5 is stored as 0.16^0.5 = 0.4.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getValue()), e.defaultValue);

        switch (e.kind)
        {
            case Kind::real:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                EXPECT_FLOAT_EQ (range.interval, e.interval);
                EXPECT_FLOAT_EQ (range.skew, e.skew);
                EXPECT_FALSE (range.symmetricSkew);
                break;
            case Kind::gain:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr);
                break;
            case Kind::flag:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr);
                break;
            case Kind::choice:
                EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (p), nullptr);
                break;
        }
    }
}

TEST_F (ParameterSet, IdLookup)
{
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ (ondeval::params::indexFromId (kExpected[i].id), i);

    // Matching is exact: a display name, an empty id, a trailing space, the wrong case and an
    // unknown word must all give -1.
    for (const char* bad : { "Mix", "", "drive ", "CHAR_ORDER", "gain" })
        EXPECT_EQ (ondeval::params::indexFromId (bad), -1) << bad;
}

TEST_F (ParameterSet, GainMapping)
{
    auto* input = processor.apvts.getParameter ("input_gain");
    ASSERT_NE (input, nullptr);

    EXPECT_FLOAT_EQ (input->getValue(), 0.75f);

    // The range maps exactly; the parameter then snaps to 0.001.
    struct Case { float normalised, value, snapped; };
    // Two straight lines meet at 0.75: below it the value is normalised / 0.75 * 0.909, above it
    // the last quarter covers 0.909 to 1. So 0.375 gives 0.4545 and 0.875 gives 0.909 + 0.5 *
    // 0.091 = 0.9545. Both fall on a half step in decimal, so float rounding settles which way
    // they snap.
    for (const auto c : { Case { 0.0f, 0.0f, 0.0f }, Case { 0.375f, 0.4545f, 0.455f }, Case { 0.75f, 0.909f, 0.909f },
                          Case { 0.875f, 0.9545f, 0.954f }, Case { 1.0f, 1.0f, 1.0f } })
    {
        EXPECT_NEAR (input->getNormalisableRange().convertFrom0to1 (c.normalised), c.value, 1e-6f) << c.normalised;
        EXPECT_NEAR (input->convertFrom0to1 (c.normalised), c.snapped, 1e-6f) << c.normalised;
    }

    // The inverse on the upper line: 0.041 / 0.091 * 0.25 is about 0.1126, so 0.95 sits near
    // 0.8626.
    EXPECT_NEAR (input->convertTo0to1 (0.95f), 0.75f + (0.95f - 0.909f) / 0.091f * 0.25f, 1e-6f);

    // Shows that a change reaches the raw value at once. The top of the range is 1 in both scales,
    // so this checks delivery, not the curve.
    input->setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("input_gain")->load(), 1.0f);

    // Values snap to 0.001, rounding halves away from zero.
    const auto& range = input->getNormalisableRange();
    // 0.12345 is 123.45 steps and goes down to 123; 0.9876 is 987.6 steps and goes up to 988.
    EXPECT_FLOAT_EQ (range.snapToLegalValue (0.12345f), 0.123f);
    EXPECT_FLOAT_EQ (range.snapToLegalValue (0.9876f), 0.988f);
}

TEST_F (ParameterSet, ChoiceItemsAndTextsAsTheHostShowsThem)
{
    auto* order = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("char_order"));
    ASSERT_NE (order, nullptr);
    // The item's position is the parameter's value, so reordering the texts would change what a
    // stored number selects.
    EXPECT_EQ (order->choices, (juce::StringArray { "Drive Lumor Derez", "Drive Derez Lumor", "Lumor Drive Derez",
                                                    "Lumor Derez Drive", "Derez Drive Lumor", "Derez Lumor Drive" }));

    // Ties the texts to the engine's table: with 0 for Drive, 1 for Lumor and 2 for Derez, item 3,
    // "Lumor Derez Drive", reads 1, 2, 0. A table listing each stage's position instead would hold
    // 2, 0, 1 and fail.
    const std::array<int, 3> expectedRow3 { 1, 2, 0 };
    EXPECT_EQ (OndevalEngine::kCharOrderTable[3], expectedRow3);

    // The decimals follow the step: three for 0.001, one for 0.1.
    EXPECT_EQ (processor.apvts.getParameter ("drive")->getCurrentValueAsText(), "0.200");
    EXPECT_EQ (processor.apvts.getParameter ("gate")->getCurrentValueAsText(), "-81.0");
    EXPECT_EQ (processor.apvts.getParameter ("char_order")->getCurrentValueAsText(), "Drive Lumor Derez");
    EXPECT_EQ (processor.apvts.getParameter ("filter_path")->getCurrentValueAsText(), "Off");
}
