// Hosts hand back whatever they stored, and files get damaged: no chunk may crash or hang the
// plug-in, a rejected one must change nothing, and an accepted one must leave every parameter
// inside its range.
#include "StateChunk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

namespace
{
using lumor::test::save;

juce::MemoryBlock envelope (const void* text, size_t size, juce::int64 lengthField)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) lengthField);
    out.write (text, size);
    out.writeByte (0);
    return block;
}

juce::String randomXml (juce::Random& r)
{
    static const char* const tags[] = { "OndevalMiniParameters", "ondevalminiparameters", "PARAM", "MidiMappings", "Map", "x" };
    static const char* const attributes[] = { "id", "value", "cc", "param", "autoGainEnabled", "editorWidth", "editorHeight" };
    static const char* const values[] = { "drive", "char_order", "lumor", "1e308", "-1e308", "nan", "inf", "-5", "999999999999",
                                          "2147483647", "-2147483648", "", "0x10", "\xc3\x28", "gate", "0.5", "  7", "true",
                                          "-inf", "NaN", "1e39", "input_gain" };
    constexpr int numValues = (int) std::size (values);

    juce::String s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OndevalMiniParameters";
    for (int i = r.nextInt (4); --i >= 0;)
        s << " " << attributes[r.nextInt (7)] << "=\"" << values[r.nextInt (numValues)] << "\"";
    s << ">";
    juce::StringArray open;
    for (int i = r.nextInt (40); --i >= 0;)
    {
        const int what = r.nextInt (10);
        if (what == 0) // a parameter entry as the tree writes it, with any value text
        {
            s << "<PARAM id=\"" << values[r.nextInt (numValues)] << "\" value=\"" << values[r.nextInt (numValues)] << "\"/>";
        }
        else if (what < 5)
        {
            s << "<" << tags[r.nextInt (6)];
            for (int a = r.nextInt (3); --a >= 0;)
                s << " " << attributes[r.nextInt (7)] << "=\"" << values[r.nextInt (numValues)] << "\"";
            s << "/>";
        }
        else if (what < 8)
        {
            open.add (tags[r.nextInt (6)]);
            s << "<" << open[open.size() - 1] << ">";
        }
        else if (! open.isEmpty())
        {
            s << "</" << open[open.size() - 1] << ">";
            open.remove (open.size() - 1);
        }
    }
    if (r.nextBool())
        for (int i = open.size(); --i >= 0;)
            s << "</" << open[i] << ">";
    s << "</OndevalMiniParameters>";
    return s;
}

void expectParametersInRange (OndevalMiniProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        const float v = param->getValue();
        ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << param->getName (50) << " at " << v;
    }
    // The values the audio thread reads, too: NaN passes range checks built on comparisons.
    for (const char* id : ondeval::params::kOrderedIds)
        ASSERT_TRUE (std::isfinite (p.apvts.getRawParameterValue (id)->load())) << id;
}

// One damaged or random chunk; the kind of damage cycles with the round.
juce::MemoryBlock makeChunk (int round, juce::Random& random, const juce::MemoryBlock& good)
{
    juce::MemoryBlock chunk;
    switch (round % 8)
    {
        case 0: // flipped bytes
            chunk = good;
            for (int i = 1 + random.nextInt (6); --i >= 0;)
                static_cast<juce::uint8*> (chunk.getData())[random.nextInt ((int) chunk.getSize())] ^= (juce::uint8) (1 + random.nextInt (255));
            break;
        case 1: // truncated
            chunk = good;
            chunk.setSize ((size_t) random.nextInt ((int) good.getSize()));
            break;
        case 2: // length field 0, negative, huge or past the end
        {
            static const juce::int64 lengths[] = { 0, -1, -2147483647, 2147483647, 0x7fff0000, 5, 100000 };
            const auto text = juce::String (static_cast<const char*> (good.getData()) + 8);
            chunk = envelope (text.toRawUTF8(), text.getNumBytesAsUTF8(), lengths[random.nextInt (7)]);
            break;
        }
        case 3: // random bytes, sometimes behind the right magic
        {
            chunk.setSize ((size_t) random.nextInt (600));
            random.fillBitsRandomly (chunk.getData(), chunk.getSize());
            if (chunk.getSize() >= 8 && random.nextBool())
                static_cast<juce::uint32*> (chunk.getData())[0] = 0x21324356;
            break;
        }
        case 4: // invalid UTF-8 inside the text
        {
            auto text = juce::MemoryBlock (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);
            for (int i = 1 + random.nextInt (4); --i >= 0;)
                static_cast<juce::uint8*> (text.getData())[random.nextInt ((int) text.getSize())] = (juce::uint8) (0x80 + random.nextInt (0x80));
            chunk = envelope (text.getData(), text.getSize(), (juce::int64) text.getSize());
            break;
        }
        case 5: // deeply nested or unbalanced
        {
            const int depth = random.nextBool() ? 100 + random.nextInt (200000) : random.nextInt (40);
            auto text = "<OndevalMiniParameters>" + juce::String::repeatedString ("<a>", depth);
            if (random.nextBool())
                text << juce::String::repeatedString ("</a>", depth) << "</OndevalMiniParameters>";
            chunk = envelope (text.toRawUTF8(), text.getNumBytesAsUTF8(), (juce::int64) text.getNumBytesAsUTF8());
            break;
        }
        default: // well-formed documents with absurd content
        {
            const auto text = randomXml (random);
            chunk = envelope (text.toRawUTF8(), text.getNumBytesAsUTF8(), (juce::int64) text.getNumBytesAsUTF8());
            break;
        }
    }
    return chunk;
}

// What the codec promises for a chunk it accepts: every parameter present with a finite value,
// valid controller mappings in ascending order, and bytes that stay the same once written.
void expectSoundDecodedState (const SavedState& state, int round)
{
    for (const char* id : ondeval::params::kOrderedIds)
    {
        const auto child = state.parameters.getChildWithProperty ("id", id);
        ASSERT_TRUE (child.isValid()) << "round " << round << ": " << id << " missing";
        ASSERT_TRUE (std::isfinite ((float) child.getProperty ("value"))) << "round " << round << ": " << id;
    }
    int previous = -1;
    for (const auto& [cc, id] : state.controllerMappings)
    {
        ASSERT_TRUE (cc > previous && cc <= 127 && ondeval::params::indexFromId (id) >= 0) << "round " << round;
        previous = cc;
    }

    juce::MemoryBlock once, twice;
    StateChunk::encode (state, once);
    const auto again = StateChunk::decode (once.getData(), (int) once.getSize());
    ASSERT_TRUE (again.has_value()) << "round " << round;
    StateChunk::encode (*again, twice);
    ASSERT_EQ (once, twice) << "round " << round;
}
} // namespace

// The codec takes every chunk; one in five also goes through a whole processor, which must agree
// with the codec on what it accepts, keep its state on a rejected chunk, hold every parameter in
// range after an accepted one, and save it again as the same bytes.
TEST (StateFuzz, DamagedAndRandomChunksNeverHurt)
{
    OndevalMiniProcessor source;
    source.ccToParamIndex[7].store (7);
    source.ccToParamIndex[64].store (26);
    source.apvts.getParameter ("drive")->setValueNotifyingHost (0.8f);
    const auto good = save (source);

    juce::Random random (20261213);
    int accepted = 0;

    for (int round = 0; round < 16000; ++round)
    {
        const auto chunk = makeChunk (round, random, good);
        const auto decoded = StateChunk::decode (chunk.getData(), (int) chunk.getSize());
        if (decoded)
        {
            ++accepted;
            expectSoundDecodedState (*decoded, round);
            if (::testing::Test::HasFatalFailure())
                return;
        }

        if (round % 5 != 0)
            continue;

        OndevalMiniProcessor p;
        p.ccToParamIndex[3].store (1);
        const auto before = save (p);

        p.setStateInformation (chunk.getData(), (int) chunk.getSize());
        const auto after = save (p);
        ASSERT_EQ (p.engineResetPending.load(), decoded.has_value()) << "round " << round;
        if (decoded)
        {
            expectParametersInRange (p);
            for (const auto& cell : p.ccToParamIndex)
                ASSERT_TRUE (cell.load() >= -1 && cell.load() < 30);
            // What was accepted saves and restores to the same bytes.
            OndevalMiniProcessor copy;
            copy.setStateInformation (after.getData(), (int) after.getSize());
            ASSERT_EQ (save (copy), after) << "round " << round << "\n"
                                           << juce::String::fromUTF8 ((const char*) chunk.getData() + 8, (int) chunk.getSize() - 9) << "\n"
                                           << juce::String::fromUTF8 ((const char*) after.getData() + 8, (int) after.getSize() - 9) << "\n"
                                           << juce::String::fromUTF8 ((const char*) save (copy).getData() + 8, (int) save (copy).getSize() - 9);
        }
        else
        {
            ASSERT_EQ (after, before) << "round " << round << ": a rejected chunk changed the state";
        }

        // The processor still works afterwards.
        if (round % 500 == 0)
        {
            p.prepareToPlay (48000.0, 64);
            juce::AudioBuffer<float> buffer (2, 64);
            buffer.clear();
            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, 63)));
        }
    }

    // Both kinds were exercised.
    EXPECT_GT (accepted, 2000);
    EXPECT_LT (accepted, 15600);
}
