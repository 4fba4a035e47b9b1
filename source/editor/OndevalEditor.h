#pragma once

#include "ExternalBrowser.h"
#include "PluginProcessor.h"
#include "RealtimeSafeSliderAttachment.h"
#include "WebViewSupport.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <vector>

namespace vt
{
// True when the address lies under one of the roots, byte for byte.
bool isOwnPageUrl (const juce::String& url, const juce::StringArray& roots);

// The editor's web view. It keeps only a bare Escape for the page; every other key travels on
// to the editor and from there to the host.
//
// It shows only the plug-in's own page: every document the web view loads gets the bridge to the
// plug-in, so a navigation to anywhere outside the given roots (the page's or a frame's) is
// refused, and so is every new window.
class SafeWebBrowser : public juce::WebBrowserComponent
{
public:
    SafeWebBrowser (const Options& options, juce::StringArray ownRoots);
    ~SafeWebBrowser() override;

    bool keyPressed (const juce::KeyPress& key) override;

    bool pageAboutToLoad (const juce::String& url) override;
    void newWindowAttemptingToLoad (const juce::String& url) override;

    // Sees every load the web view asks about and what it was told (tests and diagnostics).
    std::function<void (const juce::String& url, bool allowed)> onLoadDecided;

private:
    const juce::StringArray ownRoots;
};

// Hands the keyboard back to the host's window after the page has used it.
void releaseKeyboardFocusToHost (juce::Component& component);

} // namespace vt

class OndevalMiniEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    class AspectConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        AspectConstrainer (int designW, int designH);
        ~AspectConstrainer() override;

        // Limits and aspect for a design size: 0.75x to 2x, fixed ratio.
        void configure (int designW, int designH);

        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                          bool stretchingBottom, bool stretchingRight) override;

        int designWidth = 376, designHeight = 442;
    };

    static constexpr int kDefaultDesignWidth = 376;
    static constexpr int kDefaultDesignHeight = 442;

    explicit OndevalMiniEditor (OndevalMiniProcessor&);
    ~OndevalMiniEditor() override;

    void resized() override;
    void paint (juce::Graphics&) override;
    int getControlParameterIndex (juce::Component&) override;

    void emitMidiMappings();
    void emitMidiLearnState();

    // Page events, as the web view's listeners deliver them (message thread).
    void handleLogDpr (const juce::var& payload);
    void handleSetAutoGainEnabled (const juce::var& payload);
    void handleSetOversampling (const juce::var& payload);
    void handleSetDesignSize (const juce::var& payload);
    void handleOpenExternalUrl (const juce::var& payload);
    void handleMidiLearnArm (const juce::var& payload);
    void handleMidiLearnCancel (const juce::var& payload);
    void handleMidiUnlearn (const juce::var& payload);
    void handleReleaseKeyboardToHost (const juce::var& payload);
    void handleArmClick (const juce::var& payload);

    // The meters payload the timer sends.
    juce::var buildMetersPayload() const;
    juce::var buildMidiMappingsObject() const;
    juce::var buildOversamplingObject() const;

    vt::SafeWebBrowser* getWebView() const noexcept { return webView.get(); }
    AspectConstrainer* getAspectConstrainer() const noexcept { return constrainer.get(); }
    juce::Component* getCornerResizer() const noexcept { return cornerResizer.get(); }
    int getDesignWidth() const noexcept { return designWidth; }
    int getDesignHeight() const noexcept { return designHeight; }

    // Sees every event the editor sends to the page (tests and diagnostics).
    std::function<void (const juce::Identifier&, const juce::var&)> onEventSent;
    // Sees every address that passes the site check instead of opening it (tests).
    std::function<void (const juce::URL&)> openUrlOverride;
    // Sees the command that would open a checked address instead of starting it (tests).
    std::function<void (const juce::StringArray& argv)> launchOverride;

    void timerCallback() override;

private:
    juce::WebBrowserComponent::Options buildOptions();
    void emit (const juce::Identifier& eventId, const juce::var& payload);
    void setUpSizing();
    void applyDesignSize (int w, int h);

    OndevalMiniProcessor& processor;
    int designWidth = kDefaultDesignWidth, designHeight = kDefaultDesignHeight;
    int lastAnalysisCounter = 0;
    juce::uint32 lastAnalysisChangeMs = 0;
    vt::WindowVisibility windowVisibility;
    bool windowCanBeSeen = true;
    int ticksUntilVisibilityCheck = 0;
    std::vector<std::unique_ptr<juce::WebSliderRelay>> relays;
    juce::WebControlParameterIndexReceiver controlParameterIndexReceiver;
    std::unique_ptr<vt::SafeWebBrowser> webView;
    std::unique_ptr<AspectConstrainer> constrainer;
    std::unique_ptr<juce::ResizableCornerComponent> cornerResizer;
    std::vector<std::unique_ptr<vt::RealtimeSafeSliderAttachment>> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OndevalMiniEditor)
};
