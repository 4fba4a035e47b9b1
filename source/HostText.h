#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace lumor
{
// The longest text a host may hand over for a parameter value. Nothing longer makes sense.
inline constexpr size_t kMaxHostTextBytes = 1024;

// A host's NUL-terminated text as a juce::String, or nothing when it is not valid UTF-8 within
// maxBytes. The bytes are untrusted: JUCE's own conversion counts and copies invalid UTF-8
// differently, and writes past its allocation when they disagree.
std::optional<juce::String> textFromHost (const char* text, size_t maxBytes = kMaxHostTextBytes);
} // namespace lumor
