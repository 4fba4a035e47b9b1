#pragma once

// Channels as lanes: a kernel that runs N channels side by side keeps each
// recursion's state in a local array over a pass. Held in locals, the state
// can't be aliased by the pass's stores to the audio, so it stays in
// registers; ScopedLanes loads it from the channels and writes it back when
// the pass ends, so that no write-back can be forgotten.

#include <array>
#include <cstdint>

namespace ondeval
{
namespace dsp
{

// Left and right, or four filter sections, as one GCC vector (see PerTarget.h
// for when to use them).
typedef double Pair __attribute__ ((vector_size (16)));
typedef std::int64_t PairBits __attribute__ ((vector_size (16)));
typedef double Quad __attribute__ ((vector_size (32)));

template <int N, class Channel, class T>
class ScopedLanes
{
public:
    ScopedLanes (Channel* const* channelsToUse, T Channel::*memberToUse) noexcept
        : channels (channelsToUse), member (memberToUse)
    {
        for (int ch = 0; ch < N; ++ch)
            values[ch] = channels[ch]->*member;
    }

    ~ScopedLanes()
    {
        for (int ch = 0; ch < N; ++ch)
            channels[ch]->*member = values[ch];
    }

    ScopedLanes (const ScopedLanes&) = delete;
    ScopedLanes& operator= (const ScopedLanes&) = delete;

    T& operator[] (int ch) noexcept { return values[ch]; }

private:
    Channel* const* channels;
    T Channel::*member;
    T values[N];
};

// The state member of N channels for the length of a pass:
//     auto envelope = dsp::scopedLanes<N> (heat, &HeatChannel::envelope);
template <int N, class Channel, class T>
[[gnu::always_inline]] inline ScopedLanes<N, Channel, T> scopedLanes (Channel* const* channels, T Channel::*member) noexcept
{
    return { channels, member };
}

// A value the pass only reads, such as a coefficient.
template <int N, class Channel, class T>
[[gnu::always_inline]] inline std::array<T, N> lanesOf (Channel* const* channels, T Channel::*member) noexcept
{
    std::array<T, N> values;
    for (int ch = 0; ch < N; ++ch)
        values[ch] = channels[ch]->*member;
    return values;
}

} // namespace dsp
} // namespace ondeval
