#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using namespace lumor::test;

juce::String xmlTextOf (const juce::MemoryBlock& chunk)
{
    return juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9);
}

// Wraps XML text in the binary envelope hosts store.
juce::MemoryBlock chunkFromText (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return block;
}

juce::String params (const juce::String& extra = {})
{
    return "<PARAM id=\"drive\" value=\"0.75\"/>" + extra;
}

juce::MemoryBlock document (const juce::String& rootTag, const juce::String& attributes, const juce::String& children)
{
    return chunkFromText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + rootTag + " " + attributes + ">" + children + "</"
                          + rootTag + ">");
}

float valueOf (OndevalMiniProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

std::vector<float> valuesOf (OndevalMiniProcessor& p)
{
    std::vector<float> values;
    for (const char* id : ondeval::params::kOrderedIds)
        values.push_back (valueOf (p, id));
    return values;
}

// Every parameter of the copy has the value the original had when it saved, and the copy saves
// the same bytes.
void expectSameValuesAndBytes (OndevalMiniProcessor& copy, const std::vector<float>& expected, const juce::MemoryBlock& saved)
{
    const auto values = valuesOf (copy);
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ (values[i], expected[i]) << ondeval::params::kOrderedIds[i];
    EXPECT_EQ (save (copy), saved);
}

class State : public ::testing::Test
{
protected:
    OndevalMiniProcessor processor, other;
};
} // namespace

TEST_F (State, EnvelopeAndSingleLineText)
{
    processor.ccToParamIndex[7].store (7);
    processor.ccToParamIndex[1].store (28);
    const auto chunk = save (processor);

    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (chunk.getData()), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (chunk.getData(), 4)), chunk.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (chunk.getData())[chunk.getSize() - 1], 0);

    const auto text = xmlTextOf (chunk);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OndevalMiniParameters autoGainEnabled=\"0\" "
                                  "editorWidth=\"0\" editorHeight=\"0\">"))
        << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.endsWith ("<MidiMappings><Map cc=\"1\" param=\"derez\"/><Map cc=\"7\" param=\"lumor\"/></MidiMappings>"
                                "</OndevalMiniParameters>"))
        << text;
}

TEST_F (State, RoundTripThroughAnotherInstanceGivesTheSameValuesAndBytes)
{
    setValue (processor, "drive", 0.37f);
    setValue (processor, "dimension", 3.3f);
    setValue (processor, "input_gain", 0.95f);
    setValue (processor, "char_order", 4.0f);
    setValue (processor, "shimmer_path", 1.0f);
    setValue (processor, "wow_rate", 0.123f);
    processor.autoGainEnabled.store (true);
    processor.editorWidth.store (564);
    processor.editorHeight.store (663);
    processor.ccToParamIndex[74].store (7);

    const auto first = save (processor);
    restore (other, first);

    expectSameValuesAndBytes (other, valuesOf (processor), first);
    EXPECT_TRUE (other.autoGainEnabled.load());
    EXPECT_EQ (other.editorWidth.load(), 564);
    EXPECT_EQ (other.editorHeight.load(), 663);
    EXPECT_EQ (other.getMidiMappingSnapshot(), (std::vector<std::pair<int, juce::String>> { { 74, "lumor" } }));

    restore (other, save (other));
    EXPECT_EQ (save (other), first);

    // A fresh processor saves its defaults and restores them as such.
    OndevalMiniProcessor fresh, freshCopy;
    const auto defaults = save (fresh);
    restore (freshCopy, defaults);
    EXPECT_EQ (save (freshCopy), defaults);
    EXPECT_FALSE (freshCopy.autoGainEnabled.load());
    EXPECT_TRUE (freshCopy.getMidiMappingSnapshot().empty());
}

// What validators do: random values on every parameter, restored into another instance and back
// into the first after it has moved elsewhere.
TEST_F (State, RandomValuesOnEveryParameterSurviveRoundTrips)
{
    const auto randomiseAll = [] (OndevalMiniProcessor& p, juce::Random& random) {
        for (auto* param : p.orderedParams)
            param->setValueNotifyingHost (random.nextFloat());
    };

    for (const juce::int64 seed : { 1, 2, 3, 4, 5, 6, 7, 8 })
    {
        SCOPED_TRACE ("seed " + juce::String (seed));
        juce::Random random (seed);
        OndevalMiniProcessor source, fresh;
        randomiseAll (source, random);
        const auto expected = valuesOf (source);
        const auto state = save (source);

        randomiseAll (fresh, random);
        restore (fresh, state);
        randomiseAll (source, random);
        restore (source, state);

        expectSameValuesAndBytes (fresh, expected, state);
        expectSameValuesAndBytes (source, expected, state);
    }
}

TEST_F (State, RootTagAndMappingRules)
{
    processor.ccToParamIndex[3].store (5);

    // Wrong root: nothing changes, mappings included.
    restore (processor, document ("SomethingElse", "editorWidth=\"500\"", params()));
    EXPECT_EQ (processor.ccToParamIndex[3].load(), 5);
    EXPECT_EQ (processor.editorWidth.load(), 0);
    EXPECT_FALSE (processor.engineResetPending.load());

    // Lower-case root is accepted; without MidiMappings every mapping is cleared.
    restore (processor, document ("ondevalminiparameters", "editorWidth=\"500\"", params()));
    EXPECT_EQ (processor.editorWidth.load(), 500);
    EXPECT_FLOAT_EQ (valueOf (processor, "drive"), 0.75f);
    EXPECT_TRUE (processor.getMidiMappingSnapshot().empty());
    EXPECT_TRUE (processor.engineResetPending.load());
    EXPECT_TRUE (xmlTextOf (save (processor)).contains ("<OndevalMiniParameters "));

    // Bad Map entries are skipped one by one; a later entry for the same controller wins.
    restore (processor, document ("OndevalMiniParameters", "",
                                  params ("<midimappings>"
                                          "<Map cc=\"-1\" param=\"drive\"/><Map cc=\"128\" param=\"drive\"/>"
                                          "<Map param=\"drive\"/><Map cc=\"9\" param=\"nope\"/><Map cc=\"9\" param=\"Drive\"/>"
                                          "<Map cc=\"5\" param=\"drive\"/><Other cc=\"6\" param=\"drive\"/>"
                                          "<MAP cc=\" 5x\" param=\"derez\"/><Map cc=\"127\" param=\"gate\"/>"
                                          "</midimappings>")));
    EXPECT_EQ (processor.getMidiMappingSnapshot(),
               (std::vector<std::pair<int, juce::String>> { { 5, "derez" }, { 127, "gate" } }));
    EXPECT_FALSE (xmlTextOf (save (processor)).containsIgnoreCase ("<midimappings><Map cc=\"-1\""));
}

TEST_F (State, AttributesAndStageOrder)
{
    struct Case { const char* attributes; bool autoGain; int width; };
    const Case cases[] = {
        { "autoGainEnabled=\"true\"", false, 0 },
        { "autoGainEnabled=\"2\" editorWidth=\"  640px\"", true, 640 },
        { "autoGainEnabled=\"0\" editorWidth=\"abc\"", false, 0 },
        { "AUTOGAINENABLED=\"1\"", false, 0 },
        // A stored size is brought within the editor's limits (282..752 wide); none stays none.
        { "editorWidth=\"99999999999999999999\"", false, 752 },
        { "editorWidth=\"23000\"", false, 752 },
        { "editorWidth=\"753\"", false, 752 },
        { "editorWidth=\"281\"", false, 282 },
        { "editorWidth=\"-1\"", false, 0 },
    };
    for (const auto& c : cases)
    {
        processor.autoGainEnabled.store (! c.autoGain);
        restore (processor, document ("OndevalMiniParameters", c.attributes, params()));
        EXPECT_EQ (processor.autoGainEnabled.load(), c.autoGain) << c.attributes;
        EXPECT_EQ (processor.editorWidth.load(), c.width) << c.attributes;
    }

    setValue (processor, "char_order", 5.0f);
    setValue (processor, "lumor", 0.3f);
    restore (processor, document ("OndevalMiniParameters", "", params ("<PARAM id=\"gate\" value=\"-90\"/>")));
    EXPECT_EQ (valueOf (processor, "char_order"), 0.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "lumor"), 0.701f); // left out: back to its default
    EXPECT_FLOAT_EQ (valueOf (processor, "gate"), -81.0f);  // out of range: clamped, and saved as such
    EXPECT_TRUE (xmlTextOf (save (processor)).contains ("<PARAM id=\"gate\" value=\"-81.0\"/>"));
    EXPECT_TRUE (xmlTextOf (save (processor)).contains ("<PARAM id=\"char_order\" value=\"0.0\"/>"));

    restore (processor, document ("OndevalMiniParameters", "", params ("<PARAM id=\"char_order\" value=\"3\"/>")));
    EXPECT_EQ (valueOf (processor, "char_order"), 3.0f);
}

TEST_F (State, RejectedChunksChangeNothing)
{
    setValue (processor, "lumor", 0.3f);
    processor.ccToParamIndex[11].store (6);
    const auto before = save (processor);

    auto truncated = before;
    truncated.setSize (before.getSize() / 2);
    auto zeroLength = before;
    static_cast<juce::uint32*> (zeroLength.getData())[1] = 0;
    auto negativeLength = before;
    static_cast<juce::uint32*> (negativeLength.getData())[1] = 0x80000000u;
    auto wrongMagic = before;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';

    const juce::MemoryBlock rejected[] = {
        {}, juce::MemoryBlock ("VC2!", 4), juce::MemoryBlock ("VC2!\1\0\0\0", 8), truncated, zeroLength, negativeLength,
        wrongMagic, chunkFromText ("not xml at all"), chunkFromText ("<OndevalMiniParameters><PARAM"),
        chunkFromText (juce::String::repeatedString ("<OndevalMiniParameters>", 100000)),
        // Markup that JUCE's reader skips hides the nesting that follows from any count made beside it.
        chunkFromText ("<OndevalMiniParameters><!--" + juce::String::repeatedString ("</", 300000) + "-->"
                       + juce::String::repeatedString ("<a>", 300000)),
        chunkFromText ("<OndevalMiniParameters><![CDATA[" + juce::String::repeatedString ("</", 300000) + "]]>"
                       + juce::String::repeatedString ("<a>", 300000)),
        // Entities declared in a document type can expand into elements, nested or by the million.
        chunkFromText ("<!DOCTYPE OndevalMiniParameters [<!ENTITY e \"" + juce::String::repeatedString ("<a>", 1000)
                       + "\">]><OndevalMiniParameters>&e;</OndevalMiniParameters>"),
        // Value trees decode a "base64:" attribute into as many bytes as it claims.
        chunkFromText ("<OndevalMiniParameters base64:autoGainEnabled=\"-1.AAAA\"/>"),
        chunkFromText ("<OndevalMiniParameters><PARAM id=\"drive\" base64:value=\"1." + juce::String::repeatedString ("A", 100000) + "\"/></OndevalMiniParameters>"),
        // Sizes that would make the rest of the restore slow.
        chunkFromText ("<OndevalMiniParameters" + juce::String::repeatedString (" a=\"1\"", 200000) + "/>"),
        chunkFromText ("<OndevalMiniParameters>" + juce::String::repeatedString ("<PARAM id=\"drive\" value=\"1\"/>", 200000) + "</OndevalMiniParameters>"),
    };
    for (const auto& chunk : rejected)
    {
        restore (processor, chunk);
        EXPECT_EQ (save (processor), before);
    }
    EXPECT_FALSE (processor.engineResetPending.load());
}

// Saving adds attributes and elements to what was read; a chunk near the reader's limits must
// still save as one that restores again (the fuzzer found a root with 254 attributes that didn't).
TEST_F (State, WhateverIsRestoredSavesAsAChunkThatRestoresAgain)
{
    const auto attributes = [] (int n) {
        juce::String text;
        for (int i = 0; i < n; ++i)
            text << " a" << i << "=\"1\"";
        return text;
    };
    const auto elements = [] (int n) { return juce::String::repeatedString ("<x/>", n); };

    int accepted = 0;
    for (int n = 248; n <= 256; ++n)
        for (const auto& chunk : { document ("OndevalMiniParameters", attributes (n), params()),
                                   document ("OndevalMiniParameters", "", elements (n * 16)) })
        {
            OndevalMiniProcessor first, second;
            restore (first, chunk);
            if (! first.engineResetPending.load())
                continue;
            ++accepted;
            const auto saved = save (first);
            restore (second, saved);
            ASSERT_TRUE (second.engineResetPending.load()) << n;
            EXPECT_EQ (save (second), saved) << n;
        }
    EXPECT_GT (accepted, 4);
}

TEST_F (State, AcceptedRestoreResetsTheEngineAtTheNextBlock)
{
    setValue (processor, "input_gain", 1.0f);
    setValue (processor, "output_gain", 1.0f);
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    MusicSource source (48000.0);
    runBlocks (processor, buffer, 8, source);
    ASSERT_GT (processor.engine.limiterEnvelope, 1.0);

    restore (processor, save (other));
    // Nothing is reset on the caller's thread...
    EXPECT_GT (processor.engine.limiterEnvelope, 1.0);
    EXPECT_TRUE (processor.engineResetPending.load());

    // ...the next block starts from a cleared engine.
    buffer.clear();
    process (processor, buffer);
    EXPECT_FALSE (processor.engineResetPending.load());
    EXPECT_LT (processor.engine.limiterEnvelope, 0.01);
}

namespace
{
constexpr const char* kChainIds[] = { "input_gain", "output_gain", "drive", "lumor", "derez",
                                      "hiss", "saturation", "wow_rate", "wow_rnd", "char_order" };

// A second of music through a freshly prepared processor.
std::vector<float> render (OndevalMiniProcessor& p)
{
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    MusicSource source (48000.0);
    std::vector<float> out;
    for (int block = 0; block < 94; ++block)
    {
        source.fill (buffer);
        process (p, buffer);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 512);
    }
    return out;
}

size_t countNonFinite (const std::vector<float>& samples)
{
    return (size_t) std::count_if (samples.begin(), samples.end(), [] (float x) { return ! std::isfinite (x); });
}
} // namespace

// A damaged project: the value counts as missing, so the parameter is at its default, the sound
// is the default sound and the next save writes a number again.
TEST_F (State, NonFiniteStoredValuesCountAsMissing)
{
    const auto reference = render (other);
    // Exponents past what an int holds read as infinite too, never as a number wrapped round.
    const char* texts[] = { "nan", "inf", "-inf", "1e39", "-1e300", "1e4294967297", "-1e9999999999" };

    size_t row = 0;
    for (const char* id : kChainIds)
    {
        const char* text = texts[row++ % std::size (texts)];
        OndevalMiniProcessor p;
        setValue (p, id, 0.0f); // proves the default comes back, not the old value
        restore (p, document ("OndevalMiniParameters", "", "<PARAM id=\"" + juce::String (id) + "\" value=\"" + text + "\"/>"));
        ASSERT_TRUE (p.engineResetPending.load()) << id << " = " << text;

        const auto spec = ondeval::params::kParameterTable[(size_t) ondeval::params::indexFromId (id)];
        EXPECT_FLOAT_EQ (valueOf (p, id), spec.defaultValue) << id << " = " << text;

        const auto out = render (p);
        EXPECT_EQ (countNonFinite (out), 0u) << id << " = " << text;
        EXPECT_EQ (out, reference) << id << " = " << text;

        const auto resaved = xmlTextOf (save (p));
        EXPECT_FALSE (resaved.containsIgnoreCase ("nan") || resaved.containsIgnoreCase ("inf")) << resaved;
    }

    // Parameters the chain doesn't read are treated the same way.
    restore (processor, document ("OndevalMiniParameters", "", "<PARAM id=\"gate\" value=\"-inf\"/><PARAM id=\"mix\" value=\"nan\"/>"));
    EXPECT_FLOAT_EQ (valueOf (processor, "gate"), -81.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, "mix"), 0.16f);
}

// A host or wrapper that passes a non-finite value straight to a parameter: the chain plays the
// default instead, and the project saves the default.
TEST_F (State, NonFiniteValuesFromTheHostNeverReachTheSoundOrTheProject)
{
    const auto reference = render (other);
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN() };

    for (const char* id : kChainIds)
        for (const float value : values)
        {
            OndevalMiniProcessor p;
            p.apvts.getParameter (id)->setValueNotifyingHost (value);

            const auto out = render (p);
            EXPECT_EQ (countNonFinite (out), 0u) << id;
            EXPECT_EQ (out, reference) << id;

            const auto resaved = save (p);
            EXPECT_FALSE (xmlTextOf (resaved).containsIgnoreCase ("nan")) << xmlTextOf (resaved);
            OndevalMiniProcessor reloaded;
            restore (reloaded, resaved);
            EXPECT_EQ (save (reloaded), save (other)) << id;
        }
}
