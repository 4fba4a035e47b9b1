#pragma once

// Opening an address from the page in the user's own browser. The address comes from the page and
// is hostile until checked; it never passes through a shell.

#include <juce_core/juce_core.h>

namespace vt
{
// True for an address on the maker's site that is safe to hand to another program:
// "https://" then the site's host (with or without "www.") in lower case, no user, no port,
// then a path of letters, digits and "-._~/", and at most one query of letters, digits and
// "-._~=&". Nothing else: no percent-escapes, no fragment, no other character or byte.
bool isMakerSiteUrl (const juce::String& url);

// The program and arguments that open a checked address in the user's browser.
juce::StringArray browserCommandFor (const juce::String& url);

// Starts argv[0] (looked up in PATH) with exactly these arguments, without a shell, and returns
// at once. The program is detached: it is not our child once this returns, so no zombie is left
// and nothing waits for it. Its standard streams go to /dev/null, it gets none of our other file
// descriptors, and it starts with default signal handling in a session of its own.
// Returns false when the program can't be found or started. Linux only; false elsewhere.
bool launchDetached (const juce::StringArray& argv);
} // namespace vt
