#include "ProbeWindow.h"

#include <X11/Xlib.h>

#include <atomic>

namespace probe
{
namespace
{
std::atomic<int> xErrors { 0 };

int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}
} // namespace

XErrorCount::XErrorCount()
{
    xErrors = 0;
    previous = reinterpret_cast<void*> (XSetErrorHandler (countXError));
}

XErrorCount::~XErrorCount()
{
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previous));
}

int XErrorCount::errors() const
{
    return xErrors.load();
}

struct TopLevelWindow::Impl
{
    Display* display = nullptr;
    Window window = 0;
};

TopLevelWindow::TopLevelWindow (int width, int height) : impl (std::make_unique<Impl>())
{
    impl->display = XOpenDisplay (nullptr);
    if (impl->display == nullptr)
        return;
    impl->window = XCreateSimpleWindow (impl->display, DefaultRootWindow (impl->display), 0, 0, (unsigned) width,
                                        (unsigned) height, 0, 0, 0);
    XStoreName (impl->display, impl->window, "lumor-clap-probe");
    XMapWindow (impl->display, impl->window);
    XSync (impl->display, False);
}

TopLevelWindow::~TopLevelWindow()
{
    if (impl->display == nullptr)
        return;
    XDestroyWindow (impl->display, impl->window);
    XCloseDisplay (impl->display);
}

bool TopLevelWindow::ok() const
{
    return impl->display != nullptr && impl->window != 0;
}

unsigned long TopLevelWindow::id() const
{
    return impl->window;
}

int TopLevelWindow::numChildren() const
{
    if (! ok())
        return 0;
    XSync (impl->display, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (impl->display, impl->window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree (children);
    return (int) count;
}
} // namespace probe
