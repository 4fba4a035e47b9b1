// The fuzz targets' seeds (tests/fuzz/seeds/state) are states this processor saved, and a few
// edited the way older versions, other hosts or hands leave them. A saved state must come back
// exactly: restoring one and saving again gives the same bytes. The edited ones must be accepted
// and stay stable after one more save and restore.
// LUMOR_UPDATE_FUZZ_SEEDS=1 writes the seeds again from the current processor.
#include "StateChunk.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using lumor::test::restore;
using lumor::test::save;

// The path hangs on the source directory given at build time, so the test finds the seeds whatever
// directory it is started from.
juce::File seedFolder()
{
    return juce::File (LUMOR_SOURCE_DIR).getChildFile ("tests/fuzz/seeds/state");
}

// Goes through JUCE's parser and writer, so the result is normalised XML. Text that doesn't parse
// gives an empty block.
juce::MemoryBlock chunkFromXml (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    juce::MemoryBlock block;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Text as a hand or another tool writes it, kept exactly (copyXmlToBinary would normalise it).
juce::MemoryBlock chunkFromText (const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    const auto utf8 = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    // JUCE's binary XML envelope begins with this magic word, and getXmlFromBinary checks it
    // before reading the text.
    out.writeInt (0x21324356);
    out.writeInt ((int) size + 1);
    out.write (utf8, size);
    out.writeByte (0);
    return block;
}

// Returns null for a block that isn't such an envelope. The callers below use the result unchecked
// because they pass only what save() has just written.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& chunk)
{
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
}

juce::MemoryBlock withMappings()
{
    OndevalMiniProcessor p;
    // The pairs include both ends of each range: controllers 0 and 127, and parameter indices 0
    // and 29.
    for (const auto& [cc, index] : { std::pair { 0, 0 }, { 1, 6 }, { 7, 10 }, { 64, 26 }, { 74, 7 }, { 127, 29 } })
        p.ccToParamIndex[(size_t) cc].store (index);
    return save (p);
}

// A seed is a name, which becomes its file name, and a recipe. The recipe runs only when the files
// are being written again; otherwise the stored bytes are tested.
struct Seed
{
    const char* name;
    bool savedAsIs; // written by the processor, unedited
    std::function<juce::MemoryBlock()> make;
};

const std::vector<Seed>& seeds()
{
    static const std::vector<Seed> list {
        { "fresh", true, [] {
             OndevalMiniProcessor p;
             return save (p);
         } },
        { "random-parameters", true, [] {
             OndevalMiniProcessor p;
             // The fixed seed gives the same parameter values each time the file is written.
             juce::Random random (7);
             for (const char* id : ondeval::params::kOrderedIds)
                 lumor::test::setNormalised (p, id, lumor::test::randomNormalised (random));
             p.autoGainEnabled.store (true);
             return save (p);
         } },
        { "midi-mappings", true, withMappings },
        { "editor-size", true, [] {
             OndevalMiniProcessor p;
             // This width lies inside the editor's limits of 282 to 752, so restoring doesn't
             // clamp it and the bytes can come back unchanged.
             p.editorWidth.store (564);
             p.editorHeight.store (663);
             return save (p);
         } },
        { "lower-case-tags", false, [] {
             // Lowers the root, the mapping list and its entries, but leaves the PARAM tags as
             // saved, so the reader has to match tag names without regard to case.
             auto xml = xmlOf (withMappings());
             xml->setTagName ("ondevalminiparameters");
             if (auto* mappings = xml->getChildByName ("MidiMappings"))
             {
                 mappings->setTagName ("midimappings");
                 for (auto* map : mappings->getChildIterator())
                     map->setTagName ("map");
             }
             return chunkFromXml (xml->toString());
         } },
        { "old-without-order", false, [] {
             OndevalMiniProcessor p;
             auto xml = xmlOf (save (p));
             for (const char* gone : { "autoGainEnabled", "editorWidth", "editorHeight" })
                 xml->removeAttribute (gone);
             xml->removeChildElement (xml->getChildByName ("MidiMappings"), true);
             // With this element gone, char_order must fall back to its default when the state is
             // restored.
             xml->removeChildElement (xml->getChildByAttribute ("id", "char_order"), true);
             return chunkFromXml (xml->toString());
         } },
        { "hand-written", false, [] {
             // Packs many oddities into one document: repeated attributes, a character reference
             // inside an id, a number too large for a float, nan, and markup inside a parameter.
             // Of the four Map entries only controller 21 can be used; the others have a
             // controller above 127, an unknown parameter or no controller.
             return chunkFromText (
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<!-- edited by hand -->\n"
                 "<OndevalMiniParameters autoGainEnabled=\" 1\" editorWidth=\"+752\" editorHeight='884' editorHeight=\"1\">\n"
                 "  <PARAM id=\"drive\" value=\"  0.25\"/>\n"
                 "  <PARAM id=\"&#x6c;umor\" value=\"1e40\"/>\n"
                 "  <PARAM id=\"gate\" value=\"nan\"/>\n"
                 "  <PARAM id=\"mix\" value=\"-5\" value=\"0.5\"/>\n"
                 "  <PARAM id=\"char_order\" value=\"3\">text<![CDATA[<PARAM id=\"derez\"/>]]></PARAM>\n"
                 "  <Unknown a=\"&amp;&lt;&gt;&quot;&apos;\"><Deeper/></Unknown>\n"
                 "  <?processing instruction?>\n"
                 "  <MidiMappings><Map cc=\"300\" param=\"drive\"/><Map cc=\"7\" param=\"nothing\"/>"
                 "<Map cc=\"21\" param=\"derez\"/><Map param=\"mix\"/></MidiMappings>\n"
                 "</OndevalMiniParameters>\n");
         } },
    };
    return list;
}
} // namespace

TEST (StateSeeds, SavedStatesComeBackExactlyAndEditedOnesAreAccepted)
{
    const bool update = juce::SystemStats::getEnvironmentVariable ("LUMOR_UPDATE_FUZZ_SEEDS", {}) == "1";
    if (update)
    {
        // Succeeds when the folder is already there too, so updating works on both a new and an
        // existing tree.
        ASSERT_TRUE (seedFolder().createDirectory());
    }

    for (const auto& seed : seeds())
    {
        SCOPED_TRACE (seed.name);
        const auto file = seedFolder().getChildFile (juce::String (seed.name) + ".bin");
        if (update)
        {
            const auto made = seed.make();
            ASSERT_TRUE (file.replaceWithData (made.getData(), made.getSize()));
        }

        // The file is read back even after an update, so both modes test the bytes on disk.
        juce::MemoryBlock chunk;
        ASSERT_TRUE (file.loadFileAsData (chunk)) << "missing seed; write them with LUMOR_UPDATE_FUZZ_SEEDS=1";
        // Asking the codec first separates a chunk it refuses from trouble in the processor's own
        // restore.
        ASSERT_TRUE (StateChunk::decode (chunk.getData(), (int) chunk.getSize()).has_value());

        OndevalMiniProcessor p;
        restore (p, chunk);
        // This flag is raised only by an accepted restore, so it shows that the processor took the
        // chunk too.
        ASSERT_TRUE (p.engineResetPending.load());
        const auto saved = save (p);
        // Edited seeds are left out here because saving normalises them: dropped elements return
        // and unusable values are replaced, so their bytes differ from the file.
        if (seed.savedAsIs)
        {
            EXPECT_EQ (saved, chunk);
        }

        // A new processor has nothing of the first one's state, so equal bytes can come only from
        // what was saved. This holds for edited seeds too: one save must reach a form that no
        // longer changes.
        OndevalMiniProcessor again;
        restore (again, saved);
        EXPECT_EQ (save (again), saved);
    }
}
