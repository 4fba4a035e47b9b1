#pragma once

namespace lumor::clap
{
// Whether an X11 window the host names exists and can hold the editor's window, asked on JUCE's
// own connection. The host's error handler never hears of a window that isn't there. Main
// thread only (JUCE's message thread).
bool canHoldEditor (unsigned long windowId);
} // namespace lumor::clap
