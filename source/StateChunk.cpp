#include "StateChunk.h"

#include "OndevalEngine.h"
#include "Parameters.h"
#include "StateXmlReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
const juce::Identifier kMidiMappingsTag { "MidiMappings" };
const juce::Identifier kRootTag { "OndevalMiniParameters" };

// Leading spaces, an optional sign, then digits up to the first non-digit; 0 when there are none.
// Saturates instead of overflowing, so absurd numbers stay harmless.
int parseLeadingInt (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    std::int64_t value = 0;
    while (p.isDigit())
    {
        value = std::min<std::int64_t> (value * 10 + (p.getAndAdvance() - '0'), (std::int64_t) 1 << 32);
    }
    value = negative ? -value : value;
    return (int) std::clamp<std::int64_t> (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

int intAttribute (const juce::XmlElement& e, const juce::String& name)
{
    return parseLeadingInt (e.getStringAttribute (name));
}

std::unique_ptr<juce::XmlElement> parseChunk (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 kMagic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > StateChunk::kMaxChunkBytes || juce::ByteOrder::littleEndianInt (data) != kMagic)
        return {};

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (storedLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto available = std::min (storedLength, sizeInBytes - 8);
    const auto length = (int) (std::find (text, text + available, '\0') - text);

    // The reader refuses text that is not UTF-8 itself.
    return StateXmlReader::parse (text, (size_t) length);
}
} // namespace

namespace StateChunk
{
void encode (const SavedState& state, juce::MemoryBlock& destData)
{
    auto xml = state.parameters.createXml();
    if (xml == nullptr)
        return;

    // Each value as its parameter holds it (in range, on its step grid), not as last written into
    // the tree: a chunk that is restored and saved again then gives the same bytes.
    for (auto* child : xml->getChildIterator())
        if (const int index = ondeval::params::indexFromId (child->getStringAttribute ("id")); index >= 0)
            if (const auto value = state.values[(size_t) index])
                child->setAttribute ("value", *value);

    xml->setAttribute ("autoGainEnabled", state.autoGainEnabled ? 1 : 0);
    xml->setAttribute ("editorWidth", state.editorWidth);
    xml->setAttribute ("editorHeight", state.editorHeight);
    // Written only when chosen: a project that never turned oversampling on saves the same bytes
    // as before there was a choice.
    xml->removeAttribute ("oversampling");
    xml->removeAttribute ("renderOversampling");
    if (state.oversampling != 1)
        xml->setAttribute ("oversampling", state.oversampling);
    if (state.renderOversampling != 0)
        xml->setAttribute ("renderOversampling", state.renderOversampling);

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase (kMidiMappingsTag.toString()))
            xml->removeChildElement (child, true);
        child = next;
    }

    auto* mappings = xml->createNewChildElement (kMidiMappingsTag.toString());
    for (const auto& [cc, id] : state.controllerMappings)
    {
        auto* map = mappings->createNewChildElement ("Map");
        map->setAttribute ("cc", cc);
        map->setAttribute ("param", id);
    }

    destData.reset();
    juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

std::optional<SavedState> decode (const void* data, int sizeInBytes)
{
    auto xml = parseChunk (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kRootTag.toString()))
        return std::nullopt;

    // Keep the tree's own type whatever the chunk's letter case, so saving writes it as always.
    xml->setTagName (kRootTag.toString());

    SavedState state;
    state.autoGainEnabled = intAttribute (*xml, "autoGainEnabled") != 0;
    state.editorWidth = intAttribute (*xml, "editorWidth");
    state.editorHeight = intAttribute (*xml, "editorHeight");
    // Absent (a state from before there was a choice) or not a factor: off, and as while playing.
    if (const int factor = intAttribute (*xml, "oversampling"); isOversamplingFactor (factor))
        state.oversampling = factor;
    if (const int factor = intAttribute (*xml, "renderOversampling"); isOversamplingFactor (factor))
        state.renderOversampling = factor;

    juce::XmlElement* mappings = nullptr;
    for (auto* child : xml->getChildIterator())
        if (child->getTagName().equalsIgnoreCase (kMidiMappingsTag.toString()))
        {
            mappings = child;
            break;
        }

    if (mappings != nullptr)
    {
        // A later entry for the same controller wins, as it did when entries were applied in turn.
        std::array<int, 128> parameterOf {};
        parameterOf.fill (-1);
        for (auto* map : mappings->getChildIterator())
        {
            if (! map->getTagName().equalsIgnoreCase ("Map") || ! map->hasAttribute ("cc"))
                continue;
            const int cc = intAttribute (*map, "cc");
            const int index = ondeval::params::indexFromId (map->getStringAttribute ("param"));
            if (cc < 0 || cc > 127 || index < 0)
                continue;
            parameterOf[(size_t) cc] = index;
        }
        for (int cc = 0; cc < 128; ++cc)
            if (parameterOf[(size_t) cc] >= 0)
                state.controllerMappings.emplace_back (cc, ondeval::params::kOrderedIds[(size_t) parameterOf[(size_t) cc]]);
    }

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase (kMidiMappingsTag.toString()))
            xml->removeChildElement (child, true);
        child = next;
    }

    // The lookups below use the tree as the parameter tree will see it (with repeated attributes,
    // the XML element and the tree can disagree about an id).
    auto tree = juce::ValueTree::fromXml (*xml);

    // A stored value that is not a finite number, as the parameter tree would read it, counts as
    // missing.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        if (ondeval::params::indexFromId (child.getProperty ("id").toString()) >= 0
            && ! std::isfinite ((float) child.getProperty ("value")))
            tree.removeChild (i, nullptr);
    }

    const auto ensureChild = [&tree] (const char* id, double value) {
        if (tree.getChildWithProperty ("id", id).isValid())
            return;
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        tree.appendChild (child, nullptr);
    };

    // Chunks from before the stage order existed restore the first order.
    ensureChild ("char_order", 0.0);

    // Any other parameter the chunk leaves out returns to its default rather than keeping
    // whatever value it had before.
    for (const auto& spec : ondeval::params::kParameterTable)
        ensureChild (spec.id, (double) spec.defaultValue);

    state.parameters = tree;

    // Saving adds to what was read (the root's attributes, a PARAM for each parameter left
    // out, the mappings), which can take a chunk near the reader's limits past them. What is
    // restored must save as a chunk that restores again.
    juce::MemoryBlock saved;
    encode (state, saved);
    if (saved.getSize() < 9 || StateXmlReader::parse (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9) == nullptr)
        return std::nullopt;

    return state;
}
} // namespace StateChunk
