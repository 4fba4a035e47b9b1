#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The processor owns timers and parameter listeners, so the tests run with JUCE's message
// manager set up on the main thread.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
