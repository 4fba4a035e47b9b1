/*
 * Feeds text to StateXmlReader::parse and checks which documents yield a tree and which yield
 * null. Accepted text is parsed a second time by readAsJuceDoes and the two trees are compared, so
 * that second reader serves as the reference. Refusals are listed as labelled rows, with
 * near-identical input that must pass beside some of them, so a parser that refuses everything
 * fails too. The last test passes its own small limits in place of the defaults and probes each
 * one from both sides.
 */
#include "StateXmlReader.h"
#include "TestSupport.h"
#include "XmlAsJuceReads.h"

#include <gtest/gtest.h>

namespace
{
using namespace lumor::test;

std::unique_ptr<juce::XmlElement> read (const juce::String& text, const StateXmlReader::Limits& limits = {})
{
    // The length is passed explicitly and leaves out the terminating zero, so the parser gets the
    // bytes of the text and nothing after them.
    return StateXmlReader::parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
}

juce::String textOf (const juce::MemoryBlock& chunk)
{
    // Skips 8 bytes in front of the text and drops one byte behind it: a chunk of 109 bytes gives
    // 100 bytes of text. The chunk must hold at least 9 bytes, or the length turns negative.
    return juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9);
}
} // namespace

// Saved states of every kind, and documents a person may have edited by hand: the tree is the one
// JUCE's reader builds.
TEST (StateXmlReader, ReadsEveryDocumentAsJuceDoes)
{
    juce::StringArray documents;

    // The fixed seed gives the same states on every run, so a failure can be repeated.
    juce::Random random (20);
    for (int i = 0; i < 20; ++i)
    {
        OndevalMiniProcessor p;
        for (auto* param : p.orderedParams)
            param->setValueNotifyingHost (randomNormalised (random));
        // Runs zero to four times, since nextInt (5) stays below 5: a start of 3 gives rounds with
        // m at 2, 1 and 0. A controller drawn twice keeps the later parameter.
        for (int m = random.nextInt (5); --m >= 0;)
            p.ccToParamIndex[(size_t) random.nextInt (128)].store (random.nextInt (OndevalMiniProcessor::kNumParams));
        p.editorWidth = random.nextInt (2000);
        documents.add (textOf (save (p)));
    }

    // The literal ending in "&amp; more" and the CDATA line after it have no comma between them
    // and form one document. Split in two, the second half would have text before any root.
    documents.addArray ({
        "<OndevalMiniParameters/>",
        "<ondevalminiparameters autoGainEnabled='1'  editorWidth = \"500\"\teditorHeight=\n'2'/>",
        "<?xml version=\"1.0\"?>\n<!-- saved by hand -->\n<?tool x?><R><PARAM id=\"drive\" value=\"0.5\"></PARAM> text &amp; more"
        "<![CDATA[ <not> & markup ]]><!-- <a> --><MidiMappings><Map cc=\"7\" param=\"lumor\"/></MidiMappings></R> trailing <junk",
        "<R a=\"&lt;&gt;&amp;&quot;&apos;&AMP;&Quot;\" b=\"&#233;&#x1F600;&#10;&#X41;&#0065;\" c='\"' d=\"it's\"/>",
        "<R a=\"<>\" b=\"line\nbreak\"/>",
        "<R a=\"1\" a=\"2\" b=\"3\" a=\"4\"/>",
        "<R><A><B/></A ></R>",
        "<R  ><A\n/><B <!-- inside the tag --> x=\"1\"/></R>",
        "<R><A x=\"1\"/></R>",
    });

    for (const auto& text : documents)
    {
        SCOPED_TRACE (text.substring (0, 300).toStdString());
        const auto expected = readAsJuceDoes (text);
        const auto actual = read (text);
        // These two must be ASSERT, because the comparison below dereferences both pointers.
        ASSERT_NE (expected, nullptr);
        ASSERT_NE (actual, nullptr);
        // The false makes the order of attributes count, which matters for the document that
        // repeats the attribute a.
        EXPECT_TRUE (actual->isEquivalentTo (expected.get(), false)) << actual->toString().toStdString();
    }
}

// What no saved state contains, and what would cost the host its stack, its memory or its time.
TEST (StateXmlReader, RefusesWhatNoSavedStateHolds)
{
    const auto nest = [] (int depth) {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };
    // Shows that depth 32 still passes, so the refusal of nest (33) below comes from the one extra
    // level.
    EXPECT_NE (read (nest (32)), nullptr);

    // The rows full of "</" catch a depth count that takes those characters for real closing tags:
    // 1000 of them would push it far below zero and hide the 40 levels that follow.
    const struct { const char* why; juce::String text; } refused[] = {
        { "nested deeper than 32", nest (33) },
        { "deep nesting after a comment full of closing tags",
          "<R><!--" + juce::String::repeatedString ("</", 300000) + "-->" + juce::String::repeatedString ("<a>", 300000) },
        { "deep nesting after CDATA", "<R><![CDATA[" + juce::String::repeatedString ("</", 1000) + "]]>" + nest (40) + "</R>" },
        { "deep nesting after a processing instruction", "<R><?x " + juce::String::repeatedString ("</", 1000) + "?>" + nest (40) + "</R>" },
        { "deep nesting after an attribute full of closing tags", "<R a=\"" + juce::String::repeatedString ("</", 1000) + "\">" + nest (40) + "</R>" },
        { "a document type", "<!DOCTYPE R [<!ENTITY e \"<a><a><a></a></a></a>\">]><R>&e;</R>" },
        { "a document type after a comment", "<!-- c --><!DOCTYPE R><R/>" },
        { "an unknown entity", "<R a=\"&e;\"/>" },
        { "an unknown entity in text", "<R>&e;</R>" },
        { "an entity without its semicolon", "<R a=\"&amp\"/>" },
        { "a reference to U+0000", "<R a=\"&#0;\"/>" },
        { "a reference to a surrogate", "<R a=\"&#xD800;\"/>" },
        { "a reference past U+10FFFF", "<R a=\"&#x110000;\"/>" },
        { "a reference with too many digits", "<R a=\"&#x000000041;\"/>" },
        { "a reference with no digits", "<R a=\"&#x;\"/>" },
        { "a reference with letters in a decimal", "<R a=\"&#1a;\"/>" },
        { "an attribute JUCE's value trees decode as base64", "<R base64:a=\"-1.AAAA\"/>" },
        { "a name in letters beyond ASCII", juce::String::fromUTF8 ("<R\xc3\xa9/>") },
        { "white space before the tag name", "< R/>" },
        { "a tag name missing", "<R><!foo></R>" },
        { "an attribute without a value", "<R a/>" },
        { "an attribute value without quotes", "<R a=1/>" },
        { "a start tag cut short", "<R a=\"1\"" },
        { "a quoted value cut short", "<R a=\"1/>" },
        { "an element never closed", "<R><A/>" },
        { "a closing tag cut short", "<R></R" },
        { "a closing tag of another element", "<R><A><B/></X></R>" },
        { "closing tags that are no tags at all", "<R>" + juce::String::repeatedString ("</", 1000) + juce::String::repeatedString ("<a>", 1000) },
        { "an unterminated comment", "<R><!-- </R>" },
        { "an unterminated CDATA section", "<R><![CDATA[ </R>" },
        { "an unterminated processing instruction", "<R><? </R>" },
        { "text before the root", "hello <R/>" },
        { "nothing at all", "  <!-- --> " },
    };
    for (const auto& c : refused)
        EXPECT_EQ (read (c.text), nullptr) << c.why;

    // Bytes that are not UTF-8, among them one that JUCE's reader takes as one character together
    // with the quote after it (the fuzzer's finding).
    const std::string notUtf8[] = { "<R a=\"\xe7=\"\"/>", "<R a=\"\xc0\xaf\"/>", "<R a=\"\xed\xa0\x80\"/>",
                                    "<R a=\"\xf4\x90\x80\x80\"/>", "<R a=\"\xe7", "<R/>\xff" };
    // Parsed from the raw bytes, without a juce::String in between. The rows hold a lead byte
    // without its continuation, an overlong form, a surrogate, a value past U+10FFFF, a sequence
    // cut off by the end, and a stray byte after the root, where plain junk is accepted.
    for (const auto& bytes : notUtf8)
        EXPECT_EQ (StateXmlReader::parse (bytes.data(), bytes.size()), nullptr) << bytes;
    // Well-formed sequences of two, three and four bytes, so the refusals above are not a ban on
    // everything beyond ASCII.
    const std::string utf8 = "<R a=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"/>";
    EXPECT_NE (StateXmlReader::parse (utf8.data(), utf8.size()), nullptr);
}

TEST (StateXmlReader, LimitsCountInsideTheOneParse)
{
    // In order: depth, elements, attributes on one element, attributes in the whole document. Each
    // number is itself still allowed.
    const StateXmlReader::Limits small { 3, 4, 2, 5 };
    // A refused row breaks a single limit, so it shows which check fired: the row with six
    // attributes has three elements, depth 3 and two attributes on each, and fails on the total of
    // 5 alone.
    const struct { const char* text; bool accepted; } cases[] = {
        { "<a><b><c/></b></a>", true },
        { "<a><b><c><d/></c></b></a>", false },     // depth 4
        { "<a><b/><c/><d/></a>", true },
        { "<a><b/><c/><d/><e/></a>", false },        // five elements
        { "<a x='1' y='2'/>", true },
        { "<a x='1' y='2' z='3'/>", false },         // three attributes on one element
        { "<a x='1' x='1'><b x='1' y='2'/></a>", true },
        { "<a x='1' y='2'><b x='1' y='2'><c x='1' y='2'/></b></a>", false }, // six in all
        { "<a><!-- <b><c><d><e> --><b/></a>", true }, // markup in a comment counts for nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ (read (c.text, small) != nullptr, c.accepted) << c.text;
}
