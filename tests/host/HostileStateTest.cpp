// Hands the built plug-ins saved state that a careless or hostile host could give them: through
// the VST3's IComponent::setState with streams of our own, through the LV2's state interface (as
// JUCE's LV2 host restores a saved Turtle state), and through the Standalone's settings file.
// Every case runs in a child process of its own, so that a crash is reported as that case's
// failure. A refused state must leave the plug-in's state as it was.
//
// Usage: lumor_hostile_state_test PATH.vst3 PATH.lv2 PATH-TO-STANDALONE [wrapper|decoder]
//   wrapper  the sizes and streams that JUCE's wrappers read (the default)
//   decoder  deeply nested and section-hidden XML in the plug-in's own chunk
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "ChildCase.h"
#include "RawVst3.h"

// The VST3 SDK's headers shadow names of their own.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Bytes = std::vector<char>;

Bytes bytesOf (const juce::MemoryBlock& block)
{
    return Bytes (static_cast<const char*> (block.getData()), static_cast<const char*> (block.getData()) + block.getSize());
}

// The plug-in's chunk envelope around a text: magic, little-endian length of the text, the text and
// a zero byte.
Bytes chunkAround (const std::string& text)
{
    Bytes chunk { 'V', 'C', '2', '!' };
    const auto length = (uint32_t) text.size();
    for (int i = 0; i < 4; ++i)
        chunk.push_back ((char) ((length >> (8 * i)) & 0xff));
    chunk.insert (chunk.end(), text.begin(), text.end());
    chunk.push_back (0);
    return chunk;
}

std::string repeated (const std::string& piece, int times)
{
    std::string result;
    result.reserve (piece.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        result += piece;
    return result;
}

// XML that a recursive reader cannot survive: 300000 levels of nesting, after closing tags hidden in
// a section that a careless scanner might count.
Bytes deepChunk (const std::string& sectionOpen, const std::string& sectionClose)
{
    return chunkAround ("<OndevalMiniParameters>" + sectionOpen + repeated ("</", 300000) + sectionClose
                        + repeated ("<a>", 300000));
}

//==============================================================================
// An IBStream over bytes, with the faults a host's stream may have.
struct HostStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
    Bytes data;
    std::optional<Steinberg::int64> claimedSize;  // offered through ISizeableStream when set
    Steinberg::int32 maxPerRead = 1 << 30;         // fewer bytes per read than asked for
    bool endless = false;                          // the bytes again and again, never an end
    bool reportsCount = true;                      // false: numBytesRead is never written
    std::optional<Steinberg::int32> countReported; // reported instead of the bytes copied
    std::optional<int64_t> failAfter;              // reads from this position on return kResultFalse with data
    bool seekFails = false;

    int64_t position = 0;
    std::atomic<Steinberg::uint32> refCount { 1 };

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IBStream::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
        {
            addRef();
            *obj = static_cast<Steinberg::IBStream*> (this);
            return Steinberg::kResultOk;
        }
        if (claimedSize.has_value() && Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream::iid))
        {
            addRef();
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }
    Steinberg::uint32 PLUGIN_API release() override { return --refCount; } // lives on the stack

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        Steinberg::int32 copied = 0;
        const auto total = (int64_t) data.size();
        while (copied < std::min (numBytes, maxPerRead) && total > 0 && (endless || position < total))
        {
            static_cast<char*> (buffer)[copied++] = data[(size_t) (position % total)];
            ++position;
        }
        if (numBytesRead != nullptr && reportsCount)
            *numBytesRead = countReported.value_or (copied);
        if (failAfter.has_value() && position > *failAfter)
            return Steinberg::kResultFalse;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        data.insert (data.end(), static_cast<char*> (buffer), static_cast<char*> (buffer) + numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        if (seekFails)
            return Steinberg::kResultFalse;
        if (mode == kIBSeekSet)
            position = pos;
        else if (mode == kIBSeekCur)
            position += pos;
        else
            position = (int64_t) data.size() + pos;
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = claimedSize.value_or ((Steinberg::int64) data.size());
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kNotImplemented; }
};

//==============================================================================
// JUCE's VST3 wrapper appends a private section to the plug-in's chunk: a zero word, a binary
// ValueTree, the tree's size and "JUCEPrivateData".
Bytes withPrivateSection (Bytes state, const Bytes& tree, uint64_t claimedTreeSize)
{
    const auto appendWord = [&state] (uint64_t word) {
        for (int i = 0; i < 8; ++i)
            state.push_back ((char) ((word >> (8 * i)) & 0xff));
    };
    appendWord (0);
    state.insert (state.end(), tree.begin(), tree.end());
    appendWord (claimedTreeSize);
    for (const char* c = "JUCEPrivateData"; *c != 0; ++c)
        state.push_back (*c);
    return state;
}

// A binary ValueTree of type JUCEPrivateData whose counts are taken from the arguments.
Bytes privateTree (std::function<void (juce::MemoryOutputStream&)> body)
{
    juce::MemoryOutputStream out;
    out.writeString ("JUCEPrivateData");
    body (out);
    return bytesOf (out.getMemoryBlock());
}

// A state as the wrapper wrote it, without its private section.
Bytes withoutPrivateSection (const Bytes& state)
{
    const size_t tail = 15 + 8;
    if (state.size() < tail + 8 || std::memcmp (state.data() + state.size() - 15, "JUCEPrivateData", 15) != 0)
        return state;
    uint64_t treeSize = 0;
    std::memcpy (&treeSize, state.data() + state.size() - tail, 8);
    return Bytes (state.begin(), state.end() - (ptrdiff_t) (tail + treeSize + 8));
}

//==============================================================================
struct Plugin
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

Plugin load (bool vst3, const juce::String& path)
{
    Plugin p;
    if (vst3)
        p.format = std::make_unique<juce::VST3PluginFormat>();
    else
        p.format = std::make_unique<juce::LV2PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> types;
    p.format->findAllTypesForFile (types, path);
    if (types.size() != 1)
        return p;
    juce::String error;
    p.instance = p.format->createInstanceFromDescription (*types[0], 48000.0, 512, error);
    if (p.instance != nullptr)
        p.instance->prepareToPlay (48000.0, 512);
    return p;
}

void hostTicks (juce::AudioPluginInstance& plugin, int ticks)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < ticks; ++i)
    {
        buffer.clear();
        plugin.processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
}

void setDrive (juce::AudioPluginInstance& plugin, float value)
{
    for (auto* param : plugin.getParameters())
        if (param->getName (100) == "Drive")
            param->setValue (value);
    hostTicks (plugin, 5);
}

Bytes hostState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    return bytesOf (block);
}

Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor final : public juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

// The text that the LV2 keeps its state in, inside a saved Turtle state: its start and length.
std::optional<std::pair<size_t, size_t>> stateStringIn (const std::string& turtle)
{
    const auto key = turtle.find ("StateString>");
    if (key == std::string::npos)
        return {};
    const auto open = turtle.find ('"', key);
    if (open == std::string::npos)
        return {};
    const size_t quotes = turtle.compare (open, 3, "\"\"\"") == 0 ? 3 : 1;
    const auto close = turtle.find (std::string (quotes, '"'), open + quotes);
    if (close == std::string::npos)
        return {};
    return std::make_pair (open + quotes, close - open - quotes);
}

// Limits the child's address space to what it uses now and a margin, so that a state that asks for
// gigabytes is a failure here even on a machine that would give them.
void limitMemoryFromHere (size_t marginBytes)
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto vmSizeKb = status.fromFirstOccurrenceOf ("VmSize:", false, false).trim().getLargeIntValue();
    rlimit limit {};
    limit.rlim_cur = limit.rlim_max = (rlim_t) vmSizeKb * 1024 + marginBytes;
    setrlimit (RLIMIT_AS, &limit);
}

constexpr size_t kMemoryMargin = (size_t) 1 << 30;

//==============================================================================
enum class Expect
{
    unchanged, // refused: the plug-in's state stays as it was
    restored   // the saved state arrives whole
};

struct Vst3Case
{
    const char* name;
    Expect expect;
    // The stream to hand over, given the plug-in's own saved component state (with a different Drive).
    std::function<void (HostStream&, const Bytes& savedComponentState)> make;
};

const std::vector<Vst3Case>& vst3WrapperCases()
{
    using S = HostStream;
    static const std::vector<Vst3Case> cases {
        { "a valid state from a plain stream", Expect::restored, [] (S& s, const Bytes& saved) { s.data = saved; } },
        { "a valid state handed over one byte per read", Expect::restored,
          [] (S& s, const Bytes& saved) { s.data = saved; s.maxPerRead = 1; } },
        { "a valid state handed over 7 bytes per read, no size offered", Expect::restored,
          [] (S& s, const Bytes& saved) { s.data = saved; s.maxPerRead = 7; s.claimedSize.reset(); } },
        { "a read that reports a negative count", Expect::unchanged,
          [] (S& s, const Bytes& saved) { s.data = saved; s.countReported = -8; } },
        { "a read that reports a count of INT32_MIN", Expect::unchanged,
          [] (S& s, const Bytes& saved) { s.data = saved; s.countReported = std::numeric_limits<Steinberg::int32>::min(); } },
        { "a read that reports more bytes than were asked for", Expect::unchanged,
          [] (S& s, const Bytes& saved) { s.data = saved; s.countReported = std::numeric_limits<Steinberg::int32>::max(); } },
        { "a read that never reports its count", Expect::unchanged,
          [] (S& s, const Bytes& saved) { s.data = saved; s.reportsCount = false; } },
        { "a stream without end and without a size", Expect::unchanged,
          [] (S& s, const Bytes& saved) { s.data = saved; s.endless = true; s.claimedSize.reset(); } },
        { "the private section claims 2^40 bytes", Expect::unchanged,
          [] (S& s, const Bytes& saved) {
              s.data = withPrivateSection (withoutPrivateSection (saved), privateTree ([] (auto& o) { o.writeCompressedInt (0); o.writeCompressedInt (0); }), (uint64_t) 1 << 40);
          } },
        { "the private section claims 2^64 - 1 bytes", Expect::unchanged,
          [] (S& s, const Bytes& saved) { s.data = withPrivateSection (withoutPrivateSection (saved), {}, ~(uint64_t) 0); } },
        // A damaged tree inside a private section of the right size is read as far as it holds;
        // the plug-in's own state is then restored.
        { "the private tree claims 10^9 children and holds one", Expect::restored,
          [] (S& s, const Bytes& saved) {
              const auto tree = privateTree ([] (auto& o) {
                  o.writeCompressedInt (0);
                  o.writeCompressedInt (1000000000);
                  o.writeString ("child");
                  o.writeCompressedInt (0);
                  o.writeCompressedInt (0);
              });
              s.data = withPrivateSection (withoutPrivateSection (saved), tree, tree.size());
          } },
        { "the private tree holds an array that claims 2^31 - 1 elements", Expect::restored,
          [] (S& s, const Bytes& saved) {
              const auto tree = privateTree ([] (auto& o) {
                  o.writeCompressedInt (1);
                  o.writeString ("Junk");
                  o.writeCompressedInt (6); // the value's size
                  o.writeByte (7);          // an array
                  o.writeCompressedInt (std::numeric_limits<int>::max());
                  o.writeCompressedInt (0);
              });
              s.data = withPrivateSection (withoutPrivateSection (saved), tree, tree.size());
          } },
        { "the private tree holds a binary value that claims 2 GB", Expect::restored,
          [] (S& s, const Bytes& saved) {
              const auto tree = privateTree ([] (auto& o) {
                  o.writeCompressedInt (1);
                  o.writeString ("Junk");
                  o.writeCompressedInt (std::numeric_limits<int>::max());
                  o.writeByte (8); // binary
                  o.writeCompressedInt (0);
              });
              s.data = withPrivateSection (withoutPrivateSection (saved), tree, tree.size());
          } },
        // Control cases: these held before too.
        { "the private section claims one byte more than the whole state", Expect::unchanged,
          [] (S& s, const Bytes& saved) {
              auto state = withPrivateSection (withoutPrivateSection (saved), {}, 0);
              const auto size = (uint64_t) state.size() + 1;
              std::memcpy (state.data() + state.size() - 23, &size, 8);
              s.data = state;
          } },
        { "an empty stream", Expect::unchanged, [] (S&, const Bytes&) {} },
        { "a stream whose reads fail after 16 bytes", Expect::unchanged,
          [] (S& s, const Bytes& saved) { s.data = saved; s.maxPerRead = 16; s.failAfter = 16; } },
        { "a stream that can't seek", Expect::unchanged, [] (S& s, const Bytes& saved) { s.data = saved; s.seekFails = true; } },
        { "a stream that claims 100 MB - 1 and holds the state", Expect::restored,
          [] (S& s, const Bytes& saved) { s.data = saved; s.claimedSize = 100 * 1024 * 1024 - 1; } },
        { "64 MB of garbage", Expect::unchanged,
          [] (S& s, const Bytes&) {
              juce::Random random (64);
              s.data.resize ((size_t) 64 << 20);
              for (auto& c : s.data)
                  c = (char) random.nextInt (256);
          } },
    };
    return cases;
}

struct Lv2Case
{
    const char* name;
    Expect expect;
    std::function<std::string (const std::string& savedText)> text;
};

const std::vector<Lv2Case>& lv2WrapperCases()
{
    static const std::vector<Lv2Case> cases {
        { "the saved text", Expect::restored, [] (const std::string& saved) { return saved; } },
        { "-1.AAAA", Expect::unchanged, [] (const std::string&) { return std::string ("-1.AAAA"); } },
        { "-2147483648.AAAA", Expect::unchanged, [] (const std::string&) { return std::string ("-2147483648.AAAA"); } },
        { "2147483647.AAAA", Expect::unchanged, [] (const std::string&) { return std::string ("2147483647.AAAA"); } },
        { "99999999999.AAAA", Expect::unchanged, [] (const std::string&) { return std::string ("99999999999.AAAA"); } },
        { "18446744073709551615.AAAA", Expect::unchanged, [] (const std::string&) { return std::string ("18446744073709551615.AAAA"); } },
        { "a size one byte larger than its digits can fill", Expect::unchanged,
          [] (const std::string& saved) {
              const auto dot = saved.find ('.');
              return std::to_string (std::stoll (saved.substr (0, dot)) + 1) + saved.substr (dot);
          } },
        { "the saved digits behind -1", Expect::unchanged,
          [] (const std::string& saved) { return "-1" + saved.substr (saved.find ('.')); } },
        { "64 MB of digits behind a size they fill", Expect::unchanged,
          [] (const std::string&) {
              std::string text = std::to_string ((64 << 20) / 4 * 3) + ".";
              juce::Random random (64);
              const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+.";
              while (text.size() < (64 << 20))
                  text += digits[random.nextInt (64)];
              return text;
          } },
        // Control cases: these were refused before too.
        { "garbage before the dot", Expect::unchanged, [] (const std::string& saved) { return "x1" + saved.substr (saved.find ('.')); } },
        { "no dot", Expect::unchanged, [] (const std::string&) { return std::string ("AAAA"); } },
        { "0.AAAA", Expect::unchanged, [] (const std::string&) { return std::string ("0.AAAA"); } },
    };
    return cases;
}

std::string juceBase64 (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding().toStdString();
}

struct DecoderCase
{
    const char* name;
    std::function<Bytes()> chunk;
};

const std::vector<DecoderCase>& decoderCases()
{
    static const std::vector<DecoderCase> cases {
        { "closing tags in a comment, then 300000 levels", [] { return deepChunk ("<!--", "-->"); } },
        { "300000 levels", [] { return deepChunk ("", ""); } },
        { "closing tags in CDATA, then 300000 levels", [] { return deepChunk ("<![CDATA[", "]]>"); } },
        { "closing tags in a processing instruction, then 300000 levels", [] { return deepChunk ("<?x ", "?>"); } },
        { "closing tags in a DOCTYPE, then 300000 levels",
          [] { return chunkAround ("<!DOCTYPE OndevalMiniParameters [" + repeated ("</", 300000) + "]><OndevalMiniParameters>" + repeated ("<a>", 300000)); } },
    };
    return cases;
}

//==============================================================================
// One case in this process: 0 when it held, 1 when it did not, 2 when it could not run (3: the
// Standalone did not keep running or did not quit cleanly).
int runVst3Case (const juce::String& path, const Vst3Case& c)
{
    auto plugin = load (true, path);
    if (plugin.instance == nullptr)
        return 2;
    auto* component = componentOf (*plugin.instance);
    if (component == nullptr)
        return 2;

    setDrive (*plugin.instance, 0.73f);
    HostStream savedStream;
    if (component->getState (&savedStream) != Steinberg::kResultOk)
        return 2;
    const auto saved = savedStream.data;
    const auto expected = hostState (*plugin.instance);

    setDrive (*plugin.instance, 0.2f);
    const auto before = hostState (*plugin.instance);
    if (before == expected)
        return 2;

    HostStream stream;
    stream.claimedSize = 0;
    c.make (stream, saved);
    if (stream.claimedSize == 0)
        stream.claimedSize = (Steinberg::int64) stream.data.size();

    limitMemoryFromHere (kMemoryMargin);
    component->setState (&stream);
    hostTicks (*plugin.instance, 5);

    const auto after = hostState (*plugin.instance);
    return after == (c.expect == Expect::restored ? expected : before) ? 0 : 1;
}

int runLv2Text (const juce::String& path, Expect expect, const std::function<std::string (const std::string&)>& makeText)
{
    auto plugin = load (false, path);
    if (plugin.instance == nullptr)
        return 2;

    setDrive (*plugin.instance, 0.73f);
    const auto expected = hostState (*plugin.instance);
    const std::string expectedTurtle (expected.begin(), expected.end());
    const auto savedText = stateStringIn (expectedTurtle);

    setDrive (*plugin.instance, 0.2f);
    const auto before = hostState (*plugin.instance);
    std::string turtle (before.begin(), before.end());
    const auto slot = stateStringIn (turtle);
    if (! savedText || ! slot || before == expected)
        return 2;

    // The state as it was, with only the plug-in's text replaced: the port values stay those of now.
    turtle.replace (slot->first, slot->second, makeText (expectedTurtle.substr (savedText->first, savedText->second)));

    limitMemoryFromHere (kMemoryMargin);
    plugin.instance->setStateInformation (turtle.data(), (int) turtle.size());
    hostTicks (*plugin.instance, 5);

    // A restored text brings back Drive from the saved state; the port value in the Turtle we gave
    // is the present one, so compare the plug-in's own text.
    const auto after = hostState (*plugin.instance);
    const std::string afterTurtle (after.begin(), after.end());
    const auto afterText = stateStringIn (afterTurtle);
    if (! afterText)
        return 1;
    const auto textNow = afterTurtle.substr (afterText->first, afterText->second);
    const auto beforeText = std::string (before.begin(), before.end()).substr (slot->first, slot->second);
    const auto want = expect == Expect::restored ? expectedTurtle.substr (savedText->first, savedText->second) : beforeText;
    return textNow == want ? 0 : 1;
}

int runVst3Chunk (const juce::String& path, const Bytes& chunk)
{
    return runVst3Case (path, { "", Expect::unchanged, [&chunk] (HostStream& s, const Bytes&) { s.data = chunk; } });
}

//==============================================================================
// A shared preset's stored editor width: the editor opens within its own limits, whatever the
// preset says (a width of 23000 made a window that JUCE's renderer could not paint, and the host
// went down again each time the project was opened).
const juce::int64 kStoredEditorWidths[] = { -1, 0, 281, 752, 753, 5000, 23000, 2147483647 };

Bytes chunkWithEditorWidth (juce::int64 width)
{
    return chunkAround ("<OndevalMiniParameters autoGainEnabled=\"1\" editorWidth=\"" + std::to_string (width)
                        + "\" editorHeight=\"0\"/>");
}

int editorOpensWithinLimits (juce::AudioPluginInstance& plugin)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
        return 2;
    editor->setTopLeftPosition (20, 20);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    const auto width = editor->getWidth(), height = editor->getHeight();
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    std::cout << "    the editor opened at " << width << " x " << height << std::endl;
    return width >= 282 && width <= 752 && height >= 332 && height <= 884 ? 0 : 1;
}

int runVst3EditorWidth (const juce::String& path, juce::int64 width)
{
    auto plugin = load (true, path);
    auto* component = plugin.instance != nullptr ? componentOf (*plugin.instance) : nullptr;
    if (component == nullptr)
        return 2;
    HostStream stream;
    stream.data = chunkWithEditorWidth (width);
    stream.claimedSize = (Steinberg::int64) stream.data.size();
    component->setState (&stream);
    hostTicks (*plugin.instance, 2);
    return editorOpensWithinLimits (*plugin.instance);
}

int runLv2EditorWidth (const juce::String& path, juce::int64 width)
{
    auto plugin = load (false, path);
    if (plugin.instance == nullptr)
        return 2;
    const auto state = hostState (*plugin.instance);
    std::string turtle (state.begin(), state.end());
    const auto slot = stateStringIn (turtle);
    if (! slot)
        return 2;
    turtle.replace (slot->first, slot->second, juceBase64 (chunkWithEditorWidth (width)));
    plugin.instance->setStateInformation (turtle.data(), (int) turtle.size());
    hostTicks (*plugin.instance, 2);
    return editorOpensWithinLimits (*plugin.instance);
}

//==============================================================================
// The Standalone, started with a settings file that holds this saved state: it must keep running,
// and quit cleanly when asked to.
int runStandalone (const juce::String& standalonePath, const std::string& filterState)
{
    auto home = juce::File::createTempFile ("lumor-standalone-home");
    home.createDirectory();
    const auto settingsFile = home.getChildFile (".config").getChildFile ("THE LUMOR.settings");
    settingsFile.getParentDirectory().createDirectory();
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "THE LUMOR";
        options.filenameSuffix = ".settings";
        juce::PropertiesFile settings (settingsFile, options);
        settings.setValue ("filterState", juce::String (filterState));
        settings.saveIfNeeded();
    }

    std::vector<std::string> env { "HOME=" + home.getFullPathName().toStdString(),
                                   "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString() };
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "HOME=", 5) != 0 && std::strncmp (*e, "XDG_CONFIG_HOME=", 16) != 0)
            env.push_back (*e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    auto program = standalonePath.toStdString();
    char* argv[] = { program.data(), nullptr };
    pid_t pid = 0;
    if (posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return 2;

    int status = 0;
    bool exitedEarly = false;
    for (int i = 0; i < 50 && ! exitedEarly; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        exitedEarly = waitpid (pid, &status, WNOHANG) == pid;
    }
    if (exitedEarly)
    {
        std::cout << "    the Standalone ended by itself: "
                  << (WIFSIGNALED (status) ? "signal " + std::to_string (WTERMSIG (status)) : "exit " + std::to_string (WEXITSTATUS (status)))
                  << std::endl;
        home.deleteRecursively();
        return 3;
    }

    kill (pid, SIGINT);
    bool ended = false;
    for (int i = 0; i < 100 && ! ended; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        ended = waitpid (pid, &status, WNOHANG) == pid;
    }
    if (! ended)
    {
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
        std::cout << "    the Standalone did not quit when asked" << std::endl;
    }
    home.deleteRecursively();
    return ended && WIFEXITED (status) && WEXITSTATUS (status) == 0 ? 0 : 3;
}

//==============================================================================
// Parameter text as a VST3 host hands it over: EditController::getParamValueByString with a bare
// TChar pointer, which VST3 defines as a String128. The host here is raw VST3, since JUCE's own
// hosting always ends the text; the controller finds its processor through the component, as it
// does in any host that connects the two.
struct Vst3TextCase
{
    const char* name;
    std::u16string units; // without a terminator unless it holds one
    bool terminated;
};

const std::vector<Vst3TextCase>& vst3TextCases()
{
    static const std::vector<Vst3TextCase> cases {
        { "a plain number", u"0.5", true },
        { "a number far above every range", u"1e30", true },
        { "a lone high surrogate before the end", std::u16string (u"5") + (char16_t) 0xd800, true },
        { "a lone low surrogate", std::u16string (1, (char16_t) 0xdc00) + u"5", true },
        { "128 digits and no terminator", std::u16string (128, u'5'), false },
        { "127 digits and a high surrogate, no terminator", std::u16string (127, u'5') + (char16_t) 0xd800, false },
    };
    return cases;
}

// A String128 whose last unit is the last byte before a page that can't be read: reading one unit
// past it crashes the child.
struct GuardedText
{
    void* pages = MAP_FAILED;
    size_t pageSize = (size_t) sysconf (_SC_PAGESIZE);
    Steinberg::Vst::TChar* text = nullptr;

    explicit GuardedText (const Vst3TextCase& c)
    {
        pages = mmap (nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            return;
        mprotect (static_cast<char*> (pages) + pageSize, pageSize, PROT_NONE);
        const auto units = c.units.size() + (c.terminated ? 1 : 0);
        text = reinterpret_cast<Steinberg::Vst::TChar*> (static_cast<char*> (pages) + pageSize) - units;
        std::memcpy (text, c.units.data(), c.units.size() * sizeof (char16_t));
        if (c.terminated)
            text[c.units.size()] = 0;
    }
    ~GuardedText()
    {
        if (pages != MAP_FAILED)
            munmap (pages, 2 * pageSize);
    }
};

int runVst3Text (const juce::String& bundle, const Vst3TextCase& c)
{
    lumor::test::RawVst3 plugin (bundle);
    if (! plugin.ok())
        return 2;
    auto* controller = plugin.controller;
    if (controller->getParameterCount() < 30)
        return 2;

    int outOfRange = 0;
    GuardedText guarded (c);
    if (guarded.text == nullptr)
        return 2;
    for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        controller->getParameterInfo (i, info);
        Steinberg::Vst::ParamValue value = -1.0;
        if (controller->getParamValueByString (info.id, guarded.text, value) == Steinberg::kResultOk
            && ! (std::isfinite (value) && value >= 0.0 && value <= 1.0))
        {
            std::cout << "    parameter " << info.id << " read the text as " << value << std::endl;
            ++outOfRange;
        }
    }
    // A null pointer for text reads as nothing at all.
    Steinberg::Vst::ParameterInfo first {};
    controller->getParameterInfo (0, first);
    Steinberg::Vst::ParamValue ignored = 0.0;
    controller->getParamValueByString (first.id, nullptr, ignored);

    return outOfRange == 0 ? 0 : 1;
}

//==============================================================================
struct Paths
{
    juce::String vst3, lv2, standalone;
};

// Every case, in order; each runs in a child process of its own. The cases marked awaitsDecoder
// test the plug-in's own chunk decoder, which must refuse XML nested this deep without recursing.
struct Case
{
    std::string title;
    bool awaitsDecoder;
    std::function<int (const Paths&)> run;
};

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const auto& c : vst3WrapperCases())
        cases.push_back ({ std::string ("VST3: ") + c.name, false, [&c] (const Paths& p) { return runVst3Case (p.vst3, c); } });
    for (const auto& c : vst3TextCases())
        cases.push_back ({ std::string ("VST3 parameter text: ") + c.name, false, [&c] (const Paths& p) { return runVst3Text (p.vst3, c); } });
    for (const auto& c : lv2WrapperCases())
        cases.push_back ({ std::string ("LV2: ") + c.name, false, [&c] (const Paths& p) { return runLv2Text (p.lv2, c.expect, c.text); } });
    for (const auto& c : decoderCases())
    {
        cases.push_back ({ std::string ("VST3 chunk: ") + c.name, true, [&c] (const Paths& p) { return runVst3Chunk (p.vst3, c.chunk()); } });
        cases.push_back ({ std::string ("LV2 chunk: ") + c.name, true,
                           [&c] (const Paths& p) {
                               const auto text = juceBase64 (c.chunk());
                               return runLv2Text (p.lv2, Expect::unchanged, [&text] (const std::string&) { return text; });
                           } });
    }
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& c = decoderCases()[i];
        cases.push_back ({ std::string ("Standalone settings: ") + c.name, true,
                           [&c] (const Paths& p) { return runStandalone (p.standalone, juceBase64 (c.chunk())); } });
    }
    for (const auto width : kStoredEditorWidths)
    {
        const auto name = "stored editorWidth " + std::to_string (width);
        cases.push_back ({ "VST3 editor: " + name, false, [width] (const Paths& p) { return runVst3EditorWidth (p.vst3, width); } });
        cases.push_back ({ "LV2 editor: " + name, false, [width] (const Paths& p) { return runLv2EditorWidth (p.lv2, width); } });
        // The Standalone's cases take seconds each: only the widths that are out of bounds.
        if (width < 0 || width > 752)
            cases.push_back ({ "Standalone editor: " + name, false,
                               [width] (const Paths& p) { return runStandalone (p.standalone, juceBase64 (chunkWithEditorWidth (width))); } });
    }
    for (const char* filterState : { "-1.AAAA", "-2147483648.AAAA" })
        cases.push_back ({ std::string ("Standalone settings: ") + filterState, false,
                           [filterState] (const Paths& p) { return runStandalone (p.standalone, filterState); } });
    return cases;
}

std::string meaningOfExit (int code)
{
    switch (code)
    {
        case 1: return "the plug-in's state or value is not what it should be";
        case 2: return "could not run (plug-in not loaded or state not readable)";
        case 3: return "the Standalone did not keep running, or did not quit cleanly when asked";
        default: return "exited with " + std::to_string (code);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: lumor_hostile_state_test PATH.vst3 PATH.lv2 STANDALONE [wrapper|decoder]" << std::endl;
        return 2;
    }
    const Paths paths { juce::File (argv[1]).getFullPathName(), juce::File (argv[2]).getFullPathName(),
                        juce::File (argv[3]).getFullPathName() };
    const auto cases = allCases();

    if (argc == 6 && std::string (argv[4]) == "--case")
    {
        juce::ScopedJuceInitialiser_GUI juce;
        return cases.at ((size_t) std::stoul (argv[5])).run (paths);
    }

    const bool decoderSuite = argc >= 5 && std::string (argv[4]) == "decoder";
    int failures = 0, ran = 0;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        if (cases[i].awaitsDecoder != decoderSuite)
            continue;
        std::string outcome;
        const auto failed = lumor::test::runCaseInChild ({ argv[0], paths.vst3.toStdString(), paths.lv2.toStdString(), paths.standalone.toStdString(), "--case", std::to_string (i) }, 120, meaningOfExit, outcome);
        ++ran;
        failures += failed;
        std::cout << (failed ? "  FAILED: " : "  ok: ") << cases[i].title << ": " << outcome << std::endl;
    }
    std::cout << (ran - failures) << " passed, " << failures << " failed" << std::endl;
    return failures == 0 ? 0 : 1;
}
