// Counts the X errors that any connection in this process gets, as a host's own error handler
// would see them. Xlib has one handler per process, so the plug-in's connection is counted too.
// Xlib stays in XErrorCount.cpp: its macros clash with JUCE's names.
#pragma once

#include <string>

class XErrorCount
{
public:
    // Installs the counting handler in place of whatever was there (Xlib's default one ends the
    // process on the first error, as a host with that handler would die) and starts from zero.
    XErrorCount();
    ~XErrorCount();
    XErrorCount (const XErrorCount&) = delete;
    XErrorCount& operator= (const XErrorCount&) = delete;

    int errors() const;
    // The count, and what the first error was: "0", or "3, the first error 5 (BadAtom) from request 18".
    std::string describe() const;

private:
    void* previous = nullptr;
};
