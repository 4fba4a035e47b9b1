// The text a host hands over for a parameter value, byte for byte: what is refused and what is
// read. Under AddressSanitizer (make test-sanitizers) a read past the text fails here too.
#include "HostText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct TextCase
{
    const char* name;
    std::string bytes; // the terminator is added when the case is run
    bool accepted;
};

std::vector<TextCase> textCases()
{
    return {
        { "plain number", "50", true },
        { "number with unit", "-12.5 dB", true },
        { "empty", "", true },
        { "valid two-byte letters", "\xc3\xa0 50", true },
        { "valid four-byte letter", "\xf0\x9f\x8e\x9b 1", true },
        { "lead byte then a letter", "\xc0" "A", false },
        { "lead byte then a long tail", "\xc0" + std::string (3000, 'A'), false },
        { "lead byte at the end", "50\xe2\x82", false },
        { "lone continuation byte", "\x80" "50", false },
        { "overlong slash", "\xc0\xaf", false },
        { "overlong three-byte zero", "\xe0\x80\x80", false },
        { "surrogate half", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "Latin-1 a grave", "\xe0 50", false },
        { "0xFF byte", "\xff", false },
        { "longest accepted", std::string (lumor::kMaxHostTextBytes - 1, '1'), true },
        { "one byte too long", std::string (lumor::kMaxHostTextBytes, '1'), false },
    };
}

TEST (HostText, RefusesWhatIsNotStrictUtf8WithinTheLimit)
{
    for (const auto& c : textCases())
    {
        // A heap copy of exactly the text and its terminator, so a read past it is caught.
        std::vector<char> heapText (c.bytes.begin(), c.bytes.end());
        heapText.push_back (0);
        const auto text = lumor::textFromHost (heapText.data());
        EXPECT_EQ (text.has_value(), c.accepted) << c.name;
        if (text.has_value())
            EXPECT_EQ (text->toStdString(), c.bytes) << c.name;
    }
    EXPECT_FALSE (lumor::textFromHost (nullptr).has_value());
}

TEST (HostText, StopsAtTheLimitWithoutATerminator)
{
    std::vector<char> unterminated (16, 'A');
    EXPECT_FALSE (lumor::textFromHost (unterminated.data(), unterminated.size()).has_value());
    unterminated.back() = 0;
    EXPECT_TRUE (lumor::textFromHost (unterminated.data(), unterminated.size()).has_value());
}
} // namespace
