// libFuzzer target for the state decoder. Built twice: as is, the input is the whole chunk a host
// hands back (envelope included); with LUMOR_FUZZ_WRAP_TEXT the input is the document's text, which
// the target puts into a valid envelope, so that nearly every input reaches the XML reader.
//
// Beyond "no crash, no hang": a chunk the decoder accepts must carry every parameter and only sane
// controller mappings, and must save and read back to the same bytes.
#include "FuzzSupport.h"
#include "StateChunk.h"
#include "StateXmlReader.h"
#include "XmlAsJuceReads.h"

#include <algorithm>
#include <string_view>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzz: %s\n", what);
    std::abort();
}

void checkDecodedState (const SavedState& state)
{
    for (const auto& parameter : ondeval::params::kParameterTable)
        if (! state.parameters.getChildWithProperty ("id", parameter.id).isValid())
            fail ("an accepted state lacks a parameter");

    int previousController = -1;
    for (const auto& [cc, id] : state.controllerMappings)
    {
        if (cc <= previousController || cc > 127)
            fail ("controller mappings out of range or out of order");
        if (ondeval::params::indexFromId (id) < 0)
            fail ("a controller mapped to an unknown parameter");
        previousController = cc;
    }
}

void decodeAndCheck (const void* data, size_t size)
{
    const auto state = StateChunk::decode (data, (int) size);
    if (! state)
        return;
    checkDecodedState (*state);

    juce::MemoryBlock once, twice;
    StateChunk::encode (*state, once);
    const auto again = StateChunk::decode (once.getData(), (int) once.getSize());
    if (! again)
        fail ("a state saved from an accepted chunk is refused");
    StateChunk::encode (*again, twice);
    if (once != twice)
        fail ("an accepted chunk saves differently after one more save and restore");
}

// Whatever the state's reader accepts, JUCE's reader reads into the same tree, so that a saved state
// restores as it always did. (Only documents the state's reader accepts are given to JUCE's: those
// are shallow enough for its recursion.)
[[maybe_unused]] void readsAsJuceDoes (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    const auto length = (int) (std::find (text, text + size, '\0') - text);
    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return;
    const auto ours = StateXmlReader::parse (text, (size_t) length);
    if (ours == nullptr)
        return;
    // JUCE's reader never returns from text that follows a processing instruction inside an
    // element ("<R><?p?>x</R>": it steps back before the instruction and skips it again), one more
    // reason the plug-in doesn't use it. Such documents are not compared.
    const std::string_view view (text, (size_t) length);
    for (auto at = view.find ("?>"); at != std::string_view::npos; at = view.find ("?>", at + 2))
    {
        const auto next = view.find_first_not_of (" \t\n\r\v\f", at + 2);
        if (next != std::string_view::npos && view[next] != '<')
            return;
    }
    const auto juces = lumor::test::readAsJuceDoes (juce::String::fromUTF8 (text, length));
    if (juces == nullptr)
        fail ("a document the state's reader accepts is refused by JUCE's");
    if (! ours->isEquivalentTo (juces.get(), false))
        fail ("the state's reader and JUCE's read a document differently");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max() / 2)
        return 0;
#if LUMOR_FUZZ_WRAP_TEXT
    const auto chunk = lumor::fuzz::wrapInEnvelope (data, size);
    decodeAndCheck (chunk.data(), chunk.size());
    readsAsJuceDoes (data, size);
#else
    decodeAndCheck (data, size);
#endif
    return 0;
}

#if LUMOR_FUZZ_WRAP_TEXT
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return lumor::fuzz::mutateWithRepeats (data, size, maxSize, seed);
}
#endif
