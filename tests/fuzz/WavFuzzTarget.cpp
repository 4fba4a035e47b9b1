// libFuzzer target for the renderer's WAV reader: any bytes as a file. Beyond "no crash, no read
// outside the file": an accepted file's layout must stay inside the file and within what the
// renderer promises, and its integer samples must decode to [-1, 1] (32-bit PCM's largest value
// rounds up to 1 in float).
#include "WavInput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "wav fuzz: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto readAt = [data, size] (uint64_t offset, void* destination, size_t wanted) -> long long {
        if (offset > size)
            return 0;
        const size_t n = std::min<size_t> (wanted, size - (size_t) offset);
        std::memcpy (destination, data + offset, n);
        return (long long) n;
    };

    const auto scanned = lumor::wav::scan (readAt, size);
    if (std::holds_alternative<std::string> (scanned))
    {
        if (std::get<std::string> (scanned).empty())
            fail ("a refusal without a reason");
        return 0;
    }

    const auto& layout = std::get<lumor::wav::Layout> (scanned);
    if (layout.dataOffset > size || layout.dataBytes > size - layout.dataOffset || layout.dataBytes > layout.claimedBytes)
        fail ("the data lies outside the file");
    if (layout.numChannels < 1 || layout.numChannels > 2 || layout.sampleRate < lumor::wav::kMinSampleRate
        || layout.sampleRate > lumor::wav::kMaxSampleRate)
        fail ("a layout outside what the renderer promises");

    // Decode what the file holds, in a copy of exactly that size, so that ASan sees any overrun.
    const size_t frames = (size_t) std::min<uint64_t> (layout.numFrames(), 1 << 16);
    std::vector<uint8_t> bytes (data + layout.dataOffset, data + layout.dataOffset + frames * (size_t) layout.bytesPerFrame());
    std::vector<float> left (frames), right (frames);
    float* channels[] = { left.data(), right.data() };
    lumor::wav::decode (layout, bytes.data(), frames, channels);

    if (layout.encoding == lumor::wav::Encoding::pcm)
        for (int ch = 0; ch < layout.numChannels; ++ch)
            for (size_t i = 0; i < frames; ++i)
                if (! (channels[ch][i] >= -1.0f && channels[ch][i] <= 1.0f))
                    fail ("an integer sample decoded outside [-1, 1]");
    return 0;
}
