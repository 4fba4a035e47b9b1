#pragma once

#include <cstddef>
#include <vector>

namespace ondeval::demo
{
// A short piece of music made in code: kick, snare and hats, a bass line and pad chords at
// 120 bpm over the four-bar loop Am F C G. The same arguments always give the same samples.
struct Clip
{
    double sampleRate = 48000.0;
    std::vector<std::vector<float>> channels; // one or two, all numFrames() long

    size_t numFrames() const { return channels.empty() ? 0 : channels.front().size(); }
};

inline constexpr double kDefaultSeconds = 8.0;

// numChannels 1 folds the stereo mix to mono. The mix peaks at -3 dBFS.
Clip makeClip (double sampleRate, int numChannels = 2, double seconds = kDefaultSeconds);
} // namespace ondeval::demo
