// libFuzzer target for what reaches a whole processor from outside. An input that starts with the
// state envelope's magic is a chunk from the host: restored into the processor, which must keep
// every parameter in range and save it again as bytes that restore to the same bytes. Any other
// input is an event from the editor's page: its first byte picks the event, the rest is the JSON
// text of its payload, handed to the editor's handler as the page's bridge would.
//
// The editor runs without a display, so it has no web view; its handlers still do all their work
// on the processor and on its own size.
#include "FuzzSupport.h"
#include "OndevalEditor.h"
#include "PluginProcessor.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "processor fuzz: %s\n", what);
    std::abort();
}

// The page's events, as the editor listens for them.
using Handler = void (OndevalMiniEditor::*) (const juce::var&);
constexpr std::array<Handler, 9> kPageEventHandlers {
    &OndevalMiniEditor::handleLogDpr,          &OndevalMiniEditor::handleSetAutoGainEnabled,
    &OndevalMiniEditor::handleSetDesignSize,   &OndevalMiniEditor::handleOpenExternalUrl,
    &OndevalMiniEditor::handleMidiLearnArm,    &OndevalMiniEditor::handleMidiLearnCancel,
    &OndevalMiniEditor::handleMidiUnlearn,     &OndevalMiniEditor::handleReleaseKeyboardToHost,
    &OndevalMiniEditor::handleArmClick,
};

juce::MemoryBlock save (OndevalMiniProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (OndevalMiniProcessor& p, const void* data, size_t size)
{
    p.setStateInformation (data, (int) size);
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI juce;
    OndevalMiniProcessor processor, copy;
    juce::MemoryBlock freshState = save (processor);
    std::unique_ptr<OndevalMiniEditor> editor;

    Fixture()
    {
        editor = std::make_unique<OndevalMiniEditor> (processor);
        editor->openUrlOverride = [] (const juce::URL&) {};
    }
};

Fixture& fixture()
{
    // Never destroyed: JUCE's singletons may go first at exit.
    static auto* f = new Fixture();
    return *f;
}

void checkProcessor (OndevalMiniProcessor& p)
{
    for (auto* param : p.getParameters())
    {
        const float value = param->getValue();
        if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
            fail ("a parameter left its range");
    }
    for (const auto& cell : p.ccToParamIndex)
        if (const int index = cell.load(); index < -1 || index >= ondeval::params::kNumParameters)
            fail ("a controller mapped outside the parameters");
    if (const int armed = p.learnArmedIndex.load(); armed < -1 || armed >= ondeval::params::kNumParameters)
        fail ("MIDI learn armed for no parameter");
}

void restoreHostChunk (Fixture& f, const uint8_t* data, size_t size)
{
    restore (f.processor, f.freshState.getData(), f.freshState.getSize());
    restore (f.processor, data, size);
    checkProcessor (f.processor);

    const auto saved = save (f.processor);
    restore (f.copy, f.freshState.getData(), f.freshState.getSize());
    restore (f.copy, saved.getData(), saved.getSize());
    if (save (f.copy) != saved)
        fail ("a restored chunk saves differently after one more save and restore");
}

void sendPageEvent (Fixture& f, const uint8_t* data, size_t size)
{
    const auto text = reinterpret_cast<const char*> (data + 1);
    const auto length = size - 1;
    if (! juce::CharPointer_UTF8::isValidString (text, (int) length))
        return; // the bridge hands over text that the page's JSON.stringify made

    const auto payload = juce::JSON::parse (juce::String::fromUTF8 (text, (int) length));
    (f.editor.get()->*kPageEventHandlers[data[0] % kPageEventHandlers.size()]) (payload);

    checkProcessor (f.processor);
    const auto w = f.editor->getDesignWidth(), h = f.editor->getDesignHeight();
    if (w < 300 || w > 1400 || h < 300 || h > 1400)
        fail ("the editor took a design size outside its limits");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // No web view, and nothing to open a window on.
    unsetenv ("DISPLAY");
    unsetenv ("WAYLAND_DISPLAY");
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max() / 2)
        return 0;
    auto& f = fixture();
    if (lumor::fuzz::startsWithEnvelopeMagic (data, size))
        restoreHostChunk (f, data, size);
    else
        sendPageEvent (f, data, size);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    return lumor::fuzz::mutateWithRepeats (data, size, maxSize, seed);
}
