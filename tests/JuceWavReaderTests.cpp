// JUCE's WAV reader on damaged and hostile files (our patch to it): no trap, no allocation or
// length taken on trust from the file, no endless loop, no depth it can't read. Each file is read
// in a child process with a bounded address space and an alarm, so that a fault shows as a failed
// case rather than the end of the suite.

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

void put16 (Bytes& b, uint32_t v) { b.push_back ((uint8_t) v); b.push_back ((uint8_t) (v >> 8)); }
void put32 (Bytes& b, uint32_t v) { put16 (b, v & 0xFFFF); put16 (b, v >> 16); }
void put64 (Bytes& b, uint64_t v) { put32 (b, (uint32_t) v); put32 (b, (uint32_t) (v >> 32)); }
void putId (Bytes& b, const char* id) { for (int i = 0; i < 4; ++i) b.push_back ((uint8_t) id[i]); }
void append (Bytes& b, const Bytes& more) { for (const auto byte : more) b.push_back (byte); }

// A chunk whose size field says claimedSize, followed by body (which may be shorter).
Bytes chunk (const char* id, uint32_t claimedSize, const Bytes& body = {})
{
    Bytes b;
    putId (b, id);
    put32 (b, claimedSize);
    append (b, body);
    return b;
}

Bytes chunk (const char* id, const Bytes& body) { return chunk (id, (uint32_t) body.size(), body); }

Bytes format (uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t byteRate = 0)
{
    Bytes b;
    put16 (b, tag);
    put16 (b, channels);
    put32 (b, rate);
    put32 (b, byteRate != 0 ? byteRate : rate * channels * bits / 8);
    put16 (b, (uint16_t) (channels * bits / 8));
    put16 (b, bits);
    return chunk ("fmt ", b);
}

Bytes riff (const std::vector<Bytes>& chunks)
{
    Bytes body;
    putId (body, "WAVE");
    for (const auto& c : chunks)
        append (body, c);
    Bytes b;
    putId (b, "RIFF");
    put32 (b, (uint32_t) body.size());
    append (b, body);
    return b;
}

Bytes samples16 (int frames, int channels)
{
    Bytes b;
    for (int i = 0; i < frames * channels; ++i)
        put16 (b, (uint16_t) (int16_t) ((i % 64 - 32) * 512));
    return b;
}

const Bytes pcm16 = format (1, 2, 48000, 16);

struct HostileFile
{
    const char* name;
    Bytes bytes;
    bool readable;    // a reader is expected; otherwise createReaderFor refuses the file
    int64_t maxFrames; // what the file can hold at most, for a readable file
};

std::vector<HostileFile> hostileFiles()
{
    // RF64 keeps the real sizes in ds64: the RIFF size right, the data's 2^62 bytes.
    const auto rf64Chunks = { pcm16, chunk ("data", 0xFFFFFFFFu, samples16 (100, 2)) };
    size_t riffSize = 4 + 8 + 28;
    for (const auto& c : rf64Chunks)
        riffSize += c.size();
    Bytes ds64;
    put64 (ds64, riffSize);
    put64 (ds64, uint64_t (1) << 62);
    put64 (ds64, 0);
    put32 (ds64, 0);
    Bytes rf64Body;
    putId (rf64Body, "WAVE");
    append (rf64Body, chunk ("ds64", ds64));
    for (const auto& c : rf64Chunks)
        append (rf64Body, c);
    Bytes rf64;
    putId (rf64, "RF64");
    put32 (rf64, 0xFFFFFFFFu);
    append (rf64, rf64Body);

    Bytes adtl;
    putId (adtl, "adtl");
    append (adtl, chunk ("labl", 1000, {}));

    return {
        { "more than 64 bits, negative rate", riff ({ format (1, 2, 0xFFFFFFFFu, 72, 0x80000000u), chunk ("data", samples16 (2, 2)) }), false, 0 },
        { "data claiming 4 GB", riff ({ pcm16, chunk ("data", 0xFFFFFFF0u, samples16 (500, 2)) }), true, 500 },
        { "RF64 data claiming 2^62 bytes", rf64, true, 100 },
        { "bext claiming 4 GB", riff ({ pcm16, chunk ("data", samples16 (10, 2)), chunk ("bext", 0xFFFFFFF0u, Bytes (64, 'b')) }), true, 10 },
        { "smpl claiming 4 GB", riff ({ pcm16, chunk ("data", samples16 (10, 2)), chunk ("smpl", 0xFFFFFFF0u, Bytes (64, 0)) }), true, 10 },
        { "inst claiming 4 GB", riff ({ pcm16, chunk ("data", samples16 (10, 2)), chunk ("inst", 0xFFFFFFF0u, Bytes (7, 1)) }), true, 10 },
        { "cue claiming 4 GB", riff ({ pcm16, chunk ("data", samples16 (10, 2)), chunk ("cue ", 0xFFFFFFF0u, Bytes (28, 0)) }), true, 10 },
        { "LIST adtl cut short", riff ({ pcm16, chunk ("data", samples16 (10, 2)), chunk ("LIST", 100000, adtl) }), true, 10 },
        { "12-bit PCM", riff ({ format (1, 1, 48000, 12, 72000), chunk ("data", samples16 (10, 1)) }), false, 0 },
        { "16-bit float", riff ({ format (3, 1, 48000, 16), chunk ("data", samples16 (10, 1)) }), false, 0 },
        { "24-bit float", riff ({ format (3, 1, 48000, 24), chunk ("data", Bytes (30, 0)) }), false, 0 },
    };
}

// Runs in the child: exits 0 when the reader did what the case expects, 1 when not.
[[noreturn]] void readInChild (const HostileFile& file)
{
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    // Room for what a small file needs, not for what it claims.
    long pages = 0;
    std::ifstream ("/proc/self/statm") >> pages;
    const rlim_t limit = (rlim_t) pages * (rlim_t) ::sysconf (_SC_PAGESIZE) + ((rlim_t) 512 << 20);
    const rlimit addressSpace { limit, limit };
    ::setrlimit (RLIMIT_AS, &addressSpace);
#endif
    ::alarm (10);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (file.bytes.data(), file.bytes.size(), false), true));
    if ((reader != nullptr) != file.readable)
        std::_Exit (1);
    if (reader != nullptr)
    {
        if (reader->lengthInSamples > file.maxFrames)
            std::_Exit (1);
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    }
    std::_Exit (0);
}
} // namespace

TEST (JuceWavReader, HostileFilesAreRefusedOrReadOnlyAsFarAsTheyGo)
{
    // Under user-mode emulation (the arm64 build's tests) the child can't execute the test
    // program again, since only the emulator can run it: the child is forked only.
    GTEST_FLAG_SET (death_test_style, std::getenv ("LUMOR_DEATH_TESTS_FORK_ONLY") != nullptr ? "fast" : "threadsafe");
    for (const auto& file : hostileFiles())
    {
        SCOPED_TRACE (file.name);
        EXPECT_EXIT (readInChild (file), testing::ExitedWithCode (0), "");
    }
}

TEST (JuceWavReader, AnOrdinaryFileStillReadsExactly)
{
    const auto bytes = riff ({ pcm16, chunk ("LIST", Bytes { 'I', 'N', 'F', 'O' }), chunk ("data", samples16 (300, 2)) });
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::MemoryInputStream (bytes.data(), bytes.size(), false), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 300);
    EXPECT_EQ (reader->sampleRate, 48000.0);

    juce::AudioBuffer<float> buffer (2, 300);
    ASSERT_TRUE (reader->read (&buffer, 0, 300, 0, true, true));
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ (buffer.getSample (i % 2, i / 2), (float) ((i % 64 - 32) * 512) / 32768.0f) << i;
}
