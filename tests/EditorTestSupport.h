#pragma once

// Helpers for tests that drive a real editor and its page, on the message loop run by hand.
#include "MessageLoop.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdlib>
#include <optional>
#include <string>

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

// The desktop's animation setting for the web views opened while this exists: a GTK settings
// file of its own, found through XDG_CONFIG_HOME, so that the user's desktop does not count.
// WebKitGTK hands "animations off" to the page as prefers-reduced-motion: reduce. GTK starts in
// the helper process that each web view forks when it is made, so what counts is the
// environment then: keep this alive for as long as the editor.
class ScopedDesktopAnimations
{
public:
    explicit ScopedDesktopAnimations (bool enabled)
    {
        if (const char* value = std::getenv ("XDG_CONFIG_HOME"))
            previous = value;
        folder.getChildFile ("gtk-3.0").createDirectory();
        folder.getChildFile ("gtk-3.0/settings.ini")
            .replaceWithText (juce::String ("[Settings]\ngtk-enable-animations=") + (enabled ? "true" : "false") + "\n");
        setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedDesktopAnimations()
    {
        if (previous)
            setenv ("XDG_CONFIG_HOME", previous->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
        folder.deleteRecursively();
    }

    ScopedDesktopAnimations (const ScopedDesktopAnimations&) = delete;
    ScopedDesktopAnimations& operator= (const ScopedDesktopAnimations&) = delete;

private:
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("lumor-gtk-settings", "");
    std::optional<std::string> previous;
};

// What the page says about the desktop's setting.
inline const char* const kPrefersReducedMotion = "matchMedia('(prefers-reduced-motion: reduce)').matches";

// Counts the page's WebGL draw calls from now on, in window.__drawCalls; a frame of the
// background is two (the dye update and the display), a still picture one or more.
inline const char* const kCountDrawCalls = R"((() => {
    if (window.__drawCalls !== undefined || typeof WebGL2RenderingContext === 'undefined') return true;
    window.__drawCalls = 0;
    const proto = WebGL2RenderingContext.prototype;
    for (const name of ['drawArrays', 'drawElements']) {
        const original = proto[name];
        proto[name] = function (...args) { window.__drawCalls++; return original.apply(this, args); };
    }
    return true;
})())";

inline int drawCalls (juce::WebBrowserComponent& web)
{
    return (int) evaluate (web, "window.__drawCalls ?? 0");
}
} // namespace lumor::test
