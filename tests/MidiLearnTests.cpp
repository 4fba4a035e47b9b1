// MIDI learn: a controller captured while a parameter is armed, and the values later messages
// bring to each kind of parameter on the message thread.
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
// Plays both sides of MIDI learn on one thread: runBlock stands for the audio callback that
// captures or stores controller values, and applyPendingControllerValues, called by each test, is
// the step that moves the parameters. GoogleTest builds a new fixture for each test, so no mapping
// or armed state carries over.
class MidiLearn : public ::testing::Test
{
protected:
    void runBlock (const juce::MidiBuffer& midi, int n = 64)
    {
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        // processBlock takes its MIDI buffer by non-const reference, so it gets a copy and the
        // caller's messages stay intact.
        auto copy = midi;
        processor.processBlock (buffer, copy);
    }

    // Each triple is channel (1 to 16), controller number and value. Positions rise by one sample
    // per message, which fixes their order within the block; a list longer than runBlock's n would
    // run past its end.
    static juce::MidiBuffer controllers (std::initializer_list<std::array<int, 3>> messages)
    {
        juce::MidiBuffer midi;
        int position = 0;
        for (const auto& m : messages)
            midi.addEvent (juce::MidiMessage::controllerEvent (m[0], m[1], m[2]), position++);
        return midi;
    }

    float normalised (const char* id) { return processor.apvts.getParameter (id)->getValue(); }

    void SetUp() override { processor.prepareToPlay (48000.0, 4096); }

    OndevalMiniProcessor processor;
};

// Counts value notifications only; gesture callbacks are ignored.
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool) override {}
    int changes = 0;
};
} // namespace

TEST_F (MidiLearn, CaptureMapsTheControllerAndLaterMessagesDriveIt)
{
    const float lumorBefore = normalised ("lumor");
    processor.armMidiLearn (7);

    // Channel 1, controller 7: the first message captures, the second in the same block drives.
    runBlock (controllers ({ { { 1, 7, 100 } }, { { 1, 7, 50 } } }));
    EXPECT_EQ (processor.learnArmedIndex.load(), -1);
    EXPECT_TRUE (processor.midiMappingsChanged.load());
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (std::vector<std::pair<int, juce::String>> { { 7, "lumor" } }));
    // The second message is still pending here: processing the block alone leaves the parameter
    // where it was.
    EXPECT_FLOAT_EQ (normalised ("lumor"), lumorBefore);

    processor.applyPendingControllerValues();
    // 50 / 127 is 0.3937, which snaps to 0.394, so the tolerance is one step.
    EXPECT_NEAR (normalised ("lumor"), 50.0f / 127.0f, 0.001f); // lumor snaps to steps of 0.001

    // Channel 16 drives the same mapping.
    runBlock (controllers ({ { { 16, 7, 127 } } }));
    processor.applyPendingControllerValues();
    EXPECT_FLOAT_EQ (normalised ("lumor"), 1.0f);

    // Arming another parameter moves the controller there.
    processor.armMidiLearn (6);
    runBlock (controllers ({ { { 3, 7, 0 } } }));
    // A controller has a single target, so the old entry for lumor is gone rather than joined by a
    // second one.
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (std::vector<std::pair<int, juce::String>> { { 7, "drive" } }));
}

TEST_F (MidiLearn, SeveralControllersOnOneParameterAndUnlearn)
{
    // Learned in the order 2, 1, while the snapshot below lists them by controller number.
    for (const int cc : { 2, 1 })
    {
        processor.armMidiLearn (28);
        runBlock (controllers ({ { { 1, cc, 10 } } }));
    }
    // Writes the mapping directly, without a capture; index 6 is drive, as in the test above.
    processor.ccToParamIndex[40].store (6);
    EXPECT_EQ (processor.getMidiMappingSnapshot(),
               (std::vector<std::pair<int, juce::String>> { { 1, "derez" }, { 2, "derez" }, { 40, "drive" } }));

    runBlock (controllers ({ { { 1, 2, 127 } } }));
    processor.applyPendingControllerValues();
    EXPECT_FLOAT_EQ (normalised ("derez"), 1.0f);
    runBlock (controllers ({ { { 1, 1, 0 } } }));
    processor.applyPendingControllerValues();
    EXPECT_FLOAT_EQ (normalised ("derez"), 0.0f);

    // Unlearning goes by parameter: both controllers on derez are released and controller 40 keeps
    // drive.
    processor.unlearnMidi (28);
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (std::vector<std::pair<int, juce::String>> { { 40, "drive" } }));

    processor.armMidiLearn (5);
    processor.cancelMidiLearn();
    runBlock (controllers ({ { { 1, 9, 10 } } }));
    EXPECT_EQ (processor.ccToParamIndex[9].load(), -1);
}

TEST_F (MidiLearn, OnlyControllerMessagesCapture)
{
    processor.armMidiLearn (7);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 1);
    midi.addEvent (juce::MidiMessage::programChange (1, 7), 2);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 7), 3);
    const juce::uint8 badController[] = { 0xB0, 200, 5 }; // not a valid data byte
    midi.addEvent (badController, 3, 4);
    runBlock (midi);

    EXPECT_EQ (processor.learnArmedIndex.load(), 7);
    EXPECT_TRUE (processor.getMidiMappingSnapshot().empty());
    EXPECT_FALSE (processor.midiMappingsChanged.load());
}

TEST_F (MidiLearn, ControllerValuesReachEachKindOfParameter)
{
    processor.ccToParamIndex[10].store (ondeval::params::indexFromId ("gate"));
    processor.ccToParamIndex[11].store (ondeval::params::indexFromId ("filter_path"));
    processor.ccToParamIndex[12].store (ondeval::params::indexFromId ("char_order"));
    // Reads the value in the parameter's own units, where normalised gives 0 to 1.
    const auto raw = [this] (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); };

    struct Case { int cc, value; const char* id; float expected; };
    // The switch flips between 63 / 127 = 0.496 and 64 / 127 = 0.504. For the choice, 38 / 127 * 5
    // = 1.496 rounds to 1 and 39 / 127 * 5 = 1.535 rounds to 2.
    const Case cases[] = {
        { 10, 0, "gate", -81.0f }, { 10, 127, "gate", 0.0f },
        { 11, 64, "filter_path", 1.0f }, { 11, 63, "filter_path", 0.0f },
        { 12, 127, "char_order", 5.0f }, { 12, 38, "char_order", 1.0f }, { 12, 39, "char_order", 2.0f },
    };
    for (const auto& c : cases)
    {
        runBlock (controllers ({ { { 1, c.cc, c.value } } }));
        processor.applyPendingControllerValues();
        EXPECT_FLOAT_EQ (raw (c.id), c.expected) << c.id << " at " << c.value;
    }
}

TEST_F (MidiLearn, FiftyMessagesInOneTickMakeOneChange)
{
    processor.ccToParamIndex[21].store (7);
    ChangeCounter counter;
    auto* lumor = processor.apvts.getParameter ("lumor");
    lumor->addListener (&counter);

    juce::MidiBuffer midi;
    for (int i = 0; i < 50; ++i)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, i), i);
    runBlock (midi);
    processor.applyPendingControllerValues();
    // With no new message since the first call, this one must not notify again.
    processor.applyPendingControllerValues();

    EXPECT_EQ (counter.changes, 1);
    // The last message wins: i ends at 49.
    EXPECT_NEAR (lumor->getValue(), 49.0f / 127.0f, 0.001f);
    // The counter is local and the processor outlives it, so it must be detached before the test
    // returns.
    lumor->removeListener (&counter);
}
