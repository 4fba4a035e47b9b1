#pragma once

// The renderer's WAV reader: finds the format and the samples in a RIFF or RF64 file without
// trusting any size in it, and decodes the sample formats the renderer promises. Reads only the
// chunk headers and the format chunk into fixed buffers; nothing is allocated from a size the
// file claims. No JUCE, so that its fuzz target builds in seconds.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace lumor::wav
{
inline constexpr uint32_t kMinSampleRate = 8000;
inline constexpr uint32_t kMaxSampleRate = 768000;
inline constexpr const char* kSupportedFormats = "PCM 8, 16, 24 or 32-bit; float 32 or 64-bit";

enum class Encoding { pcm, ieeeFloat };

struct Layout
{
    Encoding encoding = Encoding::pcm;
    int bitsPerSample = 16;
    int numChannels = 2;
    uint32_t sampleRate = 48000;

    uint64_t dataOffset = 0;    // where the first frame starts
    uint64_t claimedBytes = 0;  // what the data chunk (or RF64's ds64) says it holds
    uint64_t dataBytes = 0;     // what the file holds of that

    int bytesPerFrame() const { return numChannels * bitsPerSample / 8; }
    uint64_t numFrames() const { return dataBytes / (uint64_t) bytesPerFrame(); }
    bool cutShort() const { return dataBytes < claimedBytes; }
};

// Reads up to size bytes at offset; returns how many it read (fewer only at the end), or -1.
using ReadAt = std::function<long long (uint64_t offset, void* destination, size_t size)>;

// The layout, or one line saying why the file can't be rendered (without the file's name).
std::variant<Layout, std::string> scan (const ReadAt& readAt, uint64_t fileSize);

// Converts numFrames frames of the layout's samples to floats in [-1, 1] (float files as they
// are), one destination per channel.
void decode (const Layout& layout, const uint8_t* frames, size_t numFrames, float* const* channels);
} // namespace lumor::wav
