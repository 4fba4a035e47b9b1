#pragma once

// What the editor needs to know and do about its web view and its window on Linux.
// On other systems these do nothing or report true.

namespace vt
{
// Loads the web view's libraries (WebKitGTK, JavaScriptCore, libsoup, GTK, GLib) once, for the
// life of the process: they are opened with RTLD_NODELETE and never closed. WebKit and
// JavaScriptCore start threads of their own as soon as they are loaded; if the plug-in is
// unloaded and takes them along, the host crashes. Call this on the message thread before
// creating a juce::WebBrowserComponent. Safe to call any number of times.
void pinWebViewLibraries();

// True when a web view can be shown here: there is an X display that can be opened, and the
// WebKitGTK runtime library (libwebkit2gtk-4.1.so.0, or the older 4.0 one) loads. When true the
// libraries have been pinned as by pinWebViewLibraries(); when false the editor should draw its
// plain JUCE fallback instead.
bool webViewCanStart();

// Gives the X input focus to the top-level window that holds nativeWindow (the host's window,
// or the plug-in window the host made), so that the host's shortcuts work again.
void focusTopLevelWindow (void* nativeWindow);

// Whether a native window can be seen. On X11: it and every window above it are mapped, so a
// window that the host hid without telling the plug-in counts as hidden. Keeps its own display
// connection, opened on first use. Elsewhere, and when X can't be asked, true.
class WindowVisibility
{
public:
    WindowVisibility() = default;
    ~WindowVisibility();
    WindowVisibility (const WindowVisibility&) = delete;
    WindowVisibility& operator= (const WindowVisibility&) = delete;

    bool canBeSeen (void* nativeWindow);

private:
    void* display = nullptr;
    bool triedToOpen = false;
};
} // namespace vt
