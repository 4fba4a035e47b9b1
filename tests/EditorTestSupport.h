#pragma once

// Message-thread helpers for tests that drive a real editor and its page: the tests run the
// message loop themselves, one system message at a time.
#include <juce_gui_extra/juce_gui_extra.h>

namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace lumor::test
{
inline void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (condition())
            return true;
        pumpFor (10);
    }
    return condition();
}

// Runs a script in the page and returns its result (void when it failed or timed out).
inline juce::var evaluate (juce::WebBrowserComponent& web, const juce::String& script)
{
    bool done = false;
    juce::var result;
    web.evaluateJavascript (script, [&] (juce::WebBrowserComponent::EvaluationResult r) {
        if (const auto* value = r.getResult())
            result = *value;
        done = true;
    });
    pumpUntil ([&] { return done; }, 5000);
    return result;
}
} // namespace lumor::test
