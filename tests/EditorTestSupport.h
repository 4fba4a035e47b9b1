#pragma once

// Helpers for tests that drive a real editor and its page, on the message loop run by hand.
#include "MessageLoop.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace lumor::test
{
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
