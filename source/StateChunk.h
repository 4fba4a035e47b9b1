#pragma once

#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

// Everything the plug-in keeps in its host's project, and the chunk that carries it: JUCE's
// binary XML envelope around one document. Decoding refuses anything that is not such a
// document and repairs what a damaged or old one leaves out.
struct SavedState
{
    // The parameter tree as the processor holds it; after decoding, with every parameter present.
    juce::ValueTree parameters;
    // Per parameter index, the value to write for it (in range, on its step grid); encoding only.
    std::array<std::optional<double>, ondeval::params::kNumParameters> values {};
    bool autoGainEnabled = false;
    int editorWidth = 0, editorHeight = 0;
    // The chain's oversampling factor while playing (1: off), and while the host renders offline
    // (0: as while playing). Not parameters: hosts neither automate nor list them.
    int oversampling = 1, renderOversampling = 0;
    // (controller number, parameter id), ascending by controller.
    std::vector<std::pair<int, juce::String>> controllerMappings;
};

namespace StateChunk
{
// A saved state is a few kilobytes; anything past this is no state of ours.
inline constexpr int kMaxChunkBytes = 64 << 20;

void encode (const SavedState& state, juce::MemoryBlock& destData);
std::optional<SavedState> decode (const void* data, int sizeInBytes);
} // namespace StateChunk
