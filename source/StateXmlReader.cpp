#include "StateXmlReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace StateXmlReader
{
namespace
{
bool isSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

// The ASCII characters JUCE's reader takes in a tag or attribute name.
bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':' || c == '.';
}

int hexDigit (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8 (std::string& out, std::uint32_t c)
{
    if (c < 0x80)
    {
        out += (char) c;
    }
    else if (c < 0x800)
    {
        out += (char) (0xc0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xe0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3f));
        out += (char) (0x80 | ((c >> 6) & 0x3f));
        out += (char) (0x80 | (c & 0x3f));
    }
}

// Strict UTF-8: continuation bytes where they belong, no overlong forms, no surrogates, nothing
// past U+10FFFF. (JUCE's own check lets "\xe7=\"" through as one character, which its reader
// then takes in place of the quote.)
bool isStrictUtf8 (const unsigned char* p, const unsigned char* end) noexcept
{
    while (p < end)
    {
        const unsigned c = *p++;
        if (c < 0x80)
            continue;
        int extra;
        std::uint32_t code, minimum;
        if (c >= 0xc2 && c <= 0xdf)      { extra = 1; code = c & 0x1f; minimum = 0x80; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; code = c & 0x0f; minimum = 0x800; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; code = c & 0x07; minimum = 0x10000; }
        else return false;
        if (end - p < extra)
            return false;
        for (int i = 0; i < extra; ++i, ++p)
        {
            if ((*p & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (*p & 0x3fu);
        }
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }
    return true;
}

class Reader
{
public:
    Reader (const char* text, size_t length, const Limits& l)
        : p (text), end (text + (std::find (text, text + length, '\0') - text)), limits (l)
    {
    }

    std::unique_ptr<juce::XmlElement> readDocument()
    {
        if (! isStrictUtf8 (reinterpret_cast<const unsigned char*> (p), reinterpret_cast<const unsigned char*> (end)))
            return nullptr;
        if (! skipMisc() || p == end || *p != '<' || startsWith ("<!DOCTYPE"))
            return nullptr;

        std::unique_ptr<juce::XmlElement> root;
        // The open elements, innermost last; the root is owned by `root`, each other by its parent.
        std::vector<juce::XmlElement*> open;
        open.reserve ((size_t) limits.maxDepth);

        if (! readElement (root, open))
            return nullptr;

        while (! open.empty())
        {
            if (! skipMisc() || p == end)
                return nullptr;

            if (*p != '<')
            {
                if (! skipText())
                    return nullptr;
                continue;
            }

            if (startsWith ("</"))
            {
                // JUCE's reader skips whatever stands up to the next '>' here, whatever the name, so
                // that "</</</…<a>" closes the root at once. What this plug-in writes closes each
                // element by its own name; nothing else is taken.
                p += 2;
                const char* name;
                size_t nameLength;
                if (! readName (name, nameLength) || open.back()->getTagName() != juce::String (name, nameLength))
                    return nullptr;
                while (p < end && isSpace (*p))
                    ++p;
                if (p == end || *p++ != '>')
                    return nullptr;
                open.pop_back();
            }
            else if (startsWith ("<![CDATA["))
            {
                p += 9;
                if (! skipPast ("]]>"))
                    return nullptr;
            }
            else
            {
                std::unique_ptr<juce::XmlElement> child;
                auto* parent = open.back();
                if (! readElement (child, open))
                    return nullptr;
                parent->addChildElement (child.release());
            }
        }
        // Whatever follows the root element is ignored, as JUCE's reader does.
        return root;
    }

private:
    const char* p;
    const char* const end;
    const Limits& limits;
    int elements = 0, attributes = 0;
    std::string value, scratch;

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    // Moves past the next occurrence of `s`; false when there is none.
    bool skipPast (const char* s) noexcept
    {
        const auto n = std::strlen (s);
        const auto* found = std::search (p, end, s, s + n);
        if (found == end)
            return false;
        p = found + n;
        return true;
    }

    // White space, comments and processing instructions, wherever JUCE's reader skips them.
    bool skipMisc() noexcept
    {
        for (;;)
        {
            while (p < end && isSpace (*p))
                ++p;
            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                p += 2;
                if (! skipPast ("?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    bool readName (const char*& start, size_t& length) noexcept
    {
        start = p;
        while (p < end && isNameChar (*p))
            ++p;
        length = (size_t) (p - start);
        // A name that runs on into non-ASCII letters is one JUCE would read by the locale's rules.
        return length > 0 && (p == end || (unsigned char) *p < 0x80);
    }

    // One entity or character reference, at '&'.
    bool readEntity (std::string& out)
    {
        ++p;
        static constexpr std::pair<const char*, char> named[] = { { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }, { "lt;", '<' }, { "gt;", '>' } };
        for (const auto& [name, c] : named)
        {
            const auto n = std::strlen (name);
            // JUCE's reader takes these in any letter case.
            if ((size_t) (end - p) >= n
                && std::equal (name, name + n, p, [] (char a, char b) { return a == juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) b); }))
            {
                p += n;
                out += c;
                return true;
            }
        }

        if (p == end || *p != '#')
            return false;
        ++p;

        const bool hex = p < end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        const int maxDigits = hex ? 8 : 12;

        std::uint64_t code = 0;
        int digits = 0;
        for (; p < end && *p != ';'; ++p, ++digits)
        {
            const int d = hex ? hexDigit (*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
            if (d < 0 || digits >= maxDigits)
                return false;
            code = code * (hex ? 16u : 10u) + (std::uint64_t) d;
        }
        if (p == end || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        ++p;
        appendUtf8 (out, (std::uint32_t) code);
        return true;
    }

    // Character data between elements: checked, then dropped.
    bool skipText()
    {
        while (p < end && *p != '<')
        {
            if (*p == '&')
            {
                scratch.clear();
                if (! readEntity (scratch))
                    return false;
            }
            else
            {
                ++p;
            }
        }
        return p < end;
    }

    bool readQuoted (std::string& out)
    {
        const char quote = *p++;
        out.clear();
        while (p < end && *p != quote)
        {
            if (*p == '&')
            {
                if (! readEntity (out))
                    return false;
            }
            else
            {
                const auto* run = std::find_if (p, end, [quote] (char c) { return c == quote || c == '&'; });
                out.append (p, run);
                p = run;
            }
        }
        if (p == end)
            return false;
        ++p;
        return true;
    }

    // An element's start tag, at '<'. An element with content joins `open`.
    bool readElement (std::unique_ptr<juce::XmlElement>& element, std::vector<juce::XmlElement*>& open)
    {
        ++p;
        const char* name;
        size_t nameLength;
        if (! readName (name, nameLength) || ++elements > limits.maxElements || (int) open.size() >= limits.maxDepth)
            return false;

        element = std::make_unique<juce::XmlElement> (juce::String (name, nameLength));

        for (int count = 0;;)
        {
            if (! skipMisc() || p == end)
                return false;

            if (startsWith ("/>"))
            {
                p += 2;
                return true;
            }
            if (*p == '>')
            {
                ++p;
                open.push_back (element.get());
                return true;
            }

            const char* attributeName;
            size_t attributeNameLength;
            if (! readName (attributeName, attributeNameLength) || ++count > limits.maxAttributesPerElement
                || ++attributes > limits.maxAttributes)
                return false;

            if (! skipMisc() || p == end || *p++ != '=' || ! skipMisc() || p == end || (*p != '"' && *p != '\''))
                return false;
            if (! readQuoted (value))
                return false;

            const juce::String attribute (attributeName, attributeNameLength);
            // Value trees would decode such an attribute as base64 of a length it claims itself.
            if (attribute.startsWith ("base64:"))
                return false;
            if (! element->hasAttribute (attribute))
                element->setAttribute (juce::Identifier (attribute), juce::String::fromUTF8 (value.data(), (int) value.size()));
        }
    }
};
} // namespace

std::unique_ptr<juce::XmlElement> parse (const char* text, size_t length, const Limits& limits)
{
    if (text == nullptr)
        return nullptr;
    return Reader (text, length, limits).readDocument();
}
} // namespace StateXmlReader
