// Hands the built VST3 and LV2 editors window sizes the way a host restoring a project may: the
// VST3 through IPlugView::onSize without asking checkSizeConstraint first, the LV2 through its
// ui:resize extension. The hosts here are raw (dlopen, an Xlib window as the parent), since JUCE's
// own hosting asks the editor first. The plug-in's windows must stay within the editor's limits,
// whatever the host asks, and a size within them must be taken as it is. Every case runs in a
// child process of its own, so that a crash is that case's failure.
//
// Usage: lumor_host_size_test PATH.vst3 PATH.lv2
#include <juce_audio_processors/juce_audio_processors.h>

#include "ChildCase.h"
#include "RawVst3.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
// The editor's limits at its default design size (376 x 442) and scale 1: 0.75 to 2 times it.
constexpr int kMinWidth = 282, kMinHeight = 332, kMaxWidth = 752, kMaxHeight = 884;

struct SizeCase
{
    int width, height; // what the host asks for
    int scale;         // the host's content scale, applied before the size
    int expectWidth, expectHeight;
};

// The host's size bounded to the limits, width and height each; sizes within them as asked.
// 23170 x 23170 is the largest square whose 32-bit image still fits in 2 GiB; 32767 is the largest
// signed 16-bit number, the size of X's coordinates, and 32768 one past it.
const std::vector<SizeCase>& sizeCases()
{
    static const std::vector<SizeCase> cases {
        { 0, 0, 1, kMinWidth, kMinHeight },
        { 1, 1, 1, kMinWidth, kMinHeight },
        { -5, -5, 1, kMinWidth, kMinHeight },
        { 376, 442, 1, 376, 442 },
        { 500, 600, 1, 500, 600 },
        { kMaxWidth, kMaxHeight, 1, kMaxWidth, kMaxHeight },
        { kMaxWidth + 1, kMaxHeight + 1, 1, kMaxWidth, kMaxHeight },
        { 5000, 100, 1, kMaxWidth, kMinHeight },
        { 5000, 5000, 1, kMaxWidth, kMaxHeight },
        { 23170, 23170, 1, kMaxWidth, kMaxHeight },
        { 32767, 32767, 1, kMaxWidth, kMaxHeight },
        { 32768, 32768, 1, kMaxWidth, kMaxHeight },
        // At scale 2 the limits are twice as large in the host's pixels.
        { 1200, 1400, 2, 1200, 1400 },
        { 23170, 23170, 2, 2 * kMaxWidth, 2 * kMaxHeight },
    };
    return cases;
}

std::string describe (const SizeCase& c)
{
    return std::to_string (c.width) + " x " + std::to_string (c.height)
           + (c.scale != 1 ? " at scale " + std::to_string (c.scale) : std::string());
}

// Limits the child's address space to what it uses now and a margin, so that a window that asks for
// gigabytes of image is a failure here rather than a burden on the machine.
void limitMemoryFromHere (size_t marginBytes)
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto vmSizeKb = status.fromFirstOccurrenceOf ("VmSize:", false, false).trim().getLargeIntValue();
    rlimit limit {};
    limit.rlim_cur = limit.rlim_max = (rlim_t) vmSizeKb * 1024 + marginBytes;
    setrlimit (RLIMIT_AS, &limit);
}

constexpr size_t kMemoryMargin = (size_t) 1 << 30;

//==============================================================================
// The host's window, and what it finds below it.
struct HostWindow
{
    Display* display = XOpenDisplay (nullptr);
    Window window = 0;

    HostWindow()
    {
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 900, 0, 0, 0);
        XMapWindow (display, window);
        XSync (display, False);
    }
    ~HostWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    struct Size
    {
        unsigned int width = 0, height = 0;
    };

    // The plug-in's windows: the host window's children, and the largest of all below them.
    void measure (std::vector<Size>& children, Size& largestBelow) const
    {
        XSync (display, False);
        std::vector<Window> pending { window };
        while (! pending.empty())
        {
            const auto current = pending.back();
            pending.pop_back();
            Window root = 0, parent = 0, *below = nullptr;
            unsigned int count = 0;
            if (XQueryTree (display, current, &root, &parent, &below, &count) == 0)
                continue;
            for (unsigned int i = 0; i < count; ++i)
            {
                int x = 0, y = 0;
                unsigned int width = 0, height = 0, border = 0, depth = 0;
                if (XGetGeometry (display, below[i], &root, &x, &y, &width, &height, &border, &depth) == 0)
                    continue;
                if (current == window)
                    children.push_back ({ width, height });
                largestBelow.width = std::max (largestBelow.width, width);
                largestBelow.height = std::max (largestBelow.height, height);
                pending.push_back (below[i]);
            }
            if (below != nullptr)
                XFree (below);
        }
    }
};

// 0: the plug-in's window is the size expected and nothing below it is larger; 1: it is not.
int checkWindows (const HostWindow& host, const SizeCase& c)
{
    std::vector<HostWindow::Size> children;
    HostWindow::Size largest;
    host.measure (children, largest);
    int faults = 0;
    if (children.empty())
    {
        std::cout << "    the plug-in made no window" << std::endl;
        ++faults;
    }
    for (const auto& child : children)
    {
        if ((int) child.width != c.expectWidth || (int) child.height != c.expectHeight)
        {
            std::cout << "    the plug-in's window is " << child.width << " x " << child.height << ", expected "
                      << c.expectWidth << " x " << c.expectHeight << std::endl;
            ++faults;
        }
    }
    const auto limitWidth = (unsigned int) (kMaxWidth * c.scale), limitHeight = (unsigned int) (kMaxHeight * c.scale);
    if (largest.width > limitWidth || largest.height > limitHeight)
    {
        std::cout << "    a window below the host's is " << largest.width << " x " << largest.height << std::endl;
        ++faults;
    }
    return faults == 0 ? 0 : 1;
}

//==============================================================================
// The VST3 host's frame and its run loop, to which JUCE's Linux editor hands its descriptors (the X
// connection and its message queue): this thread becomes the plug-in's message thread.
struct Vst3Frame final : public Steinberg::IPlugFrame, public Steinberg::Linux::IRunLoop
{
    struct Watch
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    std::vector<Watch> watches;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        if (iidEqual (iid, Steinberg::IPlugFrame::iid) || iidEqual (iid, Steinberg::FUnknown::iid))
        {
            *obj = static_cast<Steinberg::IPlugFrame*> (this);
            return Steinberg::kResultOk;
        }
        if (iidEqual (iid, Steinberg::Linux::IRunLoop::iid))
        {
            *obj = static_cast<Steinberg::Linux::IRunLoop*> (this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Lives on the stack, longer than the view.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // A host that doesn't resize its window for the plug-in: it only takes note.
    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView*, Steinberg::ViewRect*) override
    {
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, int fd) override
    {
        watches.push_back ({ handler, fd });
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override
    {
        watches.erase (std::remove_if (watches.begin(), watches.end(), [handler] (const Watch& w) { return w.handler == handler; }),
                       watches.end());
        return Steinberg::kResultOk;
    }
    // JUCE's editor asks for no timers of the host: its own come through its message queue.
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler*) override
    {
        return Steinberg::kNotImplemented;
    }

    // Serves the plug-in's descriptors for a while. A handler may register or unregister others
    // while it runs, so each is looked up again before it is called.
    void serve (std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
        {
            std::vector<pollfd> fds;
            for (const auto& w : watches)
                fds.push_back ({ w.fd, POLLIN, 0 });
            poll (fds.data(), fds.size(), 5);
            for (const auto& ready : fds)
            {
                if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const auto it = std::find_if (watches.begin(), watches.end(), [&] (const Watch& w) { return w.fd == ready.fd; });
                if (it != watches.end())
                    it->handler->onFDIsSet (ready.fd);
            }
        }
    }
};

using lumor::test::openBinaryIn;
using lumor::test::queryFrom;

int runVst3 (const juce::String& bundle, const SizeCase& c)
{
    HostWindow host;
    lumor::test::RawVst3 plugin (bundle);
    if (host.display == nullptr || ! plugin.ok())
        return 2;

    auto* view = plugin.controller->createView (Steinberg::Vst::ViewType::kEditor);
    if (view == nullptr)
        return 2;
    Vst3Frame frame;
    view->setFrame (&frame);
    if (view->attached (reinterpret_cast<void*> (host.window), Steinberg::kPlatformTypeX11EmbedWindowID) != Steinberg::kResultOk)
        return 2;
    if (c.scale != 1)
    {
        auto* scaling = queryFrom<Steinberg::IPlugViewContentScaleSupport> (view);
        if (scaling == nullptr || scaling->setContentScaleFactor ((float) c.scale) != Steinberg::kResultOk)
            return 2;
        scaling->release();
    }
    frame.serve (std::chrono::milliseconds (300));
    limitMemoryFromHere (kMemoryMargin);

    Steinberg::ViewRect asked { 0, 0, c.width, c.height };
    view->onSize (&asked);
    frame.serve (std::chrono::milliseconds (700));

    auto result = checkWindows (host, c);
    Steinberg::ViewRect reported {};
    view->getSize (&reported);
    if (reported.getWidth() != c.expectWidth || reported.getHeight() != c.expectHeight)
    {
        std::cout << "    getSize reports " << reported.getWidth() << " x " << reported.getHeight() << std::endl;
        result = 1;
    }

    view->removed();
    view->setFrame (nullptr);
    view->release();
    return result;
}

//==============================================================================
// What JUCE's LV2 plug-in and UI ask of a host: URIDs, block sizes, instance access, a parent
// window, and idle calls in place of a message loop.
struct Lv2Host
{
    std::vector<std::string> uris;
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                          auto& known = static_cast<Lv2Host*> (h)->uris;
                          const auto it = std::find (known.begin(), known.end(), uri);
                          if (it != known.end())
                              return (LV2_URID) (it - known.begin()) + 1;
                          known.push_back (uri);
                          return (LV2_URID) known.size();
                      } };
    LV2_URID_Unmap unmap { this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid) -> const char* {
                              const auto& known = static_cast<Lv2Host*> (h)->uris;
                              return urid >= 1 && urid <= known.size() ? known[urid - 1].c_str() : nullptr;
                          } };
    // The sizes the UI asks the host for; the host only takes note.
    LV2UI_Resize hostResize { this, [] (LV2UI_Feature_Handle, int, int) { return 0; } };
};

int runLv2 (const juce::String& bundle, const SizeCase& c)
{
    HostWindow host;
    const juce::File bundleFolder (bundle);
    auto* module = openBinaryIn (bundleFolder);
    if (host.display == nullptr || module == nullptr)
        return 2;
    auto pluginEntry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (module, "lv2_descriptor"));
    auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (module, "lv2ui_descriptor"));
    const auto* pluginDescriptor = pluginEntry != nullptr ? pluginEntry (0) : nullptr;
    const auto* uiDescriptor = uiEntry != nullptr ? uiEntry (0) : nullptr;
    if (pluginDescriptor == nullptr || uiDescriptor == nullptr)
        return 2;

    Lv2Host lv2;
    int32_t maxBlock = 512;
    float scale = (float) c.scale;
    const LV2_Options_Option pluginOptions[] {
        { LV2_OPTIONS_INSTANCE, 0, lv2.map.map (&lv2, LV2_BUF_SIZE__maxBlockLength), sizeof (maxBlock),
          lv2.map.map (&lv2, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &lv2.map }, unmapFeature { LV2_URID__unmap, &lv2.unmap },
        boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr }, optionsFeature { LV2_OPTIONS__options, (void*) pluginOptions };
    const LV2_Feature* pluginFeatures[] { &mapFeature, &unmapFeature, &boundedFeature, &optionsFeature, nullptr };
    const auto path = bundleFolder.getFullPathName() + "/";
    auto* plugin = pluginDescriptor->instantiate (pluginDescriptor, 48000.0, path.toRawUTF8(), pluginFeatures);
    if (plugin == nullptr)
        return 2;

    const LV2_Options_Option uiOptions[] {
        { LV2_OPTIONS_INSTANCE, 0, lv2.map.map (&lv2, LV2_UI__scaleFactor), sizeof (scale), lv2.map.map (&lv2, LV2_ATOM__Float), &scale },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, plugin },
        parentFeature { LV2_UI__parent, reinterpret_cast<void*> (host.window) },
        resizeFeature { LV2_UI__resize, &lv2.hostResize }, idleFeature { LV2_UI__idleInterface, nullptr },
        uiOptionsFeature { LV2_OPTIONS__options, (void*) uiOptions };
    const LV2_Feature* uiFeatures[] { &mapFeature, &unmapFeature, &instanceFeature, &parentFeature,
                                      &resizeFeature, &idleFeature, &uiOptionsFeature, nullptr };
    LV2UI_Widget widget = nullptr;
    auto* ui = uiDescriptor->instantiate (uiDescriptor, pluginDescriptor->URI, path.toRawUTF8(),
                                          [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}, nullptr,
                                          &widget, uiFeatures);
    const auto* idle = ui != nullptr ? static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface)) : nullptr;
    const auto* uiResize = ui != nullptr ? static_cast<const LV2UI_Resize*> (uiDescriptor->extension_data (LV2_UI__resize)) : nullptr;
    if (idle == nullptr || uiResize == nullptr)
        return 2;

    const auto serve = [&] (std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end)
        {
            idle->idle (ui);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    };
    serve (std::chrono::milliseconds (300));
    limitMemoryFromHere (kMemoryMargin);

    // The resize extension takes the UI's handle, as the host calls it for that UI.
    uiResize->ui_resize (ui, c.width, c.height);
    serve (std::chrono::milliseconds (700));
    const auto result = checkWindows (host, c);

    uiDescriptor->cleanup (ui);
    pluginDescriptor->cleanup (plugin);
    return result;
}

//==============================================================================
struct Case
{
    std::string title;
    bool isVst3;
    const SizeCase& size;
};

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const auto& c : sizeCases())
        cases.push_back ({ "VST3 onSize " + describe (c), true, c });
    for (const auto& c : sizeCases())
        cases.push_back ({ "LV2 ui:resize " + describe (c), false, c });
    return cases;
}

std::string meaningOfExit (int code)
{
    switch (code)
    {
        case 1: return "the plug-in's window is not the size it should be";
        case 2: return "could not run (plug-in or editor not loaded)";
        default: return "exited with " + std::to_string (code);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: lumor_host_size_test PATH.vst3 PATH.lv2" << std::endl;
        return 2;
    }
    const auto vst3 = juce::File (argv[1]).getFullPathName(), lv2 = juce::File (argv[2]).getFullPathName();
    const auto cases = allCases();

    if (argc == 5 && std::string (argv[3]) == "--case")
    {
        const auto& c = cases.at ((size_t) std::stoul (argv[4]));
        return c.isVst3 ? runVst3 (vst3, c.size) : runLv2 (lv2, c.size);
    }

    int failures = 0;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        std::string outcome;
        const auto failed = lumor::test::runCaseInChild ({ argv[0], vst3.toStdString(), lv2.toStdString(), "--case", std::to_string (i) }, 60, meaningOfExit, outcome);
        failures += failed;
        std::cout << (failed ? "  FAILED: " : "  ok: ") << cases[i].title << ": " << outcome << std::endl;
    }
    std::cout << ((int) cases.size() - failures) << " passed, " << failures << " failed" << std::endl;
    return failures == 0 ? 0 : 1;
}
