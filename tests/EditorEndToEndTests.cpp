// The real editor of a real processor, showing the embedded page in WebKitGTK under Xvfb. The
// checks talk to the page through its own bridge (window.__JUCE__) with evaluateJavascript.
#include "EditorTestSupport.h"
#include "OndevalEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>

namespace
{
using lumor::test::drawCalls;
using lumor::test::evaluate;
using lumor::test::pumpFor;
using lumor::test::pumpUntil;

struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    int begins = 0, ends = 0;
};

class EndToEnd : public ::testing::Test
{
protected:
    // The desktop's animation setting that the web view sees: on, unless a fixture below says otherwise.
    explicit EndToEnd (bool desktopAnimates = true) : desktop (desktopAnimates) {}

    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 512);
        editor.reset (static_cast<OndevalMiniEditor*> (processor.createEditor()));
        ASSERT_NE (editor, nullptr);
        if (editor->getWebView() == nullptr)
            GTEST_SKIP() << "no web view on this machine";
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);

        // The page is up once its bridge layer has started and drawn.
        ASSERT_TRUE (pumpUntil ([this] {
            return evaluate (web(), "document.readyState === 'complete' && typeof window.__JUCE__ === 'object' && "
                                    "document.querySelector('[data-param=\"lumor\"] .knob-value')?.textContent === '70%'")
                       .equals (true);
        }, 30000)) << "the page did not load";

        // Record every event the plug-in sends, in order.
        evaluate (web(), R"js(
            window.__received = [];
            const ids = window.__JUCE__.initialisationData.__juce__sliders;
            for (const id of ids)
                window.__JUCE__.backend.addEventListener('__juce__slider' + id,
                    (e) => window.__received.push([id, e.eventType, e.value]));
            for (const name of ['meters', 'midiMappings', 'midiLearnState'])
                window.__JUCE__.backend.addEventListener(name,
                    (e) => window.__received.push([name, name === 'meters' ? e.outL : e]));
            true;
        )js");
    }

    void TearDown() override
    {
        editor.reset();
        pumpFor (50);
    }

    juce::WebBrowserComponent& web() { return *editor->getWebView(); }

    juce::var received (const juce::String& filter)
    {
        return evaluate (web(), "JSON.stringify(window.__received.filter(" + filter + "))");
    }

    void processBlocks (int count, const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int b = 0; b < count; ++b)
        {
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) (b * 512 + i)));
            auto copy = midi;
            processor.processBlock (buffer, copy);
        }
    }

    OndevalMiniProcessor processor;
    lumor::test::ScopedDesktopAnimations desktop;
    std::unique_ptr<OndevalMiniEditor> editor;
};

// The same, on a desktop that asks for less animation (GNOME's "Reduce animation").
class ReducedMotion : public EndToEnd
{
protected:
    ReducedMotion() : EndToEnd (false) {}
};
} // namespace

TEST_F (EndToEnd, InitialisationDataAndEveryRelayAnswers)
{
    const auto keys = evaluate (web(), "Object.keys(window.__JUCE__.initialisationData).sort().join(',')").toString();
    for (const char* key : { "systemDpr", "pluginVersion", "autoGainEnabled", "midiMappings", "paramIndices", "__juce__sliders" })
        EXPECT_TRUE (keys.contains (key)) << key << " in " << keys;
    EXPECT_EQ (evaluate (web(), "window.__JUCE__.initialisationData.pluginVersion[0]").toString(), "1.0.0");
    EXPECT_EQ ((int) evaluate (web(), "window.__JUCE__.initialisationData.paramIndices[0].char_order"), 29);

    evaluate (web(), R"js(
        for (const id of window.__JUCE__.initialisationData.__juce__sliders)
            window.__JUCE__.backend.emitEvent('__juce__slider' + id, { eventType: 'requestInitialUpdate' });
        true;
    )js");
    ASSERT_TRUE (pumpUntil ([this] {
        return (int) evaluate (web(), "new Set(window.__received.filter(r => r[1] === 'propertiesChanged').map(r => r[0])).size") == 30;
    }));
    // Each relay answers with its properties, then its value.
    EXPECT_EQ ((int) evaluate (web(), R"js(
        window.__JUCE__.initialisationData.__juce__sliders.filter(id => {
            const kinds = window.__received.filter(r => r[0] === id).map(r => r[1]);
            const p = kinds.lastIndexOf('propertiesChanged');
            return p >= 0 && kinds.indexOf('valueChanged', p) > p;
        }).length
    )js"), 30);
}

TEST_F (EndToEnd, GesturesFromThePageAndChangesFromTheHost)
{
    GestureCounter gestures;
    auto* lumor = processor.apvts.getParameter ("lumor");
    lumor->addListener (&gestures);

    evaluate (web(), R"js(
        const b = window.__JUCE__.backend;
        b.emitEvent('__juce__sliderlumor', { eventType: 'sliderDragStarted' });
        b.emitEvent('__juce__sliderlumor', { eventType: 'valueChanged', value: 0.42 });
        b.emitEvent('__juce__sliderlumor', { eventType: 'sliderDragEnded' });
        true;
    )js");
    ASSERT_TRUE (pumpUntil ([&] { return gestures.ends == 1; }));
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("lumor")->load(), 0.42f);
    lumor->removeListener (&gestures);

    // A change made by the host reaches the page as an echo of the new value.
    processor.apvts.getParameter ("drive")->setValueNotifyingHost (0.75f);
    EXPECT_TRUE (pumpUntil ([this] {
        return received ("r => r[0] === 'drive' && r[1] === 'valueChanged' && Math.abs(r[2] - 0.75) < 1e-6").toString() != "[]";
    }));
}

TEST_F (EndToEnd, DraggingAKnobOnThePageMovesTheParameter)
{
    GestureCounter gestures;
    auto* drive = processor.apvts.getParameter ("drive");
    drive->addListener (&gestures);

    // Pointer events as WebKit delivers them: down on the dial, up by 50 design pixels, release.
    evaluate (web(), R"js(
        const dial = document.querySelector('[data-param="drive"] .rotary-knob');
        const r = dial.getBoundingClientRect();
        const scale = window.innerWidth / 376;
        const x = r.left + r.width / 2, y = r.top + r.height / 2;
        const send = (type, dy, buttons) => dial.dispatchEvent(new PointerEvent(type, {
            bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,
            clientX: x, clientY: y - dy * scale, button: 0, buttons }));
        send('pointerdown', 0, 1);
        for (const dy of [10, 25, 50]) send('pointermove', dy, 1);
        send('pointerup', 50, 0);
        true;
    )js");

    // From 0.2, 50 of the 200 design pixels of travel add 0.25.
    ASSERT_TRUE (pumpUntil ([&] { return gestures.ends == 1; })) << "no gesture ended";
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_NEAR (processor.apvts.getRawParameterValue ("drive")->load(), 0.45f, 0.0011f);
    drive->removeListener (&gestures);
    EXPECT_TRUE (pumpUntil ([this] {
        return evaluate (web(), "document.querySelector('[data-param=\"drive\"] .knob-value').textContent").toString() == "45%";
    }));
}

TEST_F (EndToEnd, MetersFlowWhileProcessingAndFallSilentAfter)
{
    processBlocks (20);
    ASSERT_TRUE (pumpUntil ([this] { return received ("r => r[0] === 'meters' && r[1] > 0.1").toString() != "[]"; }));

    pumpFor (450); // no blocks for longer than 300 ms
    const auto last = evaluate (web(), "window.__received.filter(r => r[0] === 'meters').pop()[1]");
    EXPECT_EQ ((double) last, 0.0);
}

// A window that can't be seen costs nothing: the page is told it is hidden, so that the web view
// stops painting and the glow stops, and the editor stops sending meters. Shown again, both
// come back. Two ways to hide: the editor's own window, and the host's window that holds it,
// which the editor is not told about.
TEST_F (EndToEnd, AWindowThatCannotBeSeenStopsThePage)
{
    const juce::String frames = "window.__frames";
    evaluate (web(), "window.__frames = 0; (function count() { window.__frames++; requestAnimationFrame(count); })(); true;");
    const auto framesNow = [&] { return (double) evaluate (web(), frames); };
    const auto pageState = [&] { return evaluate (web(), "document.visibilityState").toString(); };
    const auto metersSoFar = [&] { return (double) evaluate (web(), "window.__received.filter(r => r[0] === 'meters').length"); };

    juce::Component hostWindow;
    hostWindow.setBounds (20, 20, editor->getWidth() + 40, editor->getHeight() + 40);

    struct Way
    {
        const char* name;
        std::function<void (bool)> show;
    };
    const Way ways[] = {
        { "the editor's window", [&] (bool visible) { editor->setVisible (visible); } },
        { "the host's window",
          [&] (bool visible) {
              if (! hostWindow.isOnDesktop())
              {
                  // As a host embeds it: the editor's window inside one the host made.
                  hostWindow.addToDesktop (0);
                  hostWindow.setVisible (true);
                  editor->addToDesktop (0, hostWindow.getWindowHandle());
                  editor->setVisible (true);
                  pumpFor (300);
              }
              hostWindow.setVisible (visible);
          } },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        way.show (true);
        ASSERT_TRUE (pumpUntil ([&] { return pageState() == "visible"; }));

        way.show (false);
        ASSERT_TRUE (pumpUntil ([&] { return pageState() == "hidden"; }, 3000)) << "the page still thinks it is seen";
        pumpFor (400); // the editor looks at its window every quarter of a second
        const double framesHidden = framesNow(), metersHidden = metersSoFar();
        pumpFor (500);
        EXPECT_EQ (framesNow(), framesHidden) << "the page still draws frames";
        EXPECT_EQ (metersSoFar(), metersHidden) << "meters still sent";

        way.show (true);
        const auto shown = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (pumpUntil ([&] { return pageState() == "visible"; }, 3000));
        std::cout << way.name << ": the page is visible again after "
                  << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - shown) << " ms" << std::endl;
        EXPECT_TRUE (pumpUntil ([&] { return framesNow() > framesHidden + 5; }, 3000)) << "no frames after showing again";
        EXPECT_TRUE (pumpUntil ([&] { return metersSoFar() > metersHidden + 5; }, 3000)) << "no meters after showing again";
    }

    // The editor goes before the window that holds it, as in a host.
    editor.reset();
    pumpFor (50);
}

// The background's glow follows the desktop's animation setting, which WebKitGTK hands to the
// page as prefers-reduced-motion. Animations on: it keeps drawing, two draw calls a frame at
// about 30 frames a second.
TEST_F (EndToEnd, TheGlowMovesWhileTheDesktopAnimates)
{
    EXPECT_TRUE (evaluate (web(), lumor::test::kPrefersReducedMotion).equals (false));
    evaluate (web(), lumor::test::kCountDrawCalls);
    const int before = drawCalls (web());
    pumpFor (1000);
    // 60 on an idle machine; a busy one drops frames.
    EXPECT_GT (drawCalls (web()) - before, 20);
}

// Animations off: one still picture, drawn again only when there is something new to show.
TEST_F (ReducedMotion, TheGlowHoldsAStillPicture)
{
    ASSERT_TRUE (evaluate (web(), lumor::test::kPrefersReducedMotion).equals (true))
        << "the page does not see the desktop's setting";
    evaluate (web(), lumor::test::kCountDrawCalls);
    // The mean alpha of each picture drawn on the canvas, read back before it is shown.
    evaluate (web(), R"js((() => {
        window.__pictureAlpha = [];
        const proto = WebGL2RenderingContext.prototype, draw = proto.drawArrays;
        proto.drawArrays = function (...args) {
            draw.apply(this, args);
            if (this.getParameter(this.FRAMEBUFFER_BINDING) !== null) return;
            const pixels = new Uint8Array(this.drawingBufferWidth * this.drawingBufferHeight * 4);
            this.readPixels(0, 0, this.drawingBufferWidth, this.drawingBufferHeight, this.RGBA, this.UNSIGNED_BYTE, pixels);
            let sum = 0;
            for (let i = 3; i < pixels.length; i += 4) sum += pixels[i];
            window.__pictureAlpha.push(sum / (pixels.length / 4));
        };
        return true;
    })())js");
    const auto draws = [this] { return drawCalls (web()); };
    const auto canvasWidth = [this] { return (int) evaluate (web(), "document.querySelector('canvas.nebula-background').width"); };
    // True when the page draws nothing for half a second.
    const auto staysStill = [&] {
        const int now = draws();
        pumpFor (500);
        return draws() == now;
    };

    // Audio stirs the meters for a second; the glow does not follow them.
    const int first = draws();
    for (int i = 0; i < 20; ++i)
    {
        processBlocks (4);
        pumpFor (50);
    }
    EXPECT_NE (received ("r => r[0] === 'meters' && r[1] > 0.1").toString(), "[]") << "no meters reached the page";
    EXPECT_EQ (draws(), first) << "the glow moves";

    struct Change
    {
        const char* name;
        std::function<void()> make;
    };
    const int width = editor->getWidth(), height = editor->getHeight();
    const Change changes[] = {
        { "a new Derez value", [&] { processor.apvts.getParameter ("derez")->setValueNotifyingHost (0.6f); } },
        { "the window shown again",
          [&] {
              editor->setVisible (false);
              ASSERT_TRUE (pumpUntil ([&] { return evaluate (web(), "document.hidden").equals (true); }, 3000));
              editor->setVisible (true);
          } },
        // Last: the picture's size is checked below.
        { "a larger window", [&] { editor->setSize (width * 3 / 2, height * 3 / 2); } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        const int before = draws();
        change.make();
        EXPECT_TRUE (pumpUntil ([&] { return draws() > before; }, 3000)) << "no new picture";
        EXPECT_TRUE (pumpUntil (staysStill, 3000)) << "the glow moves";
    }
    EXPECT_EQ (canvasWidth(), width * 3 / 2);

    // Each picture shows the glow as the loop would after a couple of seconds, not clean dye.
    const auto alphas = evaluate (web(), "JSON.stringify(window.__pictureAlpha.map(Math.round))").toString();
    EXPECT_TRUE (evaluate (web(), "window.__pictureAlpha.length >= 3 && window.__pictureAlpha.every(a => a > 8)").equals (true))
        << "mean alpha of each picture: " << alphas;
    std::cout << "mean alpha of each still picture: " << alphas << std::endl;
}

TEST_F (EndToEnd, LearningAControllerFromThePage)
{
    // As a musician does it: learn mode on, click the Lumor knob's circle, move a controller.
    evaluate (web(), R"js(
        document.querySelector('[aria-label="MIDI learn mode"]').click();
        true;
    )js");
    ASSERT_TRUE (pumpUntil ([this] {
        return evaluate (web(), R"js(
            (() => { const b = document.querySelector('[aria-label="MIDI learn LUMOR"]'); if (b) b.click(); return !!b; })()
        )js").equals (true);
    }));
    ASSERT_TRUE (pumpUntil ([this] { return processor.learnArmedIndex.load() == 7; }));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 90), 0);
    processBlocks (1, midi);

    ASSERT_TRUE (pumpUntil ([this] {
        return received ("r => r[0] === 'midiMappings' || r[0] === 'midiLearnState'").toString()
            == "[[\"midiLearnState\",\"lumor\"],[\"midiMappings\",{\"lumor\":74}],[\"midiLearnState\",null]]";
    })) << received ("r => r[0] !== 'meters'").toString();

    // The page shows the mapping on the Lumor knob only.
    EXPECT_TRUE (pumpUntil ([this] {
        return evaluate (web(), "[...document.querySelectorAll('.knob')].map(k => k.querySelector('.midi-learn-badge')?.textContent ?? '').join(',')")
                   .toString()
            == "CC74,,";
    }));
}

TEST_F (EndToEnd, WindowSizeFromThePageAndAcrossReopening)
{
    evaluate (web(), "window.__JUCE__.backend.emitEvent('setDesignSize', { w: 300, h: 300 }); true;");
    ASSERT_TRUE (pumpUntil ([this] { return editor->getWidth() == 300 && editor->getHeight() == 300; }));

    editor->setSize (600, 600);
    editor.reset();
    EXPECT_EQ (processor.editorWidth.load(), 600);

    // A new editor starts from the default design again, at the saved width.
    editor.reset (static_cast<OndevalMiniEditor*> (processor.createEditor()));
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 705);
}

TEST_F (EndToEnd, ScreenshotOfTheWindow)
{
    // For a person to look at: the page inside the plug-in window, with audio stirring the glow.
    for (int i = 0; i < 40; ++i)
    {
        processBlocks (2);
        pumpFor (25);
    }
    std::cout << "WebGL2 in this web view: "
              << evaluate (web(), "!!document.createElement('canvas').getContext('webgl2')").toString() << std::endl;
    const auto out = juce::File (LUMOR_BINARY_DIR).getChildFile ("editor-window.png");
    out.deleteFile();
    const auto command = "xwd -root -silent | convert xwd:- -crop " + juce::String (editor->getWidth()) + "x"
                       + juce::String (editor->getHeight()) + "+40+40 png:'" + out.getFullPathName() + "' 2>/dev/null";
    if (std::system (command.toRawUTF8()) != 0)
        GTEST_SKIP() << "xwd or ImageMagick missing";
    EXPECT_TRUE (out.existsAsFile());
    std::cout << "screenshot: " << out.getFullPathName() << std::endl;
}

// Every document the web view shows gets the bridge to the plug-in, so the page may not lead it
// anywhere else, by any of the ways a page can: the web view asks the editor, which refuses, and
// the page stays, bridge and all. The network is closed here; what counts is the refusal.
TEST_F (EndToEnd, ThePageCannotLeaveOrOpenWindows)
{
    juce::StringArray decisions;
    editor->getWebView()->onLoadDecided = [&decisions] (const juce::String& url, bool allowed) {
        decisions.add ((allowed ? "allowed " : "refused ") + url);
    };
    const auto page = evaluate (web(), "location.href").toString();
    EXPECT_TRUE (page.startsWith (juce::WebBrowserComponent::getResourceProviderRoot())) << page;
    evaluate (web(), "window.__sameDocument = true; true;");

    // A link to a new window needs a user's gesture, which a script run by the test counts as: those
    // run at once. Navigations of the page itself run from a timer of the page's own, so that they don't
    // race the script's answer.
    struct Attempt { const char* name; bool atOnce; const char* script; };
    const Attempt attempts[] = {
        { "location", false, "location.href = 'https://example.invalid/location';" },
        { "top-location", false, "window.top.location.replace('https://example.invalid/top-location');" },
        { "link-blank", true, "const a = document.createElement('a'); a.href = 'https://example.invalid/link-blank';"
                              "a.target = '_blank'; document.body.appendChild(a); a.click();" },
        { "link-top", false, "const a = document.createElement('a'); a.href = 'https://example.invalid/link-top';"
                             "a.target = '_top'; document.body.appendChild(a); a.click();" },
        { "named-self", false, "window.name = 'lumor'; window.open('https://example.invalid/named-self', 'lumor');" },
        { "form", false, "const f = document.createElement('form'); f.method = 'get'; f.action = 'https://example.invalid/form';"
                         "document.body.appendChild(f); f.submit();" },
        { "named-frame", false, "const n = document.createElement('iframe'); n.name = 'pane'; document.body.appendChild(n);"
                                "const a = document.createElement('a'); a.href = 'https://example.invalid/named-frame';"
                                "a.target = 'pane'; document.body.appendChild(a); setTimeout(() => a.click(), 50);" },
        { "iframe", false, "const i = document.createElement('iframe'); i.src = 'https://example.invalid/iframe';"
                           "document.body.appendChild(i);" },
    };

    for (const auto& attempt : attempts)
    {
        SCOPED_TRACE (attempt.name);
        const juce::String target = juce::String ("https://example.invalid/") + attempt.name;
        const juce::String script (attempt.script);
        evaluate (web(), attempt.atOnce ? "{ " + script + " } true;" : "setTimeout(() => { " + script + " }, 0); true;");

        const auto decided = [&] (const char* how) {
            for (const auto& d : decisions)
                if (d.startsWith (how + target))
                    return true;
            return false;
        };
        ASSERT_TRUE (pumpUntil ([&] { return decided ("refused "); }, 3000))
            << "not refused: " << decisions.joinIntoString (", ");
        pumpFor (200);
        EXPECT_FALSE (decided ("allowed "));
        ASSERT_EQ (evaluate (web(), "location.href").toString(), page);
        ASSERT_TRUE (evaluate (web(), "window.__sameDocument === true && typeof window.__JUCE__ === 'object'").equals (true));
    }

    // window.open gets no window at all: WebKit asks for one to be made, and none is.
    EXPECT_TRUE (evaluate (web(), "window.open('https://example.invalid/window-open') === null").equals (true));
    pumpFor (200);
    EXPECT_EQ (evaluate (web(), "location.href").toString(), page);

    // The bridge still carries the page's events.
    evaluate (web(), "window.__JUCE__.backend.emitEvent('setDesignSize', { w: 320, h: 330 }); true;");
    EXPECT_TRUE (pumpUntil ([this] { return editor->getDesignWidth() == 320 && editor->getDesignHeight() == 330; }));
    for (const auto& d : decisions)
        EXPECT_TRUE (d.startsWith ("refused ")) << d;
}
