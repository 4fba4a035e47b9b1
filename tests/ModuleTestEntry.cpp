#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Entry point of a test module (see ModuleRunner.cpp): JUCE lives in this module, so it is set
// up here.
extern "C" __attribute__ ((visibility ("default"))) int lumor_run_tests (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
