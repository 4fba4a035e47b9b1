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

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Counts the X errors any connection in this process gets while it lives, instead of letting
// Xlib's default handler end the process, as a real host would. Every error is one that a host
// with that default handler dies of.
class XErrorCount
{
public:
    XErrorCount();
    ~XErrorCount();
    int errors() const;

private:
    void* previous = nullptr;
};
} // namespace probe
