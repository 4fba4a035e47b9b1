// The X input focus, read and set by the tests on a connection of their own. Kept apart from the
// test sources: Xlib's macros (None, Bool, Status…) clash with JUCE's names.
#include <X11/Xlib.h>

unsigned long lumorTestInputFocus()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus (display, &focus, &revertTo);
    XCloseDisplay (display);
    return focus;
}

void lumorTestSetInputFocus (unsigned long window)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    XSetInputFocus (display, (Window) window, RevertToParent, CurrentTime);
    XSync (display, False);
    XCloseDisplay (display);
}
