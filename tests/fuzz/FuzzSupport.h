#pragma once

// What the fuzz targets share: the state envelope, and a mutator that builds deep nesting and long
// runs, which byte-level mutations rarely do.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace lumor::fuzz
{
// The envelope JUCE's copyXmlToBinary writes: magic "VC2!", the length of the text plus its
// terminator (little-endian), the text, a zero byte.
inline std::vector<uint8_t> wrapInEnvelope (const uint8_t* text, size_t size)
{
    std::vector<uint8_t> chunk (size + 9);
    const uint32_t magic = 0x21324356, length = (uint32_t) size + 1;
    for (size_t i = 0; i < 4; ++i)
    {
        chunk[i] = (uint8_t) (magic >> (8 * i));
        chunk[i + 4] = (uint8_t) (length >> (8 * i));
    }
    if (size > 0)
        std::memcpy (chunk.data() + 8, text, size);
    chunk[size + 8] = 0;
    return chunk;
}

// libFuzzer's own mutations, and one time in eight a short slice of the input repeated up to
// 131072 times in place: nesting thousands deep, or thousands of siblings or attributes, is where
// a recursive or quadratic reader breaks.
inline size_t mutateWithRepeats (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand random (seed);
    if (size == 0 || size >= maxSize || random() % 8 != 0)
        return LLVMFuzzerMutate (data, size, maxSize);

    const size_t start = random() % size;
    const size_t sliceLength = 1 + random() % std::min<size_t> (24, size - start);
    const size_t copies = std::min ((size_t) 1 << (random() % 18), (maxSize - size) / sliceLength);
    if (copies == 0)
        return LLVMFuzzerMutate (data, size, maxSize);

    const size_t added = copies * sliceLength;
    uint8_t* const sliceEnd = data + start + sliceLength;
    std::memmove (sliceEnd + added, sliceEnd, size - start - sliceLength);
    for (size_t i = 0; i < copies; ++i)
        std::memcpy (sliceEnd + i * sliceLength, data + start, sliceLength);
    return size + added;
}
} // namespace lumor::fuzz
