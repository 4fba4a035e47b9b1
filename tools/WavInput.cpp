/*
 * Finds the audio in a RIFF or RF64 WAV file and converts its samples to float. scan walks the
 * chunk list through the caller's readAt callback, gathering the format, the sample data's
 * position and the RF64 size, and returns either a Layout or a sentence saying why the file is
 * refused. It reads headers only, so the caller fetches the sample bytes itself, starting at
 * dataOffset. decode then turns those bytes into one float array per channel, relying on the
 * sample widths that scan has already checked.
 */
#include "WavInput.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

namespace lumor::wav
{
namespace
{
// Assembling values byte by byte reads little-endian data on any host and from any alignment.
uint16_t u16 (const uint8_t* p) { return (uint16_t) (p[0] | p[1] << 8); }
uint32_t u32 (const uint8_t* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24; }
uint64_t u64 (const uint8_t* p) { return (uint64_t) u32 (p) | (uint64_t) u32 (p + 4) << 32; }
// The array reference of length 5 admits only four-character literals plus their terminator, which
// is not compared.
bool is (const uint8_t* p, const char (&id)[5]) { return std::memcmp (p, id, 4) == 0; }

// Text beyond 255 characters is cut off.
std::string format (const char* pattern, auto... values)
{
    char text[256];
    std::snprintf (text, sizeof (text), pattern, values...);
    return text;
}

// WAVE_FORMAT_EXTENSIBLE names its sample format with a GUID whose first two bytes are the plain
// format tag and whose other fourteen are always these.
constexpr std::array<uint8_t, 14> kSubFormatTail { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                   0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
constexpr uint16_t kTagPcm = 1, kTagFloat = 3, kTagExtensible = 0xFFFE;

struct Format
{
    uint16_t tag = 0;
    int numChannels = 0;
    uint32_t sampleRate = 0;
    int bitsPerSample = 0;
};

// The chunk must hold at least 16 readable bytes, or 40 when size says so. Values are only
// extracted here; refusal judges them.
std::variant<Format, std::string> readFormat (const uint8_t* chunk, uint32_t size)
{
    Format f;
    f.tag = u16 (chunk);
    f.numChannels = u16 (chunk + 2);
    f.sampleRate = u32 (chunk + 4);
    f.bitsPerSample = u16 (chunk + 14);

    if (f.tag == kTagExtensible)
    {
        // The 16-byte GUID starts at offset 24, so it ends exactly at byte 40.
        if (size < 40)
            return std::string ("its extensible format chunk is cut short");
        if (! std::equal (kSubFormatTail.begin(), kSubFormatTail.end(), chunk + 26))
            return std::string ("its extensible format chunk names a sample format lumor-render does not read (")
                   + kSupportedFormats + ")";
        // The plain tag replaces the extensible one, so later checks need not know which form the
        // file used.
        f.tag = u16 (chunk + 24);
    }
    return f;
}

// Returns the reason the format cannot be decoded, or nullopt if it can. decode depends on these
// limits: its switch treats any PCM width other than 8, 16 or 24 as 32.
std::optional<std::string> refusal (const Format& f)
{
    const bool pcm = f.tag == kTagPcm, ieeeFloat = f.tag == kTagFloat;
    if (! pcm && ! ieeeFloat)
        return format ("its sample format 0x%04x is not one lumor-render reads (%s)", f.tag, kSupportedFormats);
    if (f.numChannels == 0)
        return std::string ("it has no channels");
    if (f.numChannels > 2)
        return format ("it has %d channels; only mono and stereo are supported", f.numChannels);

    const int b = f.bitsPerSample;
    if (pcm ? (b != 8 && b != 16 && b != 24 && b != 32) : (b != 32 && b != 64))
        return format ("%d-bit %s is not supported (%s)", b, pcm ? "PCM" : "float", kSupportedFormats);

    if (f.sampleRate < kMinSampleRate || f.sampleRate > kMaxSampleRate)
        return format ("its sample rate %u Hz is outside %u..%u Hz", f.sampleRate, kMinSampleRate, kMaxSampleRate);
    return std::nullopt;
}
} // namespace

std::variant<Layout, std::string> scan (const ReadAt& readAt, uint64_t fileSize)
{
    const std::string notWav = std::string ("it is not a WAV file (lumor-render reads ") + kSupportedFormats + ")";

    uint8_t header[12];
    if (fileSize < sizeof (header) || readAt (0, header, sizeof (header)) != (long long) sizeof (header))
        return notWav;
    const bool rf64 = is (header, "RF64");
    if (! (is (header, "RIFF") || rf64) || ! is (header + 8, "WAVE"))
        return notWav;

    // The RIFF size is not trusted: writers that stream leave it wrong, so the file's own size ends
    // the search. Each step moves past at least a chunk header, so it ends within fileSize / 8 steps.
    std::optional<Format> fmt;
    std::optional<uint64_t> ds64DataSize;
    std::optional<Layout> data;

    // position never exceeds fileSize, so this unsigned subtraction cannot wrap. The walk
    // continues past the data chunk because the format chunk may follow it.
    for (uint64_t position = sizeof (header); fileSize - position >= 8;)
    {
        uint8_t chunkHeader[8];
        if (readAt (position, chunkHeader, 8) != 8)
            return std::string ("it cannot be read");

        const uint32_t size = u32 (chunkHeader + 4);
        const uint64_t body = position + 8;
        const uint64_t available = fileSize - body;
        uint64_t chunkSize = size;

        if (is (chunkHeader, "ds64") && rf64 && ! ds64DataSize)
        {
            uint8_t ds64[16];
            // Only the first 16 bytes are needed: the data size is the 64-bit value at offset 8.
            if (size < 28 || available < sizeof (ds64) || readAt (body, ds64, sizeof (ds64)) != (long long) sizeof (ds64))
                return std::string ("its RF64 size chunk is cut short");
            ds64DataSize = u64 (ds64 + 8);
        }
        else if (is (chunkHeader, "fmt ") && ! fmt)
        {
            std::array<uint8_t, 40> chunk {};
            // Longer chunks are read only up to 40 bytes, and shorter ones only to their own
            // length, so an 18-byte chunk reads 18.
            const size_t wanted = std::min<size_t> (size, chunk.size());
            if (size < 16 || available < wanted || readAt (body, chunk.data(), wanted) != (long long) wanted)
                return std::string ("its format chunk is cut short");

            auto read = readFormat (chunk.data(), size);
            if (auto* why = std::get_if<std::string> (&read))
                return *why;
            fmt = std::get<Format> (read);
        }
        else if (is (chunkHeader, "data"))
        {
            // RF64 keeps the real size in ds64 and marks the data chunk's own with all ones.
            if (rf64 && size == 0xFFFFFFFFu)
            {
                if (! ds64DataSize)
                    return std::string ("its RF64 size chunk is missing");
                chunkSize = *ds64DataSize;
            }

            // The first data chunk wins; later ones are only stepped over.
            if (! data)
            {
                Layout layout;
                layout.dataOffset = body;
                layout.claimedBytes = chunkSize;
                // A chunk claiming 1000 bytes with 600 left in the file gets dataBytes 600, while
                // claimedBytes keeps 1000.
                layout.dataBytes = std::min (chunkSize, available);
                data = layout;
            }
        }

        // Chunks are padded to even length. The first test keeps the subtraction from wrapping,
        // and together they keep the next position within the file. With 5 bytes claimed and 5
        // left, the pad is absent and the walk ends; with 6 left, it moves on by 6.
        if (chunkSize > available || available - chunkSize < (chunkSize & 1u))
            break;
        position = body + chunkSize + (chunkSize & 1u);
    }

    if (! fmt)
        return std::string ("it has no format chunk");
    // Checked after the walk, and before the missing-data check, so an unsupported format is the
    // reason reported when both apply.
    if (auto why = refusal (*fmt))
        return *why;
    if (! data)
        return std::string ("it has no data chunk");

    Layout layout = *data;
    layout.encoding = fmt->tag == kTagFloat ? Encoding::ieeeFloat : Encoding::pcm;
    layout.bitsPerSample = fmt->bitsPerSample;
    layout.numChannels = fmt->numChannels;
    layout.sampleRate = fmt->sampleRate;
    return layout;
}

// frames must hold numFrames whole interleaved frames, and each channel array needs room for
// numFrames floats.
void decode (const Layout& layout, const uint8_t* frames, size_t numFrames, float* const* channels)
{
    const int bytesPerSample = layout.bitsPerSample / 8;
    const int numChannels = layout.numChannels;

    // Integers are scaled by a power of two, so each conversion is exact up to float's own rounding.
    const auto convert = [&] (auto sampleAt) {
        for (size_t i = 0; i < numFrames; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] = sampleAt (frames + (i * (size_t) numChannels + (size_t) ch) * (size_t) bytesPerSample);
    };

    if (layout.encoding == Encoding::ieeeFloat)
    {
        // Float samples keep their scale and are not clamped, so values beyond -1..1 pass through.
        if (layout.bitsPerSample == 32)
            convert ([] (const uint8_t* p) { const uint32_t bits = u32 (p); float v; std::memcpy (&v, &bits, 4); return v; });
        else
            convert ([] (const uint8_t* p) { const uint64_t bits = u64 (p); double v; std::memcpy (&v, &bits, 8); return (float) v; });
        return;
    }

    switch (layout.bitsPerSample)
    {
        // 8-bit WAV samples are unsigned around 128: 0 becomes -1 and 255 becomes 127/128.
        case 8:  convert ([] (const uint8_t* p) { return (float) ((int) p[0] - 128) * 0x1p-7f; }); break;
        case 16: convert ([] (const uint8_t* p) { return (float) (int16_t) u16 (p) * 0x1p-15f; }); break;
        // Placing the three bytes at the top of a 32-bit word lets the shift back down extend the
        // sign: bytes 00 00 80 give -8388608, which scales to -1.
        case 24: convert ([] (const uint8_t* p) { return (float) ((int32_t) ((uint32_t) p[0] << 8 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 24) >> 8) * 0x1p-23f; }); break;
        default: convert ([] (const uint8_t* p) { return (float) (int32_t) u32 (p) * 0x1p-31f; }); break;
    }
}
} // namespace lumor::wav
