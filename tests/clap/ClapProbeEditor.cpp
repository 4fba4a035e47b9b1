// The editor embedded in the probe's own X11 window, opened and closed many times over on one
// instance: no helper process of the web view left behind, and sizes in the editor's own proportions.
#include "ClapProbe.h"
#include "ProbeWindow.h"
#include "../host/HelperProcesses.h"
#include "../host/XErrorCount.h"

#include <cstring>
#include <map>
#include <optional>
#include <vector>
#include <unistd.h>

namespace probe
{
namespace
{
// Keeps the main thread served until no helper process is left, for five seconds at most.
juce::StringArray helpersLeftAfterServing()
{
    // The first look comes before any waiting, so a clean state returns at once. Otherwise the
    // list is read again after each 50 ms of serving, 100 times at most, and the caller gets the
    // last reading, which names the processes that stayed.
    auto left = helperProcesses();
    for (int wait = 0; wait < 100 && ! left.isEmpty(); ++wait)
    {
        serveMainThread (50);
        left = helperProcesses();
    }
    return left;
}

// The zero defaults double as the answer for "no size": keepsRatio and withinLimits both turn down
// 0 x 0.
struct Size
{
    uint32_t width = 0, height = 0;
};

// A get_size that fails gives 0 x 0, whatever it may have written before failing, so the size
// checks that follow fail too instead of judging a half-filled value.
Size sizeOf (Instance& inst, const clap_plugin_gui& gui)
{
    Size size;
    if (! gui.get_size (inst.plugin, &size.width, &size.height))
        return {};
    return size;
}

// Takes the editor from create to show, in the order a host does. False can mean that create,
// set_parent or show said no; the answer of set_scale is not looked at.
bool openEmbedded (Instance& inst, const clap_plugin_gui& gui, const TopLevelWindow& window)
{
    if (! gui.create (inst.plugin, CLAP_WINDOW_API_X11, false))
        return false;
    gui.set_scale (inst.plugin, 1.0);
    clap_window parent {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window.id();
    // The && keeps show from being called on an editor whose parent was refused.
    return gui.set_parent (inst.plugin, &parent) && gui.show (inst.plugin);
}

// Undoes openEmbedded. The 50 ms of serving afterwards let work that the plug-in has left to the
// main thread run before the next step opens an editor or counts anything.
void close (Instance& inst, const clap_plugin_gui& gui)
{
    gui.hide (inst.plugin);
    gui.destroy (inst.plugin);
    serveMainThread (50);
}

// Within one pixel of the width-to-height ratio the hints give.
bool keepsRatio (Size s, const clap_gui_resize_hints& hints)
{
    // Compares by cross-multiplying, which needs no division. One pixel of width moves the
    // difference by ah, one of height by aw, hence the larger of the two as tolerance. With a
    // ratio of 282:332, 564 x 663 gives 187248 - 186966 = 282, which is within 332. The signed
    // 64-bit type matters because the difference can be negative and would wrap in uint32_t.
    const auto w = (int64_t) s.width, h = (int64_t) s.height;
    const auto aw = (int64_t) hints.aspect_ratio_width, ah = (int64_t) hints.aspect_ratio_height;
    return s.width > 0 && s.height > 0 && std::abs (w * ah - h * aw) <= std::max (aw, ah);
}

juce::String text (Size s)
{
    return juce::String (s.width) + " x " + juce::String (s.height);
}

// Reads the starting size and the ratio from the hints, then holds the answers of adjust_size
// against that ratio, and last sends one of those answers through set_size and get_size.
void checkResizing (Instance& inst, const clap_plugin_gui& gui, const TopLevelWindow& window)
{
    const bool open = openEmbedded (inst, gui, window);
    check (open, "the editor opens for resizing");
    if (! open)
        return;
    serveMainThread (300);

    const auto start = sizeOf (inst, gui);
    check (gui.can_resize (inst.plugin), "the editor can be resized");
    clap_gui_resize_hints hints {};
    const bool hinted = gui.get_resize_hints (inst.plugin, &hints);
    check (hinted && hints.can_resize_horizontally && hints.can_resize_vertically && hints.preserve_aspect_ratio
               && hints.aspect_ratio_width > 0 && hints.aspect_ratio_height > 0,
           "resize hints: both ways, keeping a ratio (" + juce::String (hints.aspect_ratio_width) + ":"
               + juce::String (hints.aspect_ratio_height) + ")");
    // Without a ratio there is nothing to measure against: hints of 0:0 would let any non-empty
    // size pass keepsRatio, since both products are 0. The editor is open by now, so this way out
    // has to close it.
    if (! hinted || hints.aspect_ratio_width == 0 || hints.aspect_ratio_height == 0)
    {
        close (inst, gui);
        return;
    }
    check (keepsRatio (start, hints), "the editor's own size " + text (start) + " has that ratio");

    // Sizes asked for, as factors of the starting size: wider, taller, larger, smaller, huge.
    const std::pair<double, double> asks[] = { { 1.5, 1.0 }, { 1.0, 1.5 }, { 1.3, 1.3 }, { 0.4, 0.4 }, { 4.0, 3.0 } };
    // Keeps the answer to the first ask only, the one 1.5 times as wide, for the set_size check
    // after the loop.
    std::optional<Size> wider;
    for (const auto& [fx, fy] : asks)
    {
        // The casts cut off fractions, so the asks are rarely in exact proportion: from 282 x 332
        // the factor 0.4 gives 112 x 132.
        Size asked { (uint32_t) (start.width * fx), (uint32_t) (start.height * fy) };
        // adjust_size writes its answer over its arguments, so it works on a copy and the size
        // asked for stays available for the message.
        Size adjusted = asked;
        const bool ok = gui.adjust_size (inst.plugin, &adjusted.width, &adjusted.height);
        check (ok && keepsRatio (adjusted, hints), "adjust_size " + text (asked) + " keeps the ratio (gave " + text (adjusted) + ")");
        // An adjusted size must be a fixed point. If a second call moved it again, a host that
        // passes each answer back in would see the size drift.
        Size again = adjusted;
        gui.adjust_size (inst.plugin, &again.width, &again.height);
        check (again.width == adjusted.width && again.height == adjusted.height,
               "adjust_size leaves its own answer " + text (adjusted) + " as it is (gave " + text (again) + ")");
        if (! wider)
            wider = adjusted;
    }

    if (wider)
    {
        // A size that adjust_size has given must be taken by set_size without further change, so
        // the comparison below is exact, not within a pixel.
        check (gui.set_size (inst.plugin, wider->width, wider->height), "set_size " + text (*wider));
        serveMainThread (100);
        const auto now = sizeOf (inst, gui);
        check (now.width == wider->width && now.height == wider->height, "get_size after set_size gives " + text (*wider) + " (found " + text (now) + ")");
        gui.set_size (inst.plugin, start.width, start.height);
    }
    close (inst, gui);
}

// A window the host names that is gone, or that can hold no drawn window, is refused without an
// X error reaching the host, and the editor still embeds in a good window afterwards.
void checkRefusedParents (Instance& inst, const clap_plugin_gui& gui, const TopLevelWindow& window)
{
    // Creating and destroying a window yields an id that was real once and now names nothing.
    const auto gone = window.createSideWindow (false);
    window.destroySideWindow (gone);
    const auto inputOnly = window.createSideWindow (true);
    const std::pair<const char*, unsigned long> parents[] = { { "a window that is gone", gone },
                                                              { "an input-only window", inputOnly } };
    for (const auto& [what, id] : parents)
    {
        // Each bad parent gets an editor of its own. A failed create counts as a failed check, and
        // the loop goes on to the next parent.
        if (! gui.create (inst.plugin, CLAP_WINDOW_API_X11, false))
        {
            check (false, juce::String ("the editor opens before set_parent with ") + what);
            continue;
        }
        gui.set_scale (inst.plugin, 1.0);
        // Declared inside the loop, so that errors caused by one parent are not held against the
        // other.
        const XErrorCount xErrors;
        clap_window parent {};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = id;
        const bool refused = ! gui.set_parent (inst.plugin, &parent);
        // X reports errors asynchronously, some time after the request that caused them, so the
        // count is read only after serving for a while.
        serveMainThread (100);
        check (refused, juce::String ("set_parent refuses ") + what);
        check (xErrors.errors() == 0, juce::String ("no X error reaches the host after set_parent with ") + what
                                          + " (" + xErrors.describe() + ")");
        // The host's handler is the one in place afterwards.
        const int before = xErrors.errors();
        // Raises one error on purpose. If set_parent had left another handler installed, the count
        // would not go up by exactly one.
        window.raiseXError();
        check (xErrors.errors() == before + 1, "an X error of the host's own reaches its handler after that set_parent");

        // The same editor is used again, with no destroy and create in between: a refused parent
        // must leave it able to take a good one.
        parent.x11 = window.id();
        const bool opened = gui.set_parent (inst.plugin, &parent) && gui.show (inst.plugin);
        serveMainThread (300);
        // The return values alone would not show that a window exists, so the host's window must
        // also have a child.
        check (opened && window.numChildren() > 0, juce::String ("the editor embeds in the host's window after ") + what);
        close (inst, gui);
    }
    window.destroySideWindow (inputOnly);
}

// The state saved by a fresh instance, with its stored editor width replaced.
std::optional<std::vector<uint8_t>> stateWithEditorWidth (Instance& inst, juce::int64 width)
{
    const auto saved = saveState (inst);
    if (! saved || saved->size() < 9)
        return std::nullopt;
    // The chunk is 4 bytes of magic, 4 of length, the text and a closing zero. The text therefore
    // starts at byte 8 and is 9 bytes shorter than the whole: 209 bytes hold 200 of text.
    auto xml = juce::String::fromUTF8 (reinterpret_cast<const char*> (saved->data()) + 8, (int) saved->size() - 9);
    // The search text is 13 characters long, so start + 13 is the first character of the value and
    // end is its closing quote. A missing attribute or quote leaves end at -1.
    const auto start = xml.indexOf ("editorWidth=\"");
    const auto end = start < 0 ? -1 : xml.indexOf (start + 13, "\"");
    if (end < 0)
        return std::nullopt;
    // The section runs through the closing quote, hence the + 1, because the replacement brings
    // its own.
    xml = xml.replaceSection (start, end + 1 - start, "editorWidth=\"" + juce::String (width) + "\"");
    const auto text = xml.toStdString();
    std::vector<uint8_t> chunk { 'V', 'C', '2', '!' };
    // The length is written afresh, lowest byte first, since the new width may have more or fewer
    // digits. A text of 300 bytes gives 2c 01 00 00. The zero added below is not counted in it.
    for (int i = 0; i < 4; ++i)
        chunk.push_back ((uint8_t) ((text.size() >> (8 * i)) & 0xff));
    chunk.insert (chunk.end(), text.begin(), text.end());
    chunk.push_back (0);
    return chunk;
}

// Both ends belong to the range. A size that could not be read arrives as 0 x 0 and falls outside.
bool withinLimits (Size s)
{
    return s.width >= 282 && s.width <= 752 && s.height >= 332 && s.height <= 884;
}

// Sizes from outside: a shared preset's stored width, and a host's set_size (a host that restores
// a window size from a project). Each ends within the editor's limits, and set_size refuses what
// adjust_size would change: a window of 23170 pixels square took the host down in JUCE's renderer.
void checkSizesFromOutside (const clap_plugin_gui& gui, Instance& inst, const TopLevelWindow& window)
{
    // The values sit on both sides of the limits: 281 is one below the least width, 752 is the
    // greatest, 753 is one above, and the last is the largest signed 32-bit number.
    for (const juce::int64 stored : { (juce::int64) -1, (juce::int64) 0, (juce::int64) 281, (juce::int64) 752, (juce::int64) 753,
                                      (juce::int64) 5000, (juce::int64) 23000, (juce::int64) 2147483647 })
    {
        // Each state is loaded while no editor is open, so the stored width has to be dealt with
        // when the next one opens. The close at the end of the pass keeps this true for the
        // following value.
        const auto state = stateWithEditorWidth (inst, stored);
        check (state && loadState (inst, *state), "a state with editorWidth " + juce::String (stored) + " loads");
        const bool open = openEmbedded (inst, gui, window);
        serveMainThread (100);
        const auto size = sizeOf (inst, gui);
        check (open && withinLimits (size), "stored editorWidth " + juce::String (stored) + " opens the editor within 282 x 332 .. 752 x 884 (at "
                                                + text (size) + ")");
        close (inst, gui);
    }

    const bool open = openEmbedded (inst, gui, window);
    check (open, "the editor opens for host sizes");
    if (! open)
        return;
    serveMainThread (200);
    // One size the host sets and whether set_size must accept it.
    struct Ask
    {
        Size size;
        bool taken;
    };
    // The accepted sizes are the two limits and one between them, 564 x 663, three quarters of 752
    // x 884. The refused ones begin just outside, at 270 x 318 and 760 x 894, and go up to the
    // largest uint32_t. All are tried on one open editor.
    const Ask asks[] = {
        { { 282, 332 }, true },      { { 752, 884 }, true },        { { 564, 663 }, true },          { { 0, 0 }, false },
        { { 1, 1 }, false },         { { 270, 318 }, false },       { { 760, 894 }, false },         { { 5000, 5878 }, false },
        { { 20000, 20000 }, false }, { { 23170, 23170 }, false },   { { 32768, 32768 }, false },     { { 4294967295u, 4294967295u }, false },
    };
    for (const auto& ask : asks)
    {
        const bool taken = gui.set_size (inst.plugin, ask.size.width, ask.size.height);
        serveMainThread (30);
        // Read after refusals too: a set_size that says no but resizes beyond the limits anyway is
        // caught here.
        const auto now = sizeOf (inst, gui);
        check (taken == ask.taken && withinLimits (now), "set_size " + text (ask.size) + (ask.taken ? " is taken" : " is refused")
                                                             + " and the editor stays within its limits (at " + text (now) + ")");
    }
    close (inst, gui);
}
} // namespace

void checkEditor()
{
    // Declared before the instance, so it is destroyed after it and the host's window outlives the
    // plug-in embedded in it.
    TopLevelWindow window (1200, 1000);
    if (! window.ok())
    {
        std::cout << "  (no display: editor checks skipped)" << std::endl;
        return;
    }
    auto instance = newInstance();
    const auto* gui = instance != nullptr ? instance->extension<clap_plugin_gui> (CLAP_EXT_GUI) : nullptr;
    check (gui != nullptr, "the plug-in has an editor");
    if (gui == nullptr)
        return;
    auto& inst = *instance;

    check (gui->is_api_supported (inst.plugin, CLAP_WINDOW_API_X11, false), "X11 embedded is supported");
    check (! gui->is_api_supported (inst.plugin, CLAP_WINDOW_API_X11, true), "a floating window is not offered");
    check (! gui->is_api_supported (inst.plugin, CLAP_WINDOW_API_WAYLAND, false), "Wayland is not offered");
    // Both start as wrong answers, so a get_preferred_api that returns true without writing them
    // still fails the check.
    const char* api = nullptr;
    bool floating = true;
    check (gui->get_preferred_api (inst.plugin, &api, &floating) && api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! floating,
           "the preferred window is X11, embedded");

    // The rounds are counted and checked once at the end, so a fault that shows only now and then
    // reads as "17 of 20" instead of as scattered failures.
    constexpr int rounds = 20;
    int opened = 0, sized = 0, embedded = 0, hidden = 0, windowGone = 0, withWebKit = 0;
    Size firstSize;
    juce::StringArray left;
    // One count spans all the rounds. It is read before checkRefusedParents, which raises X errors
    // deliberately.
    const XErrorCount xErrors;
    for (int round = 0; round < rounds; ++round)
    {
        // A round whose create fails adds to none of the counts, so each check that expects all 20
        // then fails.
        if (! gui->create (inst.plugin, CLAP_WINDOW_API_X11, false))
            continue;
        gui->set_scale (inst.plugin, 1.0);
        // Asked before set_parent: the editor has to know its size as soon as it is created.
        const auto size = sizeOf (inst, *gui);
        firstSize = round == 0 ? size : firstSize;
        sized += size.width >= 282 && size.height >= 332 ? 1 : 0;

        clap_window parent {};
        parent.api = CLAP_WINDOW_API_X11;
        parent.x11 = window.id();
        opened += gui->set_parent (inst.plugin, &parent) && gui->show (inst.plugin) ? 1 : 0;
        // The web view starts its helper process meanwhile.
        serveMainThread (300);
        embedded += window.numChildren() > 0 ? 1 : 0;
        withWebKit += helperProcesses().joinIntoString (" ").contains ("WebKit") ? 1 : 0;

        // The steps of close() are written out here because the answer of hide is counted.
        hidden += gui->hide (inst.plugin) ? 1 : 0;
        gui->destroy (inst.plugin);
        serveMainThread (50);
        windowGone += window.numChildren() == 0 ? 1 : 0;
        // Every round waits for its own helpers, up to five seconds each, or 100 seconds for 20
        // rounds in the worst case. A process that never ends is listed again in each later round.
        left.addArray (helpersLeftAfterServing());
    }
    const auto all = [] (int n) { return juce::String (n) + " of " + juce::String (rounds); };
    check (sized == rounds, "the editor has a sensible size every time (" + all (sized) + "; first " + text (firstSize) + ")");
    check (opened == rounds, "set_parent and show succeed every time (" + all (opened) + ")");
    check (embedded == rounds, "the editor sits in the host's window while shown (" + all (embedded) + ")");
    check (hidden == rounds, "hide succeeds every time (" + all (hidden) + ")");
    check (windowGone == rounds, "no window left in the host's window after destroy (" + all (windowGone) + ")");
    // Shows that the process count below sees the web view's processes at all.
    check (withWebKit > 0, "WebKit processes run below the probe while the editor is shown (" + all (withWebKit) + ")");
    check (left.isEmpty(), "no helper process left after closing the editor (left: " + left.joinIntoString (", ") + ")");
    // The web view's window must be handed back before the window it sits in goes.
    check (xErrors.errors() == 0, "no X errors while the editor opens and closes (" + xErrors.describe() + ")");

    checkRefusedParents (inst, *gui, window);

    checkResizing (inst, *gui, window);
    checkSizesFromOutside (*gui, inst, window);
    reportBreaches (inst, "editor");
    finish (inst, "editor");
    // The checks since the rounds opened editors without looking for helpers, so this last look
    // covers those as well.
    const auto afterDestroy = helpersLeftAfterServing();
    check (afterDestroy.isEmpty(), "no helper process left after destroying the plug-in (left: " + afterDestroy.joinIntoString (", ") + ")");
}
} // namespace probe
