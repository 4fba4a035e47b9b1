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
constexpr const char* toolkit[] { "libgtk-3.so.0", "libgdk-3.so.0", "libgio-2.0.so.0", "libgobject-2.0.so.0", "libglib-2.0.so.0" };

// Opened for good: the handle is dropped on purpose, never passed to dlclose.
void* pin (const char* name)
{
    return dlopen (name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

template <size_t n>
bool pinAll (const char* const (&names)[n])
{
    for (auto* name : names)
        if (pin (name) == nullptr)
            return false;
    return true;
}

bool pinOnce()
{
    static std::once_flag once;
    static bool webKitPinned = false;
    std::call_once (once, [] {
        pinAll (toolkit);
        webKitPinned = pinAll (webKit41) || pinAll (webKit40);
    });
    return webKitPinned;
}

// libX11 is loaded rather than linked, as JUCE itself does, so that the plug-in does not depend on
// it at load time; kept loaded, as JUCE's own X11 code holds it anyway. The functions the editor
// uses, looked up once.
struct Xlib
{
    template <class Function>
    Function find (const char* name) const
    {
        return lib != nullptr ? reinterpret_cast<Function> (dlsym (lib, name)) : nullptr;
    }

    void* lib = pin ("libX11.so.6");
    decltype (&XOpenDisplay) openDisplay = find<decltype (&XOpenDisplay)> ("XOpenDisplay");
    decltype (&XCloseDisplay) closeDisplay = find<decltype (&XCloseDisplay)> ("XCloseDisplay");
    decltype (&XGetWindowAttributes) getWindowAttributes = find<decltype (&XGetWindowAttributes)> ("XGetWindowAttributes");
    decltype (&XQueryTree) queryTree = find<decltype (&XQueryTree)> ("XQueryTree");
    decltype (&XSetInputFocus) setInputFocus = find<decltype (&XSetInputFocus)> ("XSetInputFocus");
    decltype (&XFree) freeMemory = find<decltype (&XFree)> ("XFree");
    decltype (&XFlush) flush = find<decltype (&XFlush)> ("XFlush");

    bool ok() const
    {
        return openDisplay && closeDisplay && getWindowAttributes && queryTree && setInputFocus && freeMemory && flush;
    }
};

const Xlib& xlib()
{
    static const Xlib x;
    return x;
}

bool canOpenXDisplay()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0' || ! xlib().ok())
        return false;

    auto* display = xlib().openDisplay (name);
    if (display == nullptr)
        return false;
    xlib().closeDisplay (display);
    return true;
}
} // namespace

void pinWebViewLibraries()
{
    pinOnce();
}

bool webViewCanStart()
{
    // The display first: without one, WebKit is not worth loading into the host at all.
    return canOpenXDisplay() && pinOnce();
}

WindowVisibility::~WindowVisibility()
{
    if (display != nullptr)
        xlib().closeDisplay (static_cast<Display*> (display));
}

bool WindowVisibility::canBeSeen (void* nativeWindow)
{
    const auto& x = xlib();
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

void focusTopLevelWindow (void* nativeWindow)
{
    const auto& x = xlib();
    if (! x.ok() || nativeWindow == nullptr)
        return;

    auto* display = x.openDisplay (nullptr);
    if (display == nullptr)
        return;

    auto window = (Window) reinterpret_cast<std::uintptr_t> (nativeWindow);
    for (;;)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x.queryTree (display, window, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            x.freeMemory (children);
        if (parent == 0 || parent == root)
            break;
        window = parent;
    }

    x.setInputFocus (display, window, RevertToParent, CurrentTime);
    x.flush (display);
    x.closeDisplay (display);
}
} // namespace vt

#else

namespace vt
{
void pinWebViewLibraries() {}
bool webViewCanStart() { return true; }
WindowVisibility::~WindowVisibility() = default;
bool WindowVisibility::canBeSeen (void*) { return true; }
void focusTopLevelWindow (void*) {}
} // namespace vt

#endif
