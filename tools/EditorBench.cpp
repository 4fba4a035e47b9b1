// lumor-editor-bench: what an open editor costs. Opens the real editor of a real processor in
// WebKitGTK for a while, in silence and with the demo clip playing through the processor, at two
// window sizes, and prints the CPU time and memory of the host process and of every process the
// web view started, and how often the page's background drew. Each row gives the web view a GTK
// settings file of its own: animations on, or off for the reduced-motion rows, where the page's
// glow holds a still picture (see ScopedDesktopAnimations).
//
// It is a shared module run by lumor_module_runner: JUCE's web view helper process loads the
// module that holds JUCE's code, as it does with a plug-in. Run it under tests/with-xvfb.sh.
//   lumor_module_runner liblumor_editor_bench.so [--seconds S] [--size WxH] [--silence | --playing]
//                       [--hidden | --reduced-motion] [--eval SCRIPT]
// Without options it also measures, with the clip playing, each size again on a desktop that asks
// for reduced motion, and one editor whose window is hidden.
// --hidden measures only editors whose window is hidden.
// --reduced-motion measures each row again, right after it, on a desktop that asks for reduced motion.
// --eval runs a script in the page once it has loaded, before measuring: a way to try what a
// change to the page would save (hide a layer, stop the animation) without rebuilding it.
#include "DemoClip.h"
#include "EditorTestSupport.h"
#include "OndevalEditor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace
{
using lumor::test::drawCalls;
using lumor::test::evaluate;
using lumor::test::pumpFor;
using lumor::test::pumpUntil;

struct ProcessSample
{
    juce::String name;
    long long cpuTicks = 0; // user + system
};

// This process and every process below it, by pid.
std::map<int, ProcessSample> sampleProcessTree()
{
    std::map<int, std::vector<int>> childrenOf;
    std::map<int, ProcessSample> all;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // pid (comm) state ppid ... utime is field 14 and stime 15, counting from 1.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() < 14 || fields[0] == "Z")
            continue;
        childrenOf[fields[1].getIntValue()].push_back (pid);
        all[pid] = { stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false),
                     fields[11].getLargeIntValue() + fields[12].getLargeIntValue() };
    }

    std::map<int, ProcessSample> tree;
    std::vector<int> pending { (int) getpid() };
    while (! pending.empty())
    {
        const int pid = pending.back();
        pending.pop_back();
        if (const auto it = all.find (pid); it != all.end())
            tree[pid] = it->second;
        for (const int child : childrenOf[pid])
            pending.push_back (child);
    }
    return tree;
}

double pssMegabytes (int pid)
{
    const auto text = juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString();
    const auto line = text.fromFirstOccurrenceOf ("\nPss:", false, false).upToFirstOccurrenceOf ("\n", false, false);
    return line.trim().getLargeIntValue() / 1024.0;
}

// Feeds the processor in real time, one 512-sample block at a time, as a host's audio thread does.
class AudioFeeder : public juce::Thread
{
public:
    AudioFeeder (OndevalMiniProcessor& p, const ondeval::demo::Clip* clipToPlay)
        : juce::Thread ("bench audio"), processor (p), clip (clipToPlay)
    {
    }

    ~AudioFeeder() override { stopThread (2000); }

    void run() override
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        size_t position = 0;
        auto next = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit())
        {
            buffer.clear();
            if (clip != nullptr)
                for (int i = 0; i < kBlock; ++i, position = (position + 1) % clip->numFrames())
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.setSample (ch, i, clip->channels[(size_t) ch % clip->channels.size()][position]);
            processor.processBlock (buffer, midi);
            next += 1000.0 * kBlock / 48000.0;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::sleep ((int) wait);
        }
    }

private:
    static constexpr int kBlock = 512;
    OndevalMiniProcessor& processor;
    const ondeval::demo::Clip* clip;
};

struct Row
{
    int width = 0, height = 0;
    const ondeval::demo::Clip* clip = nullptr;
    bool hidden = false;
    bool reducedMotion = false;
};

bool measure (const Row& row, int seconds, const juce::String& script)
{
    const auto [width, height, clip, hidden, reducedMotion] = row;
    const lumor::test::ScopedDesktopAnimations desktop (! reducedMotion);
    OndevalMiniProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    std::unique_ptr<OndevalMiniEditor> editor (static_cast<OndevalMiniEditor*> (processor.createEditor()));
    if (editor->getWebView() == nullptr)
    {
        std::printf ("no web view on this machine\n");
        return false;
    }
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    editor->setSize (width, height);

    auto& web = *editor->getWebView();
    if (! pumpUntil ([&] {
            return evaluate (web, "document.readyState === 'complete' && document.querySelector('[data-param=\"lumor\"]') !== null")
                == juce::var (true);
        }, 20000))
    {
        std::printf ("the page did not load\n");
        return false;
    }
    if (evaluate (web, lumor::test::kPrefersReducedMotion) != juce::var (reducedMotion))
    {
        std::printf ("the page does not follow the desktop's animation setting (reduced motion: %s)\n",
                     reducedMotion ? "asked for" : "not asked for");
        return false;
    }

    if (script.isNotEmpty())
    {
        bool done = false;
        web.evaluateJavascript (script, [&] (juce::WebBrowserComponent::EvaluationResult r) {
            if (const auto* error = r.getError())
                std::printf ("script failed: %s\n", error->message.toRawUTF8());
            else if (const auto* value = r.getResult())
                std::printf ("script: %s\n", value->toString().toRawUTF8());
            done = true;
        });
        pumpUntil ([&] { return done; }, 5000);
    }

    AudioFeeder feeder (processor, clip);
    feeder.startThread();
    pumpFor (3000); // the painting decoded, the animation running
    evaluate (web, lumor::test::kCountDrawCalls);
    if (hidden)
    {
        // As when a musician minimises the window or the host hides it.
        editor->setVisible (false);
        pumpFor (1000);
    }

    const int drawsBefore = drawCalls (web);
    const auto before = sampleProcessTree();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    pumpFor (seconds * 1000);
    const auto after = sampleProcessTree();
    const double elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    const int drawsAfter = drawCalls (web);

    const double ticksPerSecond = (double) sysconf (_SC_CLK_TCK);
    std::printf ("\n%d x %d, %s%s%s, %.1f s\n", width, height, clip != nullptr ? "demo clip playing" : "silence",
                 hidden ? ", window hidden" : "", reducedMotion ? ", reduced motion" : "", elapsed);
    std::printf ("  %-28s %8s %10s\n", "process", "% core", "PSS MB");
    double webCpu = 0.0, webPss = 0.0;
    for (const auto& [pid, sample] : after)
    {
        const auto it = before.find (pid);
        const long long ticks = sample.cpuTicks - (it != before.end() ? it->second.cpuTicks : 0);
        const double cpu = 100.0 * (double) ticks / ticksPerSecond / elapsed;
        const double pss = pssMegabytes (pid);
        const bool host = pid == (int) getpid();
        // JUCE starts its web view helper from a copy of itself named temp_<hash>_juce_linux_subprocess.
        const auto name = host ? juce::String ("host (with audio thread)")
                               : sample.name.startsWith ("temp_") ? juce::String ("web view helper") : sample.name;
        std::printf ("  %-28s %8.1f %10.1f\n", name.toRawUTF8(), cpu, pss);
        if (! host)
        {
            webCpu += cpu;
            webPss += pss;
        }
    }
    std::printf ("  %-28s %8.1f %10.1f\n", "web view processes, total", webCpu, webPss);
    std::printf ("  background draw calls per second: %.1f\n", (drawsAfter - drawsBefore) / elapsed);

    feeder.stopThread (2000);
    editor.reset();
    pumpFor (500);
    return true;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) int lumor_run_tests (int argc, char** argv)
{
    // The web view's helper detaches from its parent; as a subreaper this process adopts it, so
    // that it and the WebKit processes under it are counted.
    prctl (PR_SET_CHILD_SUBREAPER, 1);
    setvbuf (stdout, nullptr, _IOLBF, 0);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto clip = ondeval::demo::makeClip (48000.0, 2);

    int seconds = 20;
    std::vector<std::pair<int, int>> sizes { { 376, 442 }, { 752, 884 } };
    std::vector<const ondeval::demo::Clip*> sources { nullptr, &clip };
    juce::String script;
    bool hidden = false, reducedMotion = false, rowsChosen = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const juce::String value (i + 1 < argc ? argv[i + 1] : "");
        if (arg == "--seconds")
            seconds = juce::jmax (1, value.getIntValue()), ++i;
        else if (arg == "--size")
            sizes = { { value.upToFirstOccurrenceOf ("x", false, true).getIntValue(), value.fromFirstOccurrenceOf ("x", false, true).getIntValue() } }, ++i, rowsChosen = true;
        else if (arg == "--eval")
            script = value, ++i;
        else if (arg == "--silence")
            sources = { nullptr }, rowsChosen = true;
        else if (arg == "--hidden")
            hidden = true;
        else if (arg == "--reduced-motion")
            reducedMotion = true;
        else if (arg == "--playing")
            sources = { &clip }, rowsChosen = true;
    }

    // Each reduced-motion row follows the animated row it compares with.
    const bool defaultRows = ! hidden && ! reducedMotion && ! rowsChosen;
    std::vector<Row> rows;
    for (const auto& [w, h] : sizes)
        for (const auto* playing : sources)
        {
            rows.push_back ({ w, h, playing, hidden, false });
            if (reducedMotion || (defaultRows && playing != nullptr))
                rows.push_back ({ w, h, playing, hidden, true });
        }
    if (defaultRows)
        rows.push_back ({ sizes.front().first, sizes.front().second, &clip, true, false });

    std::printf ("Open editor, real web view, %d s per row\n", seconds);
    for (const auto& row : rows)
        if (! measure (row, seconds, script))
            return 1;
    return 0;
}
