/*
 * Shows the plug-in's editor as a web page in a native window and carries values both ways between
 * the page and the processor. The constructor builds the parameter relays, then the browser that
 * takes them in its options, then the attachments that join relays to parameters, and loads the
 * page after that. From then on a timer polls the attachments and sends meters and changed
 * settings, while events from the page arrive at the handlers registered in buildOptions. Atomics
 * in the processor are the state both sides share. Without a browser, the timer still polls and
 * paint shows a notice.
 */
#include "OndevalEditor.h"

#include "WebUIResources.h"
#include "WebViewSupport.h"

#include <cmath>

#if JUCE_LINUX || JUCE_MAC
 #include <dlfcn.h>
#endif
#if ! JUCE_WINDOWS
 #include <unistd.h>
#endif

namespace
{
// Event names the page listens for. They are built once here because a juce::Identifier looks its
// text up in a shared pool when constructed, which the timer would otherwise repeat on each tick.
const juce::Identifier kMeters { "meters" };
const juce::Identifier kMidiMappings { "midiMappings" };
const juce::Identifier kMidiLearnState { "midiLearnState" };
const juce::Identifier kOversampling { "oversampling" };

// Halves go to the even neighbour.
int roundEven (double v)
{
    // Follows the current rounding mode, which by default sends ties to even: 331.5 and 332.5 both
    // give 332.
    return (int) std::nearbyint (v);
}

juce::String devServerOrigin()
{
    // There is no trailing slash, because this is also passed as an origin in buildOptions; the
    // places that need a page address add the slash.
    return "http://localhost:5173";
}

#if JUCE_WINDOWS
juce::int64 currentProcessId()
{
    // Goes into the name of the WebView2 profile folder, so that two host processes running at
    // once use different folders.
    return (juce::int64) GetCurrentProcessId();
}
#endif
} // namespace

//==============================================================================
namespace vt
{
SafeWebBrowser::SafeWebBrowser (const Options& options, juce::StringArray roots)
    : juce::WebBrowserComponent (options), ownRoots (std::move (roots))
{
}

SafeWebBrowser::~SafeWebBrowser() = default;

bool isOwnPageUrl (const juce::String& url, const juce::StringArray& roots)
{
    // A plain prefix test, so a root should end in a slash: one that stopped after port 5173 would
    // also match port 51730. Empty roots are skipped because every address starts with an empty
    // string, and an empty list allows nothing.
    for (const auto& root : roots)
        if (root.isNotEmpty() && url.startsWith (root))
            return true;
    return false;
}

bool SafeWebBrowser::pageAboutToLoad (const juce::String& url)
{
    // The return value decides the navigation: false cancels it. The hook hears of both outcomes
    // before the browser acts on them.
    const bool allowed = isOwnPageUrl (url, ownRoots);
    if (onLoadDecided != nullptr)
        onLoadDecided (url, allowed);
    return allowed;
}

void SafeWebBrowser::newWindowAttemptingToLoad (const juce::String& url)
{
    // No window is opened here, so the request is reported as refused. Pages outside the plug-in
    // go through the openExternalUrl event instead.
    if (onLoadDecided != nullptr)
        onLoadDecided (url, false);
}

bool SafeWebBrowser::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // True consumes the key. That holds for Escape alone; Escape with a modifier and all other
    // keys return false, so JUCE can offer them to the parent components.
    return key.getKeyCode() == juce::KeyPress::escapeKey
        && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
}

void releaseKeyboardFocusToHost (juce::Component& component)
{
    // Works on the top-level component, because that is the one with a native window. An editor
    // not yet on the desktop, or without a native handle, has no focus to give back, and the call
    // does nothing.
    auto* top = component.getTopLevelComponent();
    if (top == nullptr || ! top->isOnDesktop())
        return;
    auto* peer = top->getPeer();
    if (peer == nullptr || peer->getNativeHandle() == nullptr)
        return;

   #if JUCE_LINUX
    // X11: the page's keys go to the web view's embedded window; hand the focus to the window
    // that holds the editor.
    vt::focusTopLevelWindow (peer->getNativeHandle());
   #elif JUCE_MAC
    // AppKit through the Objective-C runtime, looked up by name when this runs: make the host's
    // main window key, or, when the editor sits inside it, clear the window's first responder.
    using Id = void*;
    auto* getClass = reinterpret_cast<Id (*) (const char*)> (dlsym (RTLD_DEFAULT, "objc_getClass"));
    auto* selector = reinterpret_cast<Id (*) (const char*)> (dlsym (RTLD_DEFAULT, "sel_registerName"));
    auto* msgSend = dlsym (RTLD_DEFAULT, "objc_msgSend");
    if (getClass == nullptr || selector == nullptr || msgSend == nullptr)
        return;

    // objc_msgSend has to be called through the exact signature of the target method, since the
    // calling convention for variadic functions can differ. One form is for messages without an
    // argument, the other for messages with one.
    const auto send = reinterpret_cast<Id (*) (Id, Id)> (msgSend);
    const auto sendWithArgument = reinterpret_cast<Id (*) (Id, Id, Id)> (msgSend);

    Id view = peer->getNativeHandle();
    // The native handle on macOS is the NSView, so its window has to be asked for. A message to
    // nil returns nil, so a view outside any window gives a null window here, which is checked
    // before use.
    Id window = send (view, selector ("window"));
    Id application = send (getClass ("NSApplication"), selector ("sharedApplication"));
    Id mainWindow = application != nullptr ? send (application, selector ("mainWindow")) : nullptr;

    // A main window other than ours means the editor floats in a window of its own, and the host's
    // window takes the keys. If they are the same, or there is no main window, only the first
    // responder is cleared, so keys reach the window itself.
    if (mainWindow != nullptr && mainWindow != window)
    {
        send (mainWindow, selector ("makeKeyWindow"));
        return;
    }
    if (window != nullptr)
        sendWithArgument (window, selector ("makeFirstResponder:"), nullptr);
   #endif
}
} // namespace vt

// The minimums are written as numbers because roundEven is not constexpr. They have to match what
// configure computes as 0.75 of the default design, so changing that design means updating them
// and the processor's bounds together.
static_assert (OndevalMiniProcessor::kEditorMaxWidth == 2 * OndevalMiniEditor::kDefaultDesignWidth
               && OndevalMiniProcessor::kEditorMaxHeight == 2 * OndevalMiniEditor::kDefaultDesignHeight
               && OndevalMiniProcessor::kEditorMinWidth == 282 && OndevalMiniProcessor::kEditorMinHeight == 332,
               "the processor bounds stored sizes by the editor's limits at its default design");

//==============================================================================
OndevalMiniEditor::AspectConstrainer::AspectConstrainer (int designW, int designH)
{
    configure (designW, designH);
}

OndevalMiniEditor::AspectConstrainer::~AspectConstrainer() = default;

void OndevalMiniEditor::AspectConstrainer::configure (int designW, int designH)
{
    // At least 1, so that neither the ratio below nor the height in checkBounds divides by zero.
    designWidth = std::max (1, designW);
    designHeight = std::max (1, designH);
    setFixedAspectRatio ((double) designWidth / (double) designHeight);
    // A design of 400 by 500 may shrink to 300 by 375 and grow to 800 by 1000. These are the
    // smallest and largest factors checkBounds snaps to, so a snapped size stays within the
    // limits.
    setSizeLimits (roundEven (0.75 * designWidth), roundEven (0.75 * designHeight), 2 * designWidth, 2 * designHeight);
}

void OndevalMiniEditor::AspectConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                                         const juce::Rectangle<int>& limits, bool stretchingTop,
                                                         bool stretchingLeft, bool stretchingBottom, bool stretchingRight)
{
    // The base class goes first, so the width compared below already obeys the limits and the
    // aspect ratio.
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft,
                                                   stretchingBottom, stretchingRight);

    // Preferred scales catch a drag that comes within 14 pixels of them.
    for (const double factor : { 0.75, 1.0, 1.25, 1.5, 2.0 })
    {
        // With a 400 by 500 design, a drag to width 490 is 10 away from the 1.25 candidate of 500
        // and becomes 500 by 625. From a design width of 300 up, candidates are at least 75 pixels
        // apart, so no width is within 14 of two of them.
        const int candidate = roundEven (factor * designWidth);
        if (std::abs (candidate - bounds.getWidth()) <= 14)
        {
            bounds.setSize (candidate, roundEven ((double) designHeight * candidate / designWidth));
            return;
        }
    }
}

//==============================================================================
OndevalMiniEditor::OndevalMiniEditor (OndevalMiniProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    relays.reserve (ondeval::params::kOrderedIds.size());
    attachments.reserve (ondeval::params::kOrderedIds.size());

    // One relay per id in the order of kOrderedIds, which is what lets the attachments below pair
    // relays[i] with the same index. They must exist before buildOptions runs, since it registers
    // them with the browser.
    for (const char* id : ondeval::params::kOrderedIds)
        relays.push_back (std::make_unique<juce::WebSliderRelay> (id));

    // When this is false, webView stays null for the life of the editor, so code that uses it has
    // to check first.
    if (vt::webViewCanStart())
    {
        vt::pinWebViewLibraries();
        juce::StringArray ownRoots { juce::WebBrowserComponent::getResourceProviderRoot() };
       #if ONDEVALMINI_WEB_DEV_SERVER
        ownRoots.add (devServerOrigin() + "/");
       #endif
        webView = std::make_unique<vt::SafeWebBrowser> (buildOptions(), ownRoots);
        addAndMakeVisible (*webView);
    }

    // An id without a parameter gets no attachment, so attachments may be shorter than relays and
    // its indices must not be matched to the ids.
    for (size_t i = 0; i < ondeval::params::kOrderedIds.size(); ++i)
        if (auto* param = processor.apvts.getParameter (ondeval::params::kOrderedIds[i]))
            attachments.push_back (std::make_unique<vt::RealtimeSafeSliderAttachment> (*param, *relays[i]));

    // Loading waits until the relays and attachments are in place, so the page finds them when it
    // starts. The address must begin with one of ownRoots, or pageAboutToLoad refuses it.
    if (webView != nullptr)
    {
       #if ONDEVALMINI_WEB_DEV_SERVER
        webView->goToURL (devServerOrigin() + "/");
       #else
        webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
       #endif
    }

    // Runs about 60 times a second, with or without a browser, because the attachments depend on
    // being polled.
    startTimer (16);
    setUpSizing();
}

// The members then go in reverse order of declaration: attachments, corner resizer, constrainer,
// web view, relays. The attachments stop listening before the relays they hold go.
OndevalMiniEditor::~OndevalMiniEditor()
{
    stopTimer();
    // The base class holds a plain pointer to the constrainer and is destroyed after our members,
    // so it has to let go of it first.
    setConstrainer (nullptr);
}

juce::WebBrowserComponent::Options OndevalMiniEditor::buildOptions()
{
    // Each with... call returns a changed copy and leaves the original alone, so every later
    // addition has to assign its result back to options or it is lost.
    juce::WebBrowserComponent::Options options = juce::WebBrowserComponent::Options {}
                       .withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
#if JUCE_WINDOWS
                       // WebView2 keeps its profile in a folder of its own; only Windows has one.
                       .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2 {}.withUserDataFolder (
                           juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("audio.vantor.thelumor.webview2")
                               .getChildFile (juce::String ((juce::int64) currentProcessId()))))
#endif
                       .withNativeIntegrationEnabled()
                       .withOptionsFrom (controlParameterIndexReceiver)
                       .withResourceProvider ([] (const juce::String& path) { return ondeval::resources::provideResource (path); },
                                              devServerOrigin());

    // The stored callback keeps this and the member pointer but not the reference to options,
    // which ends with this method. The browser that holds the callbacks is a member, so it does
    // not outlive the editor.
    const auto listen = [this, &options] (const char* id, void (OndevalMiniEditor::*handler) (const juce::var&)) {
        options = options.withEventListener (id, [this, handler] (const juce::var& payload) { (this->*handler) (payload); });
    };
    listen ("logDpr", &OndevalMiniEditor::handleLogDpr);
    listen ("setAutoGainEnabled", &OndevalMiniEditor::handleSetAutoGainEnabled);
    listen ("setOversampling", &OndevalMiniEditor::handleSetOversampling);
    listen ("setDesignSize", &OndevalMiniEditor::handleSetDesignSize);
    listen ("openExternalUrl", &OndevalMiniEditor::handleOpenExternalUrl);
    listen ("midiLearnArm", &OndevalMiniEditor::handleMidiLearnArm);
    listen ("midiLearnCancel", &OndevalMiniEditor::handleMidiLearnCancel);
    listen ("midiUnlearn", &OndevalMiniEditor::handleMidiUnlearn);
    listen ("releaseKeyboardToHost", &OndevalMiniEditor::handleReleaseKeyboardToHost);
    listen ("proToolsArmClick", &OndevalMiniEditor::handleArmClick);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // The raw object is reference counted and becomes owned by the juce::var that wraps it below.
    // Ids without a parameter are left out of the map.
    auto* indices = new juce::DynamicObject();
    for (const char* id : ondeval::params::kOrderedIds)
        if (auto* param = processor.apvts.getParameter (id))
            indices->setProperty (id, param->getParameterIndex());

    // These are start values, read once while the options are built. Later changes to the mappings
    // and the oversampling reach the page as events from the timer.
    options = options.withInitialisationData ("systemDpr", display != nullptr ? display->scale : 1.0)
                  .withInitialisationData ("pluginVersion", JucePlugin_VersionString)
                  .withInitialisationData ("autoGainEnabled", processor.autoGainEnabled.load (std::memory_order_relaxed))
                  .withInitialisationData ("midiMappings", buildMidiMappingsObject())
                  .withInitialisationData ("oversampling", processor.getOversampling())
                  .withInitialisationData ("renderOversampling", processor.getRenderOversampling())
                  .withInitialisationData ("paramIndices", juce::var (indices));

    // The relays' own listeners have to be in the options before the browser is constructed from
    // them.
    for (auto& relay : relays)
        options = options.withOptionsFrom (*relay);

    return options;
}

void OndevalMiniEditor::setUpSizing()
{
    // Has to exist before the corner component and before the width is clamped, since both use its
    // limits.
    constrainer = std::make_unique<AspectConstrainer> (designWidth, designHeight);
    setConstrainer (constrainer.get());
    setResizable (true, true);

    cornerResizer = std::make_unique<juce::ResizableCornerComponent> (this, constrainer.get());
    addAndMakeVisible (*cornerResizer);

    // Zero or less means no size has been stored, and the design width is used. Only the width is
    // restored and the height follows from it, so a stored pair of another shape can't bend the
    // ratio. With a 400 by 500 design, a stored width of 1000 is clamped to 800 and the height
    // becomes 1000.
    int width = processor.editorWidth.load (std::memory_order_relaxed);
    if (width <= 0)
        width = designWidth;
    width = std::clamp (width, constrainer->getMinimumWidth(), constrainer->getMaximumWidth());
    setSize (width, roundEven ((double) width * designHeight / designWidth));
}

void OndevalMiniEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (0, 0, getWidth(), getHeight());

    if (cornerResizer != nullptr)
    {
        cornerResizer->setBounds (getWidth() - 16, getHeight() - 16, 16, 16);
        cornerResizer->toBehind (nullptr);
        // The web view fills the whole editor, so the corner has to lie above it. False keeps it
        // from taking the keyboard focus.
        cornerResizer->toFront (false);
    }

    // Kept in the processor because the editor is destroyed when its window closes; setUpSizing
    // reads the width back for the next one.
    processor.editorWidth.store (getWidth(), std::memory_order_relaxed);
    processor.editorHeight.store (getHeight(), std::memory_order_relaxed);
}

void OndevalMiniEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff181617));
    if (webView != nullptr)
        return;

    // Without a web view (no display, or WebKitGTK missing) the plug-in still runs; say so.
    g.setColour (juce::Colour (0xfff5f3e0));
    g.setFont (juce::FontOptions (20.0f));
    auto area = getLocalBounds().reduced (24);
    g.drawFittedText ("THE LUMOR", area.removeFromTop (40), juce::Justification::centred, 1);
    g.setFont (juce::FontOptions (14.0f));
    g.drawFittedText ("The editor needs WebKitGTK 4.1 (package libwebkit2gtk-4.1-0) and a display.\n"
                      "The plug-in keeps processing; its parameters stay available to the host.",
                      area, juce::Justification::centred, 6);
}

int OndevalMiniEditor::getControlParameterIndex (juce::Component&)
{
    // The component passed in doesn't matter, since the controls all live in one web view. The
    // page reports the parameter under the mouse to the receiver that buildOptions registered.
    return controlParameterIndexReceiver.getControlParameterIndex();
}

//==============================================================================
void OndevalMiniEditor::emit (const juce::Identifier& eventId, const juce::var& payload)
{
    if (webView == nullptr)
        return;
    // A hidden browser drops the event, so the hook is called on the same condition and sees only
    // what is meant to reach the page.
    if (onEventSent != nullptr && webView->isVisible())
        onEventSent (eventId, payload);
    webView->emitEventIfBrowserIsVisible (eventId, payload);
}

juce::var OndevalMiniEditor::buildMidiMappingsObject() const
{
    auto* mappings = new juce::DynamicObject();
    // The pairs are turned round, from controller to id into id to controller, so the page can
    // look up its own control. If two controllers shared an id, the later one would replace the
    // earlier.
    for (const auto& [cc, id] : processor.getMidiMappingSnapshot())
        mappings->setProperty (id, cc);
    return juce::var (mappings);
}

juce::var OndevalMiniEditor::buildOversamplingObject() const
{
    auto* choice = new juce::DynamicObject();
    choice->setProperty ("playing", processor.getOversampling());
    // A 0 here stands for the same factor as while playing, as handleSetOversampling accepts it.
    choice->setProperty ("render", processor.getRenderOversampling());
    return juce::var (choice);
}

void OndevalMiniEditor::emitMidiMappings()
{
    if (webView != nullptr)
        emit (kMidiMappings, buildMidiMappingsObject());
}

void OndevalMiniEditor::emitMidiLearnState()
{
    if (webView == nullptr)
        return;
    const int armed = processor.learnArmedIndex.load (std::memory_order_relaxed);
    // An index outside the parameter range means nothing is armed, and the page gets an empty
    // value instead of an id.
    emit (kMidiLearnState, armed >= 0 && armed < OndevalMiniProcessor::kNumParams
                               ? juce::var (ondeval::params::kOrderedIds[(size_t) armed])
                               : juce::var());
}

juce::var OndevalMiniEditor::buildMetersPayload() const
{
    auto* meters = new juce::DynamicObject();
    // Each cell is a pointer to an atomic member of the processor. The relaxed loads are
    // independent, so one payload may mix values from neighbouring audio blocks, which a display
    // can bear.
    for (const auto& meter : kMeterCells)
        meters->setProperty (meter.name, (double) (processor.*meter.cell).load (std::memory_order_relaxed));

    juce::Array<juce::var> spectrum;
    spectrum.ensureStorageAllocated (OndevalMiniProcessor::kNumSpectrumBands);
    for (const auto& band : processor.spectrum)
        spectrum.add ((double) band.load (std::memory_order_relaxed));
    meters->setProperty ("spectrum", spectrum);
    return juce::var (meters);
}

void OndevalMiniEditor::timerCallback()
{
    // Comes before the check for a browser, so the attachments are served without a page too.
    for (auto& attachment : attachments)
        attachment->poll();

    if (webView == nullptr)
        return;

    const int counter = processor.analysisCounter.load (std::memory_order_relaxed);
    const auto now = juce::Time::getMillisecondCounter();
    // Only a difference counts, not the direction, so the counter may wrap. If it last moved at
    // 1000 ms, the first tick at 1301 ms or later clears the meters, and the clearing repeats each
    // tick until it moves again.
    if (counter != lastAnalysisCounter)
    {
        lastAnalysisCounter = counter;
        lastAnalysisChangeMs = now;
    }
    else if (now - lastAnalysisChangeMs >= 301)
    {
        // The host stopped calling us: let the meters fall to silence.
        for (const auto& meter : kMeterCells)
            (processor.*meter.cell).store (0.0f, std::memory_order_relaxed);
        for (auto& band : processor.spectrum)
            band.store (0.0f, std::memory_order_relaxed);
    }

    // A window that can't be seen shows no meters: sending them would only keep the page busy.
    // Hidden or minimised, the editor knows at once; a host may also hide the window it gave us
    // without telling us, so ask X about that now and then.
    if (--ticksUntilVisibilityCheck <= 0)
    {
        // 15 ticks of 16 ms, so the window is asked about roughly every 240 ms and the answer is
        // reused in between. Without a peer the window counts as visible, and isShowing decides
        // alone.
        ticksUntilVisibilityCheck = 15;
        auto* peer = getPeer();
        windowCanBeSeen = peer == nullptr || windowVisibility.canBeSeen (peer->getNativeHandle());
    }
    if (webView->isShowing() && windowCanBeSeen)
        emit (kMeters, buildMetersPayload());

    // Reads and clears the flag in one step, before the mappings are read. A change that arrives
    // during sending sets it again and is picked up on the next tick.
    if (processor.midiMappingsChanged.exchange (false))
    {
        emitMidiMappings();
        emitMidiLearnState();
    }

    // What the processor took, from the page or from a restored project.
    if (processor.oversamplingChanged.exchange (false))
        emit (kOversampling, buildOversamplingObject());
}

//==============================================================================
void OndevalMiniEditor::handleLogDpr (const juce::var& payload)
{
    // DBG expands to nothing in release builds, which would leave the payload, and the area below,
    // unused.
    juce::ignoreUnused (payload);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto area = display != nullptr ? display->userArea : juce::Rectangle<int>();
    DBG ("DPR js=" << payload.toString() << " systemScale=" << (display != nullptr ? juce::String (display->scale, 3) : "?")
                   << " systemArea="
                   << (display != nullptr ? juce::String (area.getX()) + " " + juce::String (area.getY()) + " "
                                                + juce::String (area.getWidth()) + " " + juce::String (area.getHeight())
                                          : juce::String ("?")));
    juce::ignoreUnused (area);
}

void OndevalMiniEditor::handleSetAutoGainEnabled (const juce::var& payload)
{
    // An empty payload converts to false and so turns auto gain off.
    processor.autoGainEnabled.store ((bool) payload, std::memory_order_relaxed);
}

// {playing, render}: a value that is not one of the choices leaves that one as it is.
void OndevalMiniEditor::handleSetOversampling (const juce::var& payload)
{
    const auto read = [&payload] (const char* name, int current, bool sameAsPlayingAllowed) {
        const auto value = payload.isObject() ? payload[name] : juce::var();
        // Strings and booleans are refused here, so a true can't pass as factor 1.
        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            return current;
        const double v = value;
        // Written as a negated comparison so that NaN fails it too. The bound comes before the
        // cast because converting a double outside the int range is undefined. A value such as 2.5
        // is dropped because it rounds to 3.
        if (! (std::abs (v) <= 64.0) || ! juce::exactlyEqual (std::round (v), v))
            return current;
        const int factor = (int) v;
        return isOversamplingFactor (factor) || (sameAsPlayingAllowed && factor == 0) ? factor : current;
    };
    // Both factors go over in one call. For render, 0 is accepted as the same factor as playing.
    processor.setOversampling (read ("playing", processor.getOversampling(), false),
                               read ("render", processor.getRenderOversampling(), true));
}

void OndevalMiniEditor::handleSetDesignSize (const juce::var& payload)
{
    const auto read = [&payload] (const char* name, int fallback) {
        if (! payload.isObject() || ! payload.hasProperty (name))
            return fallback;
        return (int) (double) payload[name];
    };
    // A missing side keeps its current value, fractions are cut off, and the result is held to the
    // range: a w of 2000 becomes 1400, and 640.9 becomes 640.
    const int w = std::clamp (read ("w", designWidth), 300, 1400);
    const int h = std::clamp (read ("h", designHeight), 300, 1400);
    // A repeated message with the same design must do nothing, since applyDesignSize would throw
    // away the size the user has dragged the window to.
    if (w != designWidth || h != designHeight)
        applyDesignSize (w, h);
}

void OndevalMiniEditor::applyDesignSize (int w, int h)
{
    designWidth = w;
    designHeight = h;
    // The limits change before the size, so the new size is not measured against the old design.
    // The window returns to scale 1.0, and resized then stores that size in the processor.
    if (constrainer != nullptr)
        constrainer->configure (w, h);
    setSize (w, h);
}

void OndevalMiniEditor::handleOpenExternalUrl (const juce::var& payload)
{
    const auto value = payload.isObject() ? payload["url"] : juce::var();
    // The check stands before every way out of this method, including the two override hooks, so
    // none of them gets an address that failed it. A refused address is dropped without a reply to
    // the page.
    if (! value.isString() || ! vt::isMakerSiteUrl (value.toString()))
        return;
    const auto url = value.toString();
    if (openUrlOverride != nullptr)
    {
        openUrlOverride (juce::URL (url));
        return;
    }

   #if JUCE_LINUX
    // juce::URL::launchInDefaultBrowser hands the address to a shell here.
    const auto command = vt::browserCommandFor (url);
    if (launchOverride != nullptr)
        launchOverride (command);
    else
        vt::launchDetached (command);
   #else
    juce::URL (url).launchInDefaultBrowser();
   #endif
}

void OndevalMiniEditor::handleMidiLearnArm (const juce::var& payload)
{
    const int index = ondeval::params::indexFromId (payload.toString());
    // A negative index means the id is unknown, and whatever was armed before stays as it was.
    if (index < 0)
        return;
    processor.armMidiLearn (index);
    emitMidiLearnState();
}

void OndevalMiniEditor::handleMidiLearnCancel (const juce::var&)
{
    processor.cancelMidiLearn();
    // Sent at once, so the page shows the end of learning without waiting for a change in the
    // mappings.
    emitMidiLearnState();
}

void OndevalMiniEditor::handleMidiUnlearn (const juce::var& payload)
{
    const int index = ondeval::params::indexFromId (payload.toString());
    if (index < 0)
        return;
    processor.unlearnMidi (index);
    emitMidiMappings();
}

void OndevalMiniEditor::handleReleaseKeyboardToHost (const juce::var&)
{
    vt::releaseKeyboardFocusToHost (*this);
}

void OndevalMiniEditor::handleArmClick (const juce::var& payload)
{
    const auto wrapper = processor.wrapperType;
    // In the other plug-in formats the event is ignored.
    if (wrapper != juce::AudioProcessor::wrapperType_AAX && wrapper != juce::AudioProcessor::wrapperType_Standalone)
        return;

    auto* peer = getPeer();
    if (peer == nullptr || webView == nullptr)
        return;

    const auto b = webView->getBounds();
    const auto read = [&payload] (const char* name, double fallback) {
        return payload.isObject() && payload.hasProperty (name) ? (double) payload[name] : fallback;
    };
    // A missing coordinate falls back to the middle of the web view. The right and bottom edges
    // are exclusive, hence the -1 in the limits: with a width of 400 starting at 0, a missing x
    // gives 200 and an x of 450 gives 399.
    auto x = (float) read ("x", b.getX() + 0.5 * b.getWidth());
    auto y = (float) read ("y", b.getY() + 0.5 * b.getHeight());
    x = juce::jlimit ((float) b.getX(), (float) (b.getRight() - 1), x);
    y = juce::jlimit ((float) b.getY(), (float) (b.getBottom() - 1), y);

    // The peer expects positions in its own component, which may be a parent of the editor with
    // another origin.
    const auto point = peer->getComponent().getLocalPoint (this, juce::Point<float> (x, y));
    // Asks the system for the keys held now, since presses inside the web view may not have
    // reached JUCE. The mouse buttons are removed so the press below carries just the left one and
    // the release carries none.
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime().withoutMouseButtons();
    const auto time = juce::Time::currentTimeMillis();

    // A press followed by a release at the same point and time makes one click. The release has to
    // follow, or JUCE would go on treating the button as held.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point,
                            mods.withFlags (juce::ModifierKeys::leftButtonModifier), juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, time);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}
