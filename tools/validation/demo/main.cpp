#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdlib>

using namespace juce;
#include "GainPluginDemo.h"

// The demo as JUCE ships it; with DEMO_TIMER_MS set, plus an idle message-thread timer.
struct TimedGain final : GainProcessor, private Timer
{
    TimedGain()
    {
        if (const char* ms = std::getenv ("DEMO_TIMER_MS"))
            startTimer (std::atoi (ms));
    }
    ~TimedGain() override { stopTimer(); }
    void timerCallback() override {}
};

AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new TimedGain(); }
