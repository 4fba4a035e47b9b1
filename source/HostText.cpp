#include "HostText.h"

#include <cstring>

namespace lumor
{
namespace
{
// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequences.
bool isStrictUtf8 (const unsigned char* bytes, size_t length)
{
    for (size_t i = 0; i < length;)
    {
        const unsigned char lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the first continuation byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (length - i <= extra || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}
} // namespace

std::optional<juce::String> textFromHost (const char* text, size_t maxBytes)
{
    if (text == nullptr)
        return std::nullopt;
    // Only as far as maxBytes: a host's text without its terminator is refused, not read on.
    const auto length = strnlen (text, maxBytes);
    if (length == maxBytes)
        return std::nullopt;
    if (! isStrictUtf8 (reinterpret_cast<const unsigned char*> (text), length))
        return std::nullopt;
    return juce::String::fromUTF8 (text, (int) length);
}
} // namespace lumor
