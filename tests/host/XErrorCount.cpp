/*
 * Tallies X errors in file-wide atomics, since Xlib's handler is a plain function with no user
 * pointer. All XErrorCount objects therefore share one count, and constructing another resets it.
 */
#include "XErrorCount.h"

#include <X11/Xlib.h>

#include <atomic>

namespace
{
std::atomic<int> xErrors { 0 };
std::atomic<int> firstErrorCode { 0 }, firstRequestCode { 0 };

int countXError (Display*, XErrorEvent* error)
{
    // The test sees the value before the increment, so just the error that takes the count from 0
    // to 1 stores its codes.
    if (xErrors++ == 0)
    {
        firstErrorCode = error->error_code;
        firstRequestCode = error->request_code;
    }
    return 0;
}

const char* nameOfError (int code)
{
    switch (code)
    {
        case BadWindow: return "BadWindow";
        case BadAtom: return "BadAtom";
        case BadMatch: return "BadMatch";
        case BadValue: return "BadValue";
        case BadDrawable: return "BadDrawable";
        default: return "another";
    }
}
} // namespace

XErrorCount::XErrorCount()
{
    xErrors = 0;
    previous = reinterpret_cast<void*> (XSetErrorHandler (countXError));
}

XErrorCount::~XErrorCount()
{
    // Objects must go in reverse order of construction, or this puts back a handler that should be
    // gone.
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previous));
}

int XErrorCount::errors() const
{
    return xErrors.load();
}

std::string XErrorCount::describe() const
{
    const int count = xErrors.load();
    if (count == 0)
        return "0";
    return std::to_string (count) + ", the first error " + std::to_string (firstErrorCode.load()) + " ("
           + nameOfError (firstErrorCode.load()) + ") from request " + std::to_string (firstRequestCode.load());
}
