// Xlib's declarations come with JUCE's window system, on whose connection the question is asked.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "X11ParentWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace lumor::clap
{
namespace
{
// Xlib has one error handler per process, so the one the host set stays in charge of every other
// connection, and of this one outside the question.
::Display* askedDisplay = nullptr;
bool windowMissing = false;
XErrorHandler hostHandler = nullptr;

int catchAnswer (::Display* display, XErrorEvent* error)
{
    if (display == askedDisplay)
    {
        windowMissing = true;
        return 0;
    }
    return hostHandler != nullptr ? hostHandler (display, error) : 0;
}
} // namespace

bool canHoldEditor (unsigned long windowId)
{
    if (windowId == 0)
        return false;
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // Errors from earlier requests are not this question's: they go to the host's handler first.
    x11->xSync (display, False);

    askedDisplay = display;
    windowMissing = false;
    hostHandler = x11->xSetErrorHandler (catchAnswer);
    // A round trip: its error, if any, has been handled when it returns.
    XWindowAttributes attributes {};
    const bool answered = x11->xGetWindowAttributes (display, (::Window) windowId, &attributes) != 0;
    x11->xSetErrorHandler (hostHandler);
    askedDisplay = nullptr;

    // An input-only window can't hold a window that is drawn.
    return answered && ! windowMissing && attributes.c_class == InputOutput;
}
} // namespace lumor::clap
