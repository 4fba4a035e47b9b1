#include "WebViewSupport.h"

#if defined(__linux__)

#include <dlfcn.h>
#include <cstdint>
#include <cstdlib>
#include <mutex>

// Types only: libX11 itself is looked up at run time.
#include <X11/Xlib.h>

namespace vt
{
namespace
{
    // The sonames that the runtime packages ship (the bare .so names exist only with -dev packages).
    // The order of each set is the order JUCE opens them in; the second set is the older WebKit API.
    constexpr const char* webKit41[] { "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0" };
    constexpr const char* webKit40[] { "libwebkit2gtk-4.0.so.37", "libjavascriptcoregtk-4.0.so.18", "libsoup-2.4.so.1" };

    // GTK registers GObject types and GLib keeps threads and sources; none of them survives
    // being unloaded while the process goes on.
    constexpr const char* toolkit[] { "libgtk-3.so.0", "libgdk-3.so.0", "libgio-2.0.so.0",
                                      "libgobject-2.0.so.0", "libglib-2.0.so.0" };

    // Opened for good: the handle is dropped on purpose, never passed to dlclose.
    bool pin (const char* name)
    {
        return dlopen (name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr;
    }

    template <size_t n>
    bool pinAll (const char* const (&names)[n])
    {
        for (auto* name : names)
            if (! pin (name))
                return false;

        return true;
    }

    bool pinOnce()
    {
        static std::once_flag once;
        static bool webKitPinned = false;

        std::call_once (once, []
        {
            pinAll (toolkit);
            webKitPinned = pinAll (webKit41) || pinAll (webKit40);
        });

        return webKitPinned;
    }

    // libX11 is loaded rather than linked, as JUCE itself does, so that the plug-in does not
    // depend on it at load time. Kept loaded: JUCE's own X11 code holds it anyway.
    bool canOpenXDisplay()
    {
        const char* name = std::getenv ("DISPLAY");

        if (name == nullptr || *name == '\0')
            return false;

        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

        if (x11 == nullptr)
            return false;

        using OpenDisplay  = void* (*) (const char*);
        using CloseDisplay = int (*) (void*);
        auto openDisplay  = reinterpret_cast<OpenDisplay>  (dlsym (x11, "XOpenDisplay"));
        auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));

        if (openDisplay == nullptr || closeDisplay == nullptr)
            return false;

        auto* display = openDisplay (name);

        if (display == nullptr)
            return false;

        closeDisplay (display);
        return true;
    }
}

void pinWebViewLibraries()
{
    pinOnce();
}

namespace
{
    struct XlibForVisibility
    {
        using OpenDisplay  = Display* (*) (const char*);
        using CloseDisplay = int (*) (Display*);
        using GetWindowAttributes = Status (*) (Display*, Window, XWindowAttributes*);

        void* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        OpenDisplay openDisplay = lib ? reinterpret_cast<OpenDisplay> (dlsym (lib, "XOpenDisplay")) : nullptr;
        CloseDisplay closeDisplay = lib ? reinterpret_cast<CloseDisplay> (dlsym (lib, "XCloseDisplay")) : nullptr;
        GetWindowAttributes getWindowAttributes =
            lib ? reinterpret_cast<GetWindowAttributes> (dlsym (lib, "XGetWindowAttributes")) : nullptr;

        bool ok() const { return openDisplay && closeDisplay && getWindowAttributes; }
    };

    const XlibForVisibility& xlibForVisibility()
    {
        static const XlibForVisibility x;
        return x;
    }
}

WindowVisibility::~WindowVisibility()
{
    if (display != nullptr)
        xlibForVisibility().closeDisplay (static_cast<Display*> (display));
}

bool WindowVisibility::canBeSeen (void* nativeWindow)
{
    const auto& x = xlibForVisibility();

    if (! triedToOpen)
    {
        triedToOpen = true;
        if (x.ok())
            display = x.openDisplay (nullptr);
    }

    if (display == nullptr || nativeWindow == nullptr)
        return true;

    XWindowAttributes attributes {};
    if (x.getWindowAttributes (static_cast<Display*> (display), (Window) reinterpret_cast<std::uintptr_t> (nativeWindow), &attributes) == 0)
        return true;

    return attributes.map_state == IsViewable;
}

bool webViewCanStart()
{
    // The display first: without one, WebKit is not worth loading into the host at all.
    return canOpenXDisplay() && pinOnce();
}

} // namespace vt

#else

namespace vt
{
    void pinWebViewLibraries() {}
    bool webViewCanStart() { return true; }
    WindowVisibility::~WindowVisibility() = default;
    bool WindowVisibility::canBeSeen (void*) { return true; }
}

#endif
