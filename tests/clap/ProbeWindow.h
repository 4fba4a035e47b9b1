// The probe's own X11 top-level window that a plug-in's editor is embedded in. Xlib stays in
// ProbeWindow.cpp: its macros clash with JUCE's names.
#pragma once

#include <memory>

namespace probe
{
class TopLevelWindow
{
public:
    // Opens a connection to $DISPLAY and maps a window of the given size; ok() is false without a display.
    TopLevelWindow (int width, int height);
    ~TopLevelWindow();

    bool ok() const;
    unsigned long id() const;
    // Windows embedded in this one, as the X server sees them now.
    int numChildren() const;

    // Another window on this connection, beside this one rather than in it, and unmapped: drawn,
    // or input-only (which can hold no drawn window). 0 without a display.
    unsigned long createSideWindow (bool inputOnly) const;
    void destroySideWindow (unsigned long id) const;
    // Asks about a window that is gone: one X error for this process's handler.
    void raiseXError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace probe
