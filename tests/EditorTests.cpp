/*
 * Tests the plug-in's editor against a real processor: page files served from a zip, window sizes,
 * web addresses, MIDI learn, oversampling, meters, keys and keyboard focus. The fixture tests put
 * state into the processor, open an editor, call its handlers directly and then read either the
 * processor's atomics or the list of events recorded from the editor. Where an answer is due on
 * the next tick, they call the timer callback by hand. The lifecycle tests show the editor as a
 * window instead and pump the message loop, because the page and the timer only get on while that
 * loop runs. Checks that need the page are skipped on a machine without a web view.
 */
#include "EditorTestSupport.h"
#include "TestSupport.h"
#include "OndevalEditor.h"
#include "WebUIResources.h"
#include "WebViewSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#if JUCE_LINUX
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
// Builds a small web archive in memory. The two names ending in a slash are entries of their own
// with no content, which is why a request for a folder finds something in the path test.
juce::MemoryBlock makeArchive (bool withIndex = true)
{
    juce::ZipFile::Builder builder;
    const auto add = [&builder] (const juce::String& name, const juce::String& text) {
        // The builder owns the stream and reads it only in writeToStream, after the text passed in
        // has gone, so the stream has to keep its own copy (the true). The month in juce::Time
        // counts from 0, so this is 1 January.
        builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 9, name,
                          juce::Time (2026, 0, 1, 0, 0));
    };
    if (withIndex)
        add ("index.html", "<!doctype html><title>page</title>");
    add ("assets/", "");
    add ("assets/index-abcd1234.js", "console.log('[THE LUMOR] boot');");
    add ("assets/style-abcd1234.css", "body{}");
    add ("assets/PICTURE.PNG", "png");
    add ("fonts/", "");
    add ("fonts/Inter-Regular.ttf", "ttf");

    juce::MemoryBlock block;
    // The false makes the stream write from the start of the block rather than append to it.
    juce::MemoryOutputStream out (block, false);
    builder.writeToStream (out, nullptr);
    return block;
}

// The resource's bytes carry no terminating zero, so the length has to be passed along with the
// pointer.
juce::String bodyOf (const juce::WebBrowserComponent::Resource& r)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
}
} // namespace

TEST (Resources, ServesTheArchiveByPath)
{
    // The reader is given a pointer and a size, so the block is declared first: locals are
    // destroyed in reverse order and the bytes outlive the reader.
    const auto archive = makeArchive();
    ondeval::resources::ArchiveReader reader (archive.getData(), archive.getSize());

    struct Case { const char* path; bool found; const char* mime; const char* bodyStart; };
    // An empty path and a lone slash both mean the index page. An unknown path without an
    // extension is answered with the index as well, while an unknown one with an extension, such
    // as /missing.js, is not found. Names are matched by case and a doubled slash is not
    // collapsed, but the extension is looked up without regard to case, as PICTURE.PNG shows.
    const Case cases[] = {
        { "/", true, "text/html; charset=utf-8", "<!doctype" },
        { "", true, "text/html; charset=utf-8", "<!doctype" },
        { "/index.html", true, "text/html; charset=utf-8", "<!doctype" },
        { "/assets/index-abcd1234.js", true, "application/javascript; charset=utf-8", "console.log" },
        { "/assets/style-abcd1234.css", true, "text/css; charset=utf-8", "body" },
        { "/fonts/Inter-Regular.ttf", true, "font/ttf", "ttf" },
        { "/assets/PICTURE.PNG", true, "image/png", "png" },
        { "/assets/", true, "application/octet-stream", "" },
        { "/settings/page", true, "text/html; charset=utf-8", "<!doctype" }, // a page route
        { "/missing.js", false, "", "" },
        { "//index.html", false, "", "" },
        { "/Index.html", false, "", "" },
    };
    for (const auto& c : cases)
    {
        const auto r = reader.provide (c.path);
        // An assertion rather than an expectation: the first path with the wrong outcome ends the
        // test, and its name is printed.
        ASSERT_EQ (r.has_value(), c.found) << c.path;
        if (r)
        {
            EXPECT_EQ (r->mimeType, c.mime) << c.path;
            // Every string starts with the empty string, so for the folder row this holds whatever
            // the body is; that row really checks only that the entry is found and its type.
            EXPECT_TRUE (bodyOf (*r).startsWith (c.bodyStart)) << c.path;
        }
    }
}

TEST (Resources, DamagedArchiveServesTheFallbackPageOnly)
{
    auto archive = makeArchive();
    // A zip is read from its end, where a 22-byte record tells where the directory lies.
    // Overwriting the last 40 bytes destroys that record and the tail of the directory before it,
    // while the files' own data at the front stays whole.
    std::memset (static_cast<char*> (archive.getData()) + archive.getSize() - 40, 0x55, 40); // wreck the central directory
    ondeval::resources::ArchiveReader reader (archive.getData(), archive.getSize());

    // All three spellings of the root get the built-in notice instead of an error, so the window
    // has something to show.
    for (const char* root : { "/", "/index.html", "" })
    {
        const auto r = reader.provide (root);
        ASSERT_TRUE (r.has_value()) << root;
        EXPECT_EQ (r->mimeType, "text/html; charset=utf-8");
        EXPECT_TRUE (bodyOf (*r).contains ("WebUI not built"));
        EXPECT_TRUE (bodyOf (*r).contains ("webui/"));
    }
    // Anything but the root is still refused, although the style sheet's bytes are present in the
    // block: without the directory they cannot be found by name.
    EXPECT_FALSE (reader.provide ("/assets/style-abcd1234.css").has_value());
    EXPECT_FALSE (reader.isValid());

    // The page built into the plug-in is readable.
    const auto page = ondeval::resources::provideResource ("/");
    // This goes through the free function, which takes no archive, so the damaged block above has
    // no part in the answer.
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html; charset=utf-8");
}

// Extensions are passed with their dot and compared without regard to case. An empty or unknown
// one gets the general binary type, not an error.
TEST (Resources, MimeTable)
{
    EXPECT_EQ (ondeval::resources::mimeTypeForExtension (".WOFF2"), "font/woff2");
    EXPECT_EQ (ondeval::resources::mimeTypeForExtension (".mjs"), "application/javascript; charset=utf-8");
    EXPECT_EQ (ondeval::resources::mimeTypeForExtension (""), "application/octet-stream");
    EXPECT_EQ (ondeval::resources::mimeTypeForExtension (".exe"), "application/octet-stream");
}

//==============================================================================
TEST (Sizing, ConstrainerLimitsAndSnap)
{
    // The limits are 0.75 and 2 times the design size: 376 * 0.75 = 282 and 376 * 2 = 752. The
    // height 442 * 0.75 = 331.5 becomes 332, because juce::roundToInt takes a half to the even
    // neighbour.
    OndevalMiniEditor::AspectConstrainer c (376, 442);
    EXPECT_EQ (c.getMinimumWidth(), 282);
    EXPECT_EQ (c.getMinimumHeight(), 332);
    EXPECT_EQ (c.getMaximumWidth(), 752);
    EXPECT_EQ (c.getMaximumHeight(), 884);
    EXPECT_DOUBLE_EQ (c.getFixedAspectRatio(), 376.0 / 442.0);

    struct Case { int proposedWidth; int width, height; };
    // Widths near a step of the scale land on it: 560 is 4 px from 1.5 * 376 = 564 and gets the
    // height 442 * 1.5 = 663. 470 is exactly 1.25 times 376, so only its height is put to the
    // test.
    const Case cases[] = {
        { 380, 376, 442 }, // within 14 px of scale 1
        { 276, 282, 332 }, // below the minimum, lands on 0.75
        { 560, 564, 663 },
        { 470, 470, 552 }, // 552.5 rounds to the even neighbour
    };
    for (const auto& k : cases)
    {
        // The proposal already has nearly the right proportions, as in a real drag: 380 wide gives
        // 380 * 442 / 376 = 446.7, so 447 high.
        juce::Rectangle<int> bounds (10, 20, k.proposedWidth, juce::roundToInt (k.proposedWidth * 442.0 / 376.0));
        // The flags name the edges being dragged, in the order top, left, bottom, right. With only
        // the last two set, the top left corner has to stay at 10, 20 however the size is changed.
        c.checkBounds (bounds, { 10, 20, 376, 442 }, {}, false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), k.width) << k.proposedWidth;
        EXPECT_EQ (bounds.getHeight(), k.height) << k.proposedWidth;
        EXPECT_EQ (bounds.getPosition(), juce::Point<int> (10, 20));
    }

    // 15 px away: the base constrainer's result stands.
    juce::Rectangle<int> bounds (0, 0, 391, 460);
    // 391 is 15 px from 376, one more than the snap reaches, so the width must come through
    // unchanged.
    c.checkBounds (bounds, { 0, 0, 376, 442 }, {}, false, false, true, true);
    EXPECT_EQ (bounds.getWidth(), 391);

    // A new design size replaces the limits, the ratio and the snap steps together: 300 gives 225
    // to 600, and a square of 370 lands on 1.25 * 300 = 375.
    c.configure (300, 300);
    EXPECT_EQ (c.getMinimumWidth(), 225);
    EXPECT_EQ (c.getMaximumWidth(), 600);
    EXPECT_DOUBLE_EQ (c.getFixedAspectRatio(), 1.0);
    juce::Rectangle<int> square (0, 0, 370, 370);
    c.checkBounds (square, { 0, 0, 300, 300 }, {}, false, false, true, true);
    EXPECT_EQ (square.getWidth(), 375);
    EXPECT_EQ (square.getHeight(), 375);
}

//==============================================================================
namespace
{
// Each test gets a new processor and an empty list of events. An editor opened in a test body is a
// local there, so it is gone before the processor and the list that its callback writes to.
class Editor : public ::testing::Test
{
protected:
    std::unique_ptr<OndevalMiniEditor> open()
    {
        auto editor = std::make_unique<OndevalMiniEditor> (processor);
        // The recorder is attached after construction, so events sent by the constructor itself
        // are not in the list. Each entry is the event's id, a space and the payload as one line
        // of JSON, which lets a test compare whole messages as text.
        editor->onEventSent = [this] (const juce::Identifier& id, const juce::var& payload) {
            sent.add (id.toString() + " " + juce::JSON::toString (payload, true));
        };
        return editor;
    }

    // Leaves out the meter events, whose number and values depend on ticks, so that a test can
    // expect an exact list. The space in the prefix ends the id, so a longer id that merely begins
    // with the same letters is kept.
    juce::StringArray sentExceptMeters() const
    {
        juce::StringArray result;
        for (const auto& s : sent)
            if (! s.startsWith ("meters "))
                result.add (s);
        return result;
    }

    OndevalMiniProcessor processor;
    juce::StringArray sent;
};

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // A DynamicObject is reference counted: the var returned below holds it, and it is freed with
    // the last var that refers to it.
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}
} // namespace

// The stored width is used when the editor is made, so each case stores it first and opens a new
// editor. 0 and -1 give the design size, 200 is raised to 282 and 753 lowered to 752; the largest
// int checks that working out the size does not overflow.
TEST_F (Editor, OpensAtTheSavedWidthAndRemembersItsSize)
{
    struct Case { int saved; int width, height; };
    // Widths past the limits are brought within them: a stored width comes from any preset.
    for (const auto c : { Case { 0, 376, 442 }, Case { -1, 376, 442 }, Case { 564, 564, 663 }, Case { 200, 282, 332 },
                          Case { 752, 752, 884 }, Case { 753, 752, 884 }, Case { 2000, 752, 884 }, Case { 2147483647, 752, 884 } })
    {
        processor.editorWidth.store (c.saved);
        auto editor = open();
        EXPECT_EQ (editor->getWidth(), c.width) << c.saved;
        EXPECT_EQ (editor->getHeight(), c.height) << c.saved;
        // The size in use is written back, so after opening with 2000 the processor holds 752 and
        // the next save stores a width within the limits.
        EXPECT_EQ (processor.editorWidth.load(), c.width);
        EXPECT_EQ (processor.editorHeight.load(), c.height);
        ASSERT_NE (editor->getCornerResizer(), nullptr);
        // The corner handle is 16 px square and follows the window: at 376 by 442 it sits at 360,
        // 426.
        EXPECT_EQ (editor->getCornerResizer()->getBounds(), juce::Rectangle<int> (c.width - 16, c.height - 16, 16, 16));
    }
}

// The cases run on one editor, each starting from the size the previous one left. 376.9 is cut to
// 376, and 100 by 5000 is limited to 300 by 1400. A payload that is no object changes nothing, so
// the third row repeats the second. The text 420px counts as 420, since JUCE reads the leading
// digits of a string.
TEST_F (Editor, DesignSizeFromThePage)
{
    auto editor = open();
    struct Case { juce::var payload; int w, h; };
    const Case cases[] = {
        { object ({ { "w", 376.9 }, { "h", 442 } }), 376, 442 },
        { object ({ { "w", 100 }, { "h", 5000 } }), 300, 1400 },
        { juce::var ("not an object"), 300, 1400 },
        { object ({ { "w", 300 }, { "h", 300 } }), 300, 300 },
        { object ({ { "h", "420px" } }), 300, 420 },
    };
    for (const auto& c : cases)
    {
        editor->handleSetDesignSize (c.payload);
        EXPECT_EQ (editor->getDesignWidth(), c.w);
        EXPECT_EQ (editor->getDesignHeight(), c.h);
        EXPECT_EQ (editor->getWidth(), c.w);
        EXPECT_EQ (editor->getHeight(), c.h);
    }
    // The constrainer has followed the last design size: 300 * 0.75 = 225.
    EXPECT_EQ (editor->getAspectConstrainer()->getMinimumWidth(), 225);
}

TEST_F (Editor, OnlyTheMakersSiteOpens)
{
    auto editor = open();
    juce::StringArray opened;
    // The override takes the place of the browser and is reached only by addresses that passed the
    // check, so counting its calls counts the accepted ones.
    editor->openUrlOverride = [&opened] (const juce::URL& url) { opened.add (url.toString (true)); };

    const juce::String host (LUMOR_MAKER_HOST);
    const juce::String query = "?utm_source=ondeval-mini&utm_medium=plugin&utm_content=about_panel";
    for (const auto& url : { "https://www." + host + "/" + query, "https://" + host + "/" })
        editor->handleOpenExternalUrl (object ({ { "url", url } }));
    // None of these may pass: plain http, no slash after the host, capitals in the host, another
    // host, and the right host as the mere beginning of a longer one. The bare string that follows
    // is refused for its shape alone, since the address has to come as the url property of an
    // object.
    for (const auto& url : { "http://www." + host + "/", "https://www." + host, "https://WWW." + host.toUpperCase() + "/",
                             juce::String ("https://example.org/"), "https://www." + host + ".evil.example/" })
        editor->handleOpenExternalUrl (object ({ { "url", url } }));
    editor->handleOpenExternalUrl (juce::var ("https://www." + host + "/"));

    EXPECT_EQ (opened.size(), 2);
}

// What the page may ask the plug-in to open: the system's browser is started with the address as
// one argument, so the address must be one that no program on the way can misread.
TEST_F (Editor, OnlyCleanAddressesOnTheMakersSiteReachTheBrowser)
{
    auto editor = open();
    std::vector<juce::StringArray> launched;
    // This hook sits one step later than the one for URLs: it receives the finished argument list,
    // so the test sees exactly what would be started.
    editor->launchOverride = [&launched] (const juce::StringArray& argv) { launched.push_back (argv); };

    const juce::String host (LUMOR_MAKER_HOST);
    const juce::String site = "https://" + host + "/";

    // The address the about panel sends, read from the page's source.
    const auto panel = juce::File (LUMOR_SOURCE_DIR).getChildFile ("webui/src/panels/popup/PromoPanel.tsx").loadFileAsString();
    const auto pageUrl = panel.fromFirstOccurrenceOf ("MAKER_SITE_URL =", false, false)
                             .fromFirstOccurrenceOf ("'", false, false)
                             .upToFirstOccurrenceOf ("'", false, false);
    ASSERT_TRUE (pageUrl.startsWith ("https://www." + host + "/")) << pageUrl;

    for (const auto& good : { pageUrl, site, "https://www." + host + "/", site + "plugins/the-lumor", site + "a/b.c-d_e~f/?x=1&y=2" })
    {
        launched.clear();
        editor->handleOpenExternalUrl (object ({ { "url", good } }));
        ASSERT_EQ (launched.size(), 1u) << good;
        // The list must be the program and the address, two elements, with the address unchanged:
        // nothing quoted, escaped or added.
        EXPECT_EQ (launched[0], (juce::StringArray { "xdg-open", good }));
    }

    // U+0430 looks like the Latin a but is another character. This relies on the host having an a
    // in it: without one the address would equal the accepted site and the test would fail.
    const auto withCyrillicA = host.replaceCharacter ('a', (juce::juce_wchar) 0x0430);
    // Many rows are one character away from an accepted address, which shows where the limits run:
    // an equals sign is taken in the query but not in the path, and a second question mark is
    // refused where an ampersand is accepted. U+2215 looks like a slash, and U+3002 is a full stop
    // that may be read as a dot in host names. The last row is refused for its length, as the
    // letter a is fine by itself.
    const juce::String hostile[] = {
        // what a shell, or a program after one, would act on
        site + "$(touch /tmp/lumor-pwned)",
        site + "`touch /tmp/lumor-pwned`",
        site + "\"; touch /tmp/lumor-pwned; \"",
        site + "'; touch /tmp/lumor-pwned; '",
        site + "a;b", site + "a|b", site + "a<b", site + "a>b", site + "a\\b", site + "a*b", site + "a!b", site + "a,b",
        site + "a b", site + "a\tb", site + "a\nb", site + "a\rb", site + "a" + juce::String::charToString (1) + "b",
        site + "a" + juce::String::charToString (0x7f), " " + site, site + " ",
        // escapes, fragments, a second query
        site + "%00", site + "%22", site + "%20", site + "%2e", site + "a%", site + "#top", site + "?a=1?b=2", site + "a=b",
        // other hosts and things that look like the host
        "https://" + host + ".evil.example/", "https://evil.example/" + host + "/", "https://evil.example/?" + host,
        "https://" + host + "@evil.example/", "https://evil.example\\@" + host + "/", "https://user@" + host + "/",
        "https://" + host + ":443/", "https://" + host + ":8080/", "https://www." + host + ":443/",
        "https://" + withCyrillicA + "/", "https://www." + withCyrillicA + "/", site + juce::String::charToString (0x2215) + "evil.example",
        site + juce::String::charToString (0xe9), "https://" + host + juce::String::charToString (0x3002) + "/",
        "https://www" + host + "/", "https://ww." + host + "/", "https://www.www." + host + "/",
        // other schemes, case and shape
        "http://" + host + "/", "javascript:alert(1)//" + site, "file:///etc/passwd", "ftp://" + host + "/",
        "HTTPS://" + host + "/", "https://" + host.toUpperCase() + "/", "https://WWW." + host + "/",
        "https://" + host, "https:/" + host + "/", "https:///" + host + "/", "//" + host + "/", host + "/", "",
        site + juce::String::repeatedString ("a", 600),
    };
    // The last accepted address is still in the list, so it is emptied once here; whatever it
    // holds afterwards came from the addresses and payloads below.
    launched.clear();
    for (const auto& url : hostile)
        editor->handleOpenExternalUrl (object ({ { "url", url } }));
    // Payloads of the wrong shape: a number as the address, the address under another name, a bare
    // string and nothing at all.
    for (const auto& payload : { object ({ { "url", 42 } }), object ({ { "href", site } }), juce::var (site), juce::var() })
        editor->handleOpenExternalUrl (payload);

    // Each address that got through is reported by itself, so one run names them all.
    for (const auto& argv : launched)
        ADD_FAILURE() << "started: " << argv.joinIntoString (" | ");
}

#if JUCE_LINUX
namespace
{
// The parent and state of a process, from /proc; parent 0 when it is gone.
struct ProcessInfo { int parent = 0; char state = '?'; };

ProcessInfo processInfo (int pid)
{
    // The line reads pid (name) state parent and so on, and the name may itself hold spaces and
    // brackets, so it is cut after the last closing bracket. From "12 (a) b) S 7 ..." that leaves
    // "S 7 ...": state S, parent 7. A process that has ended gives an empty text, and the defaults
    // stand.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
    ProcessInfo info;
    if (afterName.isNotEmpty())
    {
        info.state = (char) afterName[0];
        info.parent = afterName.substring (1).trim().upToFirstOccurrenceOf (" ", false, false).getIntValue();
    }
    return info;
}

// A zombie is a child that has ended but was not waited for. Folders in /proc that are not
// processes have no leading number, read as 0 and are skipped; a process that vanishes between
// listing and reading has parent 0 and does not match.
juce::StringArray zombieChildrenOf (int parent)
{
    juce::StringArray zombies;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        if (const int pid = entry.getFileName().getIntValue(); pid > 0)
            if (const auto info = processInfo (pid); info.parent == parent && info.state == 'Z')
                zombies.add (juce::String (pid));
    return zombies;
}
} // namespace

// The launcher under the address check, with an address that would run commands if any shell saw
// it: a stand-in xdg-open records what it was given.
TEST (ExternalBrowser, StartsTheProgramWithoutAShellAndLetsItGo)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("lumor-launch", "");
    ASSERT_TRUE (folder.createDirectory());
    // Its destructor removes the folder on every way out of the test, including a failed
    // assertion, which returns early.
    const struct Cleanup { juce::File folder; ~Cleanup() { folder.deleteRecursively(); } } cleanup { folder };
    const auto record = folder.getChildFile ("record");
    const auto marker = folder.getChildFile ("pwned");
    // The name has to be the one that the launcher looks up through PATH. The script writes its
    // record under a .part name and then renames it, so once the record exists it is complete and
    // the wait below cannot read half of it.
    const auto fake = folder.getChildFile ("xdg-open");
    // One argument per line; then its pid, its output, its descriptors; then it runs on a while, as
    // xdg-open does when it starts the browser itself.
    ASSERT_TRUE (fake.replaceWithText ("#!/bin/sh\n"
                                       "out=$(readlink /proc/$$/fd/1); fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
                                       "{ echo \"$#\"; printf '%s\\n' \"$@\"; echo \"$$\"; echo \"$out\"; echo \"$fds\"; } > '"
                                       + record.getFullPathName() + ".part'\n"
                                       "mv '" + record.getFullPathName() + ".part' '" + record.getFullPathName() + "'\n"
                                       "exec sleep 2\n",
                                       false, false, "\n"));
    ASSERT_TRUE (fake.setExecutePermission (true));

    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "");
    // Our folder comes first, so it wins over an installed program of the same name. The old path
    // stays behind it because the script needs readlink, ls and sleep.
    setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    // A descriptor of ours that the browser must not inherit.
    int ends[2] = { -1, -1 };
    ASSERT_EQ (pipe (ends), 0);
    // F_DUPFD picks the lowest free number from 200 up and leaves the copy open across exec, so a
    // launcher that did nothing about it would hand it on. The high number also keeps it apart
    // from descriptors the script opens itself.
    const int kept = fcntl (ends[1], F_DUPFD, 200);

    const auto m = marker.getFullPathName();
    const juce::String url = "https://x.example/$(touch " + m + ")/`touch " + m + "`/a b'c";
    const auto before = juce::Time::getMillisecondCounterHiRes();
    const bool started = vt::launchDetached ({ "xdg-open", url });
    const auto tookMs = juce::Time::getMillisecondCounterHiRes() - before;
    // The environment belongs to the whole process, so the path is put back right after the
    // launch, ahead of the checks, one of which can end the test early.
    setenv ("PATH", oldPath.toRawUTF8(), 1);
    close (ends[0]);
    close (ends[1]);
    close (kept);

    EXPECT_TRUE (started);
    // The script goes on for two seconds after writing its record, so a launcher that waited for
    // it to end could not be back within one.
    EXPECT_LT (tookMs, 1000.0) << "waited for the program";
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (! record.existsAsFile() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);

    EXPECT_FALSE (marker.exists()) << "a shell ran the address";
    juce::StringArray lines;
    lines.addLines (record.loadFileAsString());
    ASSERT_GE (lines.size(), 5) << record.loadFileAsString();
    // One argument, although the address holds spaces and quotes; the next line checks that it
    // also arrived character for character.
    EXPECT_EQ (lines[0], "1");
    EXPECT_EQ (lines[1], url);
    // The script ends with exec, which keeps its pid, so the recorded number still names a running
    // process for two seconds and its parent can be read.
    EXPECT_NE (processInfo (lines[2].getIntValue()).parent, (int) getpid()) << "the program is still our child";
    EXPECT_EQ (lines[3], "/dev/null");
    // Split into separate numbers, so that the descriptor is compared as a whole and not found
    // inside a longer number.
    EXPECT_FALSE (juce::StringArray::fromTokens (lines[4], " ", "").contains (juce::String (kept))) << lines[4];
    // Any process of ours used on the way to the program must have been waited for as well; one
    // left behind would show up here.
    EXPECT_TRUE (zombieChildrenOf ((int) getpid()).isEmpty()) << zombieChildrenOf ((int) getpid()).joinIntoString (" ");

    // A program that cannot be found has to be reported to the caller, even though the launch does
    // not wait for programs that do start.
    EXPECT_FALSE (vt::launchDetached ({ "lumor-no-such-program", "https://x.example/" }));
}
#endif

TEST_F (Editor, MidiLearnEventsAndWhatTheySend)
{
    auto editor = open();
    if (editor->getWebView() == nullptr)
        GTEST_SKIP() << "no web view on this machine";

    editor->handleMidiLearnArm ("lumor");
    // Arming a second parameter replaces the first, so index 6 is the one for drive. The unknown
    // id after it neither changes that nor sends an event.
    editor->handleMidiLearnArm ("drive");
    editor->handleMidiLearnArm ("nope");
    EXPECT_EQ (processor.learnArmedIndex.load(), 6);
    editor->handleMidiLearnCancel ({});
    EXPECT_EQ (processor.learnArmedIndex.load(), -1);

    // Index 7 is lumor and 28 is derez. Two controllers point at lumor, yet the page is told of
    // one per parameter, here the higher number: 2.
    processor.ccToParamIndex[1].store (7);
    processor.ccToParamIndex[2].store (7);
    processor.ccToParamIndex[9].store (28);
    editor->handleMidiUnlearn ("derez");
    // Unlearning clears every controller of the parameter, both 1 and 2, which is why the second
    // mapping event is empty. The unknown id after it sends nothing.
    editor->handleMidiUnlearn ("lumor");
    editor->handleMidiUnlearn ("unknown");

    EXPECT_EQ (sentExceptMeters(), (juce::StringArray { "midiLearnState \"lumor\"", "midiLearnState \"drive\"",
                                                        "midiLearnState null", "midiMappings {\"lumor\": 2}",
                                                        "midiMappings {}" }));

    // A capture by the audio thread reaches the page on the next tick: mappings, then the state.
    sent.clear();
    processor.ccToParamIndex[74].store (7);
    processor.midiMappingsChanged.store (true);
    editor->timerCallback();
    EXPECT_EQ (sentExceptMeters(), (juce::StringArray { "midiMappings {\"lumor\": 74}", "midiLearnState null" }));
    EXPECT_FALSE (processor.midiMappingsChanged.load());
}

// The page's two oversampling choices: what it sends is taken only when it is a choice (a bad
// value leaves that one as it was), and what was taken, from the page or from a restored
// project, goes back to the page on the next tick.
TEST_F (Editor, OversamplingChoicesFromThePage)
{
    auto editor = open();
    if (editor->getWebView() == nullptr)
        GTEST_SKIP() << "no web view on this machine";

    // The rows build on each other: what a row refuses keeps the value from the row before. After
    // 16 and 2, the payload 3 and 1 leaves 16 and takes 1, so the two values are judged
    // separately. Fractions, negative numbers, numbers given as text and huge numbers are refused,
    // and so is an array.
    const struct
    {
        const char* payload;
        int playing, render;
    } rows[] {
        { R"({"playing": 4, "render": 0})", 4, 0 },
        { R"({"playing": 16, "render": 2})", 16, 2 },
        { R"({"playing": 3, "render": 1})", 16, 1 },
        { R"({"playing": 2.5, "render": -8})", 16, 1 },
        { R"({"playing": "8", "render": 1e300})", 16, 1 },
        { R"({"render": 8})", 16, 8 },
        { R"([1, 0])", 16, 8 },
        { R"({"playing": 1, "render": 0})", 1, 0 },
    };
    for (const auto& row : rows)
    {
        sent.clear();
        editor->handleSetOversampling (juce::JSON::parse (row.payload));
        EXPECT_EQ (processor.getOversampling(), row.playing) << row.payload;
        EXPECT_EQ (processor.getRenderOversampling(), row.render) << row.payload;
        editor->timerCallback();
        // The event is due after refused payloads too, although nothing changed in the processor:
        // the page may be showing the value it sent and has to be told the one in force.
        EXPECT_EQ (sentExceptMeters(), juce::StringArray ("oversampling {\"playing\": " + juce::String (row.playing)
                                                          + ", \"render\": " + juce::String (row.render) + "}"))
            << row.payload;
    }

    sent.clear();
    // This bypasses the editor's handler, so the tick has to notice by itself that the processor's
    // values changed.
    processor.setOversampling (8, 0); // as a restored project does
    editor->timerCallback();
    EXPECT_EQ (sentExceptMeters(), juce::StringArray ("oversampling {\"playing\": 8, \"render\": 0}"));
}

TEST_F (Editor, MetersGoToZeroWhenBlocksStop)
{
    auto editor = open();
    if (editor->getWebView() == nullptr)
        GTEST_SKIP() << "no web view on this machine";

    processor.outL.store (0.5f);
    processor.spectrum[3].store (0.25f);
    // The counter tells the editor that a new block was analysed. Raising it makes the first tick
    // take the values as current, and leaving it alone afterwards is what lets them count as old.
    processor.analysisCounter.fetch_add (1);
    editor->timerCallback();
    auto meters = editor->buildMetersPayload();
    EXPECT_FLOAT_EQ ((float) (double) meters["outL"], 0.5f);
    ASSERT_EQ (meters["spectrum"].size(), 60);
    // Compares the text up to the spectrum, and with it the names and their order as well as the
    // values.
    EXPECT_EQ (juce::JSON::toString (meters, true).upToFirstOccurrenceOf ("\"spectrum\"", false, false),
               "{\"inRms\": 0.0, \"outRms\": 0.0, \"inL\": 0.0, \"inR\": 0.0, \"outL\": 0.5, \"outR\": 0.0, \"bass\": 0.0, "
               "\"mid\": 0.0, \"high\": 0.0, ");

    // Sleeping does not run the message loop, so the editor's own timer cannot step in: the tick
    // below is the first to see the counter unchanged for this long, and it has to clear the
    // processor's values.
    juce::Thread::sleep (320);
    editor->timerCallback();
    EXPECT_EQ (processor.outL.load(), 0.0f);
    EXPECT_EQ (processor.spectrum[3].load(), 0.0f);
}

TEST_F (Editor, KeysAndControlUnderMouse)
{
    auto editor = open();
    EXPECT_EQ (editor->getControlParameterIndex (*editor), -1);

    if (auto* web = editor->getWebView())
    {
        using juce::KeyPress;
        using juce::ModifierKeys;
        // Only a bare Escape is taken. For the others the method returns false, which in JUCE lets
        // the key go on to the parent component, and so keeps the space bar and letters available
        // to the host.
        EXPECT_TRUE (web->keyPressed (KeyPress (KeyPress::escapeKey)));
        EXPECT_FALSE (web->keyPressed (KeyPress (KeyPress::escapeKey, ModifierKeys::shiftModifier, 0)));
        EXPECT_FALSE (web->keyPressed (KeyPress (KeyPress::escapeKey, ModifierKeys::commandModifier, 0)));
        EXPECT_FALSE (web->keyPressed (KeyPress (KeyPress::spaceKey)));
        EXPECT_FALSE (web->keyPressed (KeyPress ('a')));
    }

    processor.autoGainEnabled.store (false);
    editor->handleSetAutoGainEnabled (true);
    EXPECT_TRUE (processor.autoGainEnabled.load());
}

//==============================================================================
// What plug-in validators do with the editor: open it on a processor that was never prepared
// (sample rate and block size 0) and on one whose resources were released, keep it open while
// the host prepares, processes and releases again, and automate every parameter from a thread
// of the host's while it is open.
namespace
{
using lumor::test::evaluate;
using lumor::test::pumpFor;
using lumor::test::pumpUntil;

// The processor hands out a plain pointer that the caller owns, so it goes into a unique_ptr at
// once. It can be null, and the callers check for that.
std::unique_ptr<juce::AudioProcessorEditor> showEditor (OndevalMiniProcessor& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor != nullptr)
    {
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }
    return editor;
}

// Blocks of music; false when any sample came out non-finite, subnormal or far too loud.
bool processMusic (OndevalMiniProcessor& processor, int blockSize, int blocks)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    lumor::test::MusicSource source (48000.0);
    // A bad block clears the flag for good but does not stop the run: the remaining blocks are
    // still made and processed, only no longer checked.
    bool sound = true;
    for (int b = 0; b < blocks; ++b)
    {
        source.fill (buffer);
        lumor::test::process (processor, buffer);
        // The length of the range is the distance from the lowest to the highest sample, so the
        // limit of 4 allows a swing from -2 to 2.
        for (int ch = 0; ch < 2; ++ch)
            sound = sound && buffer.findMinMax (ch, 0, blockSize).getLength() < 4.0f;
        sound = sound && lumor::test::soundOutput (buffer);
    }
    return sound;
}
} // namespace

TEST (EditorLifecycle, OpensUnpreparedAndAfterReleaseAndOutlivesPrepareCycles)
{
    for (const bool preparedAndReleased : { false, true })
    {
        SCOPED_TRACE (preparedAndReleased ? "released" : "never prepared");
        OndevalMiniProcessor processor;
        if (preparedAndReleased)
        {
            processor.prepareToPlay (48000.0, 512);
            processMusic (processor, 512, 20);
            processor.releaseResources();
        }
        else
        {
            EXPECT_EQ (processor.getSampleRate(), 0.0);
            EXPECT_EQ (processor.getBlockSize(), 0);
        }

        auto editor = showEditor (processor);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        pumpFor (400);
        EXPECT_GE (editor->getWidth(), 282);
        EXPECT_GE (editor->getHeight(), 332);

        // A block before any prepare is left alone; after a release the engine still runs.
        juce::AudioBuffer<float> buffer (2, 256), original (2, 256);
        for (int i = 0; i < 256; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.25f * std::sin (0.1f * (float) i));
        original.makeCopyOf (buffer);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        // Compared bit by bit, so even a tiny change to a sample counts as touched. The first
        // channel is enough, since both hold the same sine.
        const bool untouched = std::memcmp (buffer.getReadPointer (0), original.getReadPointer (0), 256 * sizeof (float)) == 0;
        EXPECT_EQ (untouched, ! preparedAndReleased);

        // The host prepares at other rates and sizes, processes and releases, editor open.
        for (const auto& [fs, blockSize] : { std::pair { 96000.0, 64 }, std::pair { 44100.0, 1 }, std::pair { 48000.0, 4096 } })
        {
            processor.prepareToPlay (fs, blockSize);
            pumpFor (40);
            // About 8192 samples whatever the block size: 128 blocks of 64, 8192 blocks of 1, or 2
            // blocks of 4096.
            EXPECT_TRUE (processMusic (processor, blockSize, std::max (1, 8192 / blockSize))) << fs;
            processor.releaseResources();
        }

        // No blocks now: the meters fall to zero on the editor's timer.
        auto* ondevalEditor = dynamic_cast<OndevalMiniEditor*> (editor.get());
        ASSERT_NE (ondevalEditor, nullptr);
        if (ondevalEditor->getWebView() != nullptr)
        {
            // The message loop has not run since the last blocks, so the timer has had no chance
            // to clear the meters and they must still show them. The wait on the next line pumps
            // the loop, and there they have to fall.
            EXPECT_GT (processor.outL.load(), 0.0f);
            EXPECT_TRUE (pumpUntil ([&] { return processor.outL.load() <= 0.0f && processor.inL.load() <= 0.0f; }, 2000));
        }

        // The editor refers to the processor and has to go first. The pump after it delivers
        // messages still queued for the closed window while the processor exists.
        editor.reset();
        pumpFor (50);
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }
}

TEST (EditorLifecycle, ParametersSetFromAnotherThreadReachTheOpenEditor)
{
    OndevalMiniProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto editor = showEditor (processor);
    ASSERT_NE (editor, nullptr);
    auto* web = dynamic_cast<OndevalMiniEditor&> (*editor).getWebView();

    // With the page up, keep the last value each relay delivers.
    if (web != nullptr)
    {
        // The web view starts on an about: page, so a finished document is not enough: the address
        // must have changed and all 30 slider relays must be announced. A script that fails gives
        // a void result, which does not equal true, and the wait goes on.
        ASSERT_TRUE (pumpUntil ([web] {
            return evaluate (*web, "location.protocol !== 'about:' && document.readyState === 'complete' && "
                                    "window.__JUCE__?.initialisationData?.__juce__sliders?.length === 30")
                .equals (true);
        }, 30000)) << "the page did not load";
        // The listeners have to be in place before the automation starts, since a value sent
        // earlier would not be recorded. The closing true gives the script a simple result to
        // return.
        evaluate (*web, R"js(
            window.__last = {};
            for (const id of window.__JUCE__.initialisationData.__juce__sliders)
                window.__JUCE__.backend.addEventListener('__juce__slider' + id, (e) => {
                    if (e.eventType === 'valueChanged') window.__last[id] = e.value;
                });
            true;
        )js");
    }

    // A host thread automates all thirty parameters, with gestures, while the message thread
    // runs the editor and the audio thread processes.
    std::atomic<bool> done { false };
    std::thread automation ([&] {
        // The fixed seed gives the same sequence of values on every run.
        juce::Random random (5);
        for (int round = 0; round < 200; ++round)
        {
            for (auto* param : processor.orderedParams)
            {
                param->beginChangeGesture();
                param->setValueNotifyingHost (random.nextFloat());
                param->endChangeGesture();
            }
            juce::Thread::sleep (1);
        }
        done = true;
    });
    std::thread audio ([&] {
        // The audio thread runs until the automation raises the flag, so both threads end by
        // themselves and neither join can hang on the other.
        while (! done)
            processMusic (processor, 512, 1);
    });
    // This thread has to pump rather than go straight to join: the changes reach the page through
    // the message loop, which would otherwise stand still. Both joins come before any return,
    // because destroying a thread that is still joinable ends the program.
    pumpUntil ([&] { return done.load(); }, 30000);
    automation.join();
    audio.join();

    if (web == nullptr)
    {
        pumpFor (100);
        GTEST_SKIP() << "no web view on this machine: automation ran without the page";
    }

    // The page ends on each parameter's final value, in the parameter's own units.
    auto* finalValues = new juce::DynamicObject();
    // The two lists run in parallel: the id at an index belongs to the parameter at the same
    // index.
    for (size_t i = 0; i < processor.orderedParams.size(); ++i)
    {
        auto* param = processor.orderedParams[i];
        finalValues->setProperty (ondeval::params::kOrderedIds[i], param->convertFrom0to1 (param->getValue()));
    }
    // Counts the parameters whose last value is close enough: within 0.0001 up to a size of 1 and
    // in proportion above it, so 5000 may be off by 0.5. A value that never arrived gives NaN,
    // which fails the comparison. The temporary var takes over finalValues and frees it at the end
    // of this statement, so the pointer must not be used after it.
    const auto check = "(() => { const want = " + juce::JSON::toString (juce::var (finalValues), true)
                     + "; return Object.keys(want).filter(id => Math.abs(window.__last[id] - want[id])"
                       " <= 1e-4 * Math.max(1, Math.abs(want[id]))).length; })()";
    // The last events may still be on their way when the threads have ended, so the count is asked
    // for again until it reaches 30 or ten seconds are up.
    EXPECT_TRUE (pumpUntil ([&] { return (int) evaluate (*web, check) == 30; }, 10000))
        << (int) evaluate (*web, check) << " of 30 parameters show their final value";
}

// Once a knob is released the editor hands the keyboard back: the X input focus goes to the
// top-level window that holds it, as a host's window holds the editor's, so the host's shortcuts
// work again.
unsigned long lumorTestInputFocus();
void lumorTestSetInputFocus (unsigned long window);

TEST (KeyboardFocus, GoesBackToTheTopLevelWindowThatHoldsTheEditor)
{
    // The editor's window is declared last and so destroyed first, before the window that holds
    // it.
    juce::Component hostWindow, editorWindow;
    hostWindow.setBounds (40, 40, 300, 200);
    editorWindow.setBounds (0, 0, 200, 100);
    hostWindow.addToDesktop (0);
    hostWindow.setVisible (true);
    // The host window must already be on the desktop, since it has no native handle to pass as the
    // parent before that.
    editorWindow.addToDesktop (0, hostWindow.getWindowHandle());
    editorWindow.setVisible (true);

    vt::WindowVisibility visibility;
    // X refuses to give the focus to a window that is not viewable yet, so wait until the inner
    // one can be seen.
    ASSERT_TRUE (lumor::test::pumpUntil ([&] { return visibility.canBeSeen (editorWindow.getWindowHandle()); }));
    const auto host = (unsigned long) (juce::pointer_sized_uint) hostWindow.getWindowHandle();
    const auto inner = (unsigned long) (juce::pointer_sized_uint) editorWindow.getWindowHandle();

    // The focus is first put on the inner window and confirmed there; otherwise the last check
    // could pass with the host having had it all along.
    lumorTestSetInputFocus (inner);
    ASSERT_EQ (lumorTestInputFocus(), inner);

    vt::focusTopLevelWindow (editorWindow.getWindowHandle());
    EXPECT_EQ (lumorTestInputFocus(), host);
}

