// A stand-in for the plug-in's editor, built as a shared library the way the plug-in is: it runs
// JUCE's web view through juce_linux_subprocess_helper, and it can be loaded and unloaded.
// lumor_webview_driver loads it and calls lumor_webview_probe().

#include <juce_gui_extra/juce_gui_extra.h>

#include "ProcessTree.h"
#include "editor/WebViewSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace
{
    struct Tally
    {
        int passed = 0, failed = 0;

        void check (bool ok, const juce::String& what)
        {
            (ok ? passed : failed)++;
            std::cout << (ok ? "ok   - " : "FAIL - ") << what << std::endl;
        }
    };

    // What the editor does before it creates its web view; unpinned runs only show the crash.
    bool pinning()
    {
        return std::getenv ("LUMOR_PROBE_NO_PIN") == nullptr;
    }

    // Generous: a page load under a loaded CI machine can take seconds; the wait only bounds a hang.
    constexpr int generousMs = 60000;

    bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        return true;
    }

    void pumpFor (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    bool noProcessesLeft()
    {
        return pumpUntil ([] { return lumor_test::liveDescendants (getpid()).empty(); }, generousMs);
    }

    // SIGPIPE must neither have been left pending nor left blocked for the calling thread.
    bool sigpipeLeftClean()
    {
        sigset_t pending, mask;
        sigemptyset (&pending);
        sigpending (&pending);
        pthread_sigmask (SIG_SETMASK, nullptr, &mask);
        return sigismember (&pending, SIGPIPE) == 0 && sigismember (&mask, SIGPIPE) == 0;
    }

    class ProbeBrowser final : public juce::WebBrowserComponent
    {
    public:
        ProbeBrowser() : juce::WebBrowserComponent (Options{}.withNativeIntegrationEnabled()) {}

        void pageFinishedLoading (const juce::String& url) override
        {
            if (url.startsWith ("data:"))
                ++pagesLoaded;
        }

        int pagesLoaded = 0;
    };

    // The web view in a window of its own, as an editor would show it.
    struct ShownBrowser
    {
        ShownBrowser()
        {
            window.setBounds (40, 40, 480, 320);
            browser.setBounds (window.getLocalBounds());
            window.addAndMakeVisible (browser);
            window.addToDesktop (0);
            window.setVisible (true);
        }

        juce::Component window;
        ProbeBrowser browser;
    };

    const juce::String pageUrl = "data:text/html,<html><body><p>THE LUMOR web view probe</p></body></html>";

    bool loadsPage (ProbeBrowser& browser)
    {
        const auto before = browser.pagesLoaded;
        browser.goToURL (pageUrl);
        return pumpUntil ([&] { return browser.pagesLoaded > before; }, generousMs);
    }

    bool answersScript (ProbeBrowser& browser)
    {
        bool answered = false;
        juce::var result;

        browser.evaluateJavascript ("6 * 7", [&] (juce::WebBrowserComponent::EvaluationResult r)
        {
            if (auto* value = r.getResult())
                result = *value;

            answered = true;
        });

        return pumpUntil ([&] { return answered; }, generousMs) && (int) result == 42;
    }

    // Writes to the helper's pipes that have no reader when the helper is gone.
    void talkTo (ProbeBrowser& browser)
    {
        for (int i = 0; i < 3; ++i)
        {
            browser.goToURL (pageUrl);
            browser.evaluateJavascript ("1 + 1");
            browser.refresh();
        }

        pumpFor (500);
    }

    // With a display: the web view comes up, loads, answers and goes without a trace, many times.
    void showManyTimes (Tally& t, int editors)
    {
        if (pinning())
            t.check (vt::webViewCanStart(), "the web view can start when there is a display and WebKitGTK");

        int loaded = 0, answered = 0, clean = 0;

        for (int i = 0; i < editors; ++i)
        {
            {
                ShownBrowser shown;
                loaded   += loadsPage (shown.browser) ? 1 : 0;
                answered += answersScript (shown.browser) ? 1 : 0;
            }

            clean += noProcessesLeft() ? 1 : 0;
        }

        const auto of = " (" + juce::String (editors) + " editors)";
        t.check (loaded == editors,   "every web view loaded its page: " + juce::String (loaded) + of);
        t.check (answered == editors, "every web view evaluated a script: " + juce::String (answered) + of);
        t.check (clean == editors,    "no helper or WebKit process left after closing: " + juce::String (clean) + of);
    }

    // The helper is killed while the editor is open: the host must go on.
    void helperKilled (Tally& t)
    {
        ShownBrowser shown;
        t.check (loadsPage (shown.browser), "page loaded before the helper is killed");

        const auto helpers = lumor_test::liveChildren (getpid());
        t.check (helpers.size() == 1, "one helper process runs for the web view (found " + juce::String ((int) helpers.size()) + ")");

        // The helper and WebKit's processes under it all go at once, as when the OOM killer or a
        // crash takes them: WebKit's processes hold copies of the helper's pipe ends, and only
        // once they are gone too does the host see its pipes broken.
        auto doomed = lumor_test::liveDescendants (getpid());

        for (auto pid : doomed)
            kill (pid, SIGKILL);

        pumpUntil ([&] { for (auto pid : doomed) if (lumor_test::isAlive (pid)) return false; return true; }, generousMs);

        talkTo (shown.browser);
        t.check (true, "navigating and evaluating scripts after the helper died did not end the process");
        t.check (sigpipeLeftClean(), "SIGPIPE is neither pending nor blocked afterwards");
    }

    void afterHelperKilled (Tally& t)
    {
        t.check (noProcessesLeft(), "no WebKit process left after the killed helper's editor closed");
    }

    //==============================================================================
    juce::String tempFolder()
    {
        const auto* tmpdir = std::getenv ("TMPDIR");
        return tmpdir != nullptr ? juce::String (tmpdir) : juce::String ("/tmp");
    }

    // Where the helper's program was when it started: "/path/to/file (deleted)" once it is gone.
    juce::String executableOf (pid_t pid)
    {
        return juce::File ("/proc/" + juce::String (pid) + "/exe").getLinkedTarget().getFullPathName();
    }

    bool runsFromFolderOfItsOwn (pid_t helper, const juce::String& temp)
    {
        char target[4096] {};
        const auto link = "/proc/" + juce::String (helper) + "/exe";
        const auto length = readlink (link.toRawUTF8(), target, sizeof (target) - 1);

        if (length <= 0)
            return false;

        // A folder below the temp folder, and the file already removed while the helper runs.
        const juce::String path (target, (size_t) length);
        const auto folder = path.upToLastOccurrenceOf ("/", false, false);
        return folder.startsWith (temp + "/") && folder.fromFirstOccurrenceOf (temp + "/", false, false).isNotEmpty()
               && ! folder.fromFirstOccurrenceOf (temp + "/", false, false).containsChar ('/')
               && path.endsWith (" (deleted)");
    }

    /*  Editors opened one after another with TMPDIR in a folder shared with another account, which
        run_webview_tests.sh watches as that account. Every opening runs the launch path (the
        helper must have started before the constructor returns); every tenth also loads a page and
        evaluates a script. Whether the other account's files ever ran is checked outside.
    */
    void openInSharedTemp (Tally& t, int editors)
    {
        const auto temp = tempFolder();
        int launched = 0, ownFolder = 0, checked = 0, working = 0, clean = 0;
        juce::StringArray strays;
        const auto started = juce::Time::getMillisecondCounterHiRes();

        for (int i = 0; i < editors; ++i)
        {
            {
                ShownBrowser shown;
                const auto helpers = lumor_test::liveChildren (getpid());

                if (helpers.size() == 1)
                {
                    ++launched;

                    if (runsFromFolderOfItsOwn (helpers[0], temp))
                        ++ownFolder;
                    else if (strays.size() < 3)
                        strays.add (executableOf (helpers[0]));

                    if (i % 10 == 0)
                    {
                        ++checked;
                        working += loadsPage (shown.browser) && answersScript (shown.browser) ? 1 : 0;
                    }
                }
            }

            clean += noProcessesLeft() ? 1 : 0;
        }

        const auto of = " (" + juce::String (editors) + " editors)";
        std::cout << "# " << editors << " editors in "
                  << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) << " s" << std::endl;
        t.check (launched == editors, "every editor started its helper: " + juce::String (launched) + of);
        t.check (ownFolder == launched, "each helper ran from a folder of its own in TMPDIR, removed once it started: "
                                            + juce::String (ownFolder) + of + (strays.isEmpty() ? "" : "; ran " + strays.joinIntoString (", ")));
        t.check (working == checked, "the web views asked to load a page did, and evaluated a script: " + juce::String (working) + " of " + juce::String (checked));
        t.check (clean == editors, "no helper or WebKit process left after closing: " + juce::String (clean) + of);
    }

    /*  The helper can't be run (TMPDIR on a noexec mount): no helper runs, the host goes on using
        its web view, and the forked child that failed to run it ended without running the host's
        exit handlers, which would have written to the file named by LUMOR_PROBE_EXIT_MARKER.
    */
    const char* exitMarker = nullptr;
    pid_t probePid = 0;

    void markExitHandlersOfForkedCopies()
    {
        exitMarker = std::getenv ("LUMOR_PROBE_EXIT_MARKER");
        probePid = getpid();

        std::atexit ([]
        {
            if (exitMarker != nullptr && getpid() != probePid)
                if (const auto fd = open (exitMarker, O_WRONLY | O_CREAT | O_APPEND, 0644); fd >= 0)
                {
                    [[maybe_unused]] auto written = write (fd, "exit handlers ran in a forked copy\n", 35);
                    close (fd);
                }
        });
    }

    void helperCannotRun (Tally& t, int editors)
    {
        markExitHandlersOfForkedCopies();
        int withHelper = 0;

        for (int i = 0; i < editors; ++i)
        {
            ShownBrowser shown;
            withHelper += lumor_test::liveChildren (getpid()).empty() ? 0 : 1;
            talkTo (shown.browser);
        }

        t.check (withHelper == 0, "no helper runs when its file can't be executed (" + juce::String (withHelper) + " of " + juce::String (editors) + " had one)");
        t.check (true, "created and used " + juce::String (editors) + " web views whose helper could not run, without being ended by a signal");
        t.check (noProcessesLeft(), "no process left");
    }

    // No display (or no WebKit): the editor is still created and used; nothing may end the host.
    void withoutWebView (Tally& t, int editors, const juce::String& why)
    {
        t.check (! vt::webViewCanStart(), "the web view reports it cannot start " + why);

        for (int i = 0; i < editors; ++i)
        {
            ProbeBrowser browser;
            talkTo (browser);
        }

        t.check (true, "created and used " + juce::String (editors) + " web views " + why + " without being ended by a signal");
        t.check (sigpipeLeftClean(), "SIGPIPE is neither pending nor blocked afterwards");
        t.check (noProcessesLeft(), "no helper process left " + why);
    }

    // One editor; then, if asked, a bystander child that holds copies of every descriptor (as
    // processes a host starts while an editor is open do, the helper's pipes among them); then
    // reports "y"/"n" and the bystander's pid, and waits to be killed with the web view open.
    void holdOpen (int readyFd, bool withBystander)
    {
        ShownBrowser shown;
        const bool loaded = loadsPage (shown.browser);

        pid_t bystander = 0;

        if (withBystander && (bystander = fork()) == 0)
            for (;;)
                pause();

        char report[32] {};
        std::snprintf (report, sizeof (report), "%c %d\n", loaded ? 'y' : 'n', (int) bystander);
        [[maybe_unused]] auto written = write (readyFd, report, std::strlen (report));

        for (;;)
            pumpFor (1000);
    }
}

extern "C" __attribute__ ((visibility ("default")))
void lumor_webview_probe (const char* scenario, int* passed, int* failed)
{
    const juce::String name (scenario);
    Tally t;

    if (pinning())
        vt::pinWebViewLibraries();

    {
        juce::ScopedJuceInitialiser_GUI gui;

        if (name == "display")
        {
            showManyTimes (t, 20);
            helperKilled (t);
            afterHelperKilled (t);
        }
        else if (name.startsWith ("sharedtemp:"))
        {
            openInSharedTemp (t, name.fromFirstOccurrenceOf (":", false, false).getIntValue());
        }
        else if (name == "cannotrun")
        {
            helperCannotRun (t, 3);
        }
        else if (name == "once")
        {
            showManyTimes (t, 1);
        }
        else if (name == "nodisplay")
        {
            withoutWebView (t, 20, "without a display");
        }
        else if (name == "nowebkit")
        {
            withoutWebView (t, 5, "without the WebKitGTK runtime library");
        }
        else if (name.startsWith ("hold:"))
        {
            const auto args = juce::StringArray::fromTokens (name.fromFirstOccurrenceOf (":", false, false), ":", {});
            holdOpen (args[0].getIntValue(), args[1] == "bystander");
        }
        else
        {
            t.check (false, "unknown scenario " + name);
        }
    }

    *passed += t.passed;
    *failed += t.failed;
}
