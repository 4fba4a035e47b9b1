/*
 * Holds one private X connection and one top-level window, and turns questions about that window
 * into Xlib calls. The constructor opens both, and the other methods work on that same display
 * pointer, with ok() guarding most of them. Requests are followed by XSync, so the server has
 * handled them before the caller goes on.
 */
#include "ProbeWindow.h"

#include <X11/Xlib.h>

namespace probe
{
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
    // Xlib buffers requests; without this round trip another connection could be handed the id
    // before the server knows the window.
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
    // The child list is allocated by Xlib and is null when there are no children; only the count
    // is kept.
    if (children != nullptr)
        XFree (children);
    return (int) count;
}

unsigned long TopLevelWindow::createSideWindow (bool inputOnly) const
{
    if (! ok())
        return 0;
    // The visual is the parent's (CopyFromParent).
    XSetWindowAttributes attributes {};
    // The parent is the root window, so numChildren() does not count this one. An InputOnly window
    // must have depth 0, or the server answers BadMatch. The value mask is 0, so the attributes
    // are ignored.
    const auto side = XCreateWindow (impl->display, DefaultRootWindow (impl->display), 0, 0, 100, 100, 0,
                                     inputOnly ? 0 : CopyFromParent, inputOnly ? InputOnly : InputOutput,
                                     nullptr, 0, &attributes);
    XSync (impl->display, False);
    return side;
}

void TopLevelWindow::destroySideWindow (unsigned long id) const
{
    if (! ok() || id == 0)
        return;
    XDestroyWindow (impl->display, id);
    XSync (impl->display, False);
}

void TopLevelWindow::raiseXError() const
{
    const auto gone = createSideWindow (false);
    destroySideWindow (gone);
    XWindowAttributes attributes;
    // This call waits for a reply, so the error handler has run by the time it returns.
    XGetWindowAttributes (impl->display, gone, &attributes);
}
} // namespace probe
