#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// Reads the XML document of a saved state into JUCE's element tree in one pass without recursion,
// with the depth and the counts of elements and attributes bounded inside that pass, so that no
// chunk a host hands over can exhaust the stack, the memory or the time of the host.
//
// For every document JUCE's writer produces it builds the same tree as juce::parseXML, without
// text elements (a parameter tree has no use for them). A repeated attribute keeps its first
// value. What a saved state never contains is refused rather than guessed at: text that is not
// strictly UTF-8, a document type
// declaration, unknown or malformed entities, character references to U+0000, surrogates or
// beyond U+10FFFF, names outside ASCII, attributes whose names ask JUCE's value trees to decode
// base64, closing tags that don't name the element they close, and markup that is cut short.
namespace StateXmlReader
{
struct Limits
{
    int maxDepth = 32;
    int maxElements = 4096;
    int maxAttributesPerElement = 256;
    int maxAttributes = 16384;
};

// `text` is UTF-8 and need not be terminated; a zero byte inside it ends the document.
// Returns nullptr when the document is refused.
std::unique_ptr<juce::XmlElement> parse (const char* text, size_t length, const Limits& limits = {});
} // namespace StateXmlReader
