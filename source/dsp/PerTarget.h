#pragma once

// Plain stage code compiled once per instruction set and run with the active
// vector-maths target, so that the passes around the tanh, exp and pow get the
// same register width as those. Every build rounds each operation alike
// (no contraction, -ffp-contract=off), so the output bits do not depend on
// which one runs.
//
// Write a kernel's lanes as plain loops over arrays (see Lanes.h), which every
// build vectorises as its width allows; a GCC vector type (dsp::Pair,
// dsp::Quad) is worth it only where a recursion's lanes must stay in registers
// across samples and the loops would spill them, and then only on the targets
// whose registers hold the whole vector: the kernel chooses by its Target.

#include "VectorMath.h"

#include <algorithm>

namespace ondeval
{
namespace dsp
{

// K::body<Target> must be an always-inline static function template: each entry
// below inlines it into code built for its set, and tells it which set that is.
// Out-of-line helpers it calls stay baseline. Each architecture builds only its
// own sets; on any other the kernels run the baseline build alone.
template <class K>
struct PerTarget
{
    template <class... A>
    static void run (A... a) noexcept
    {
        switch (vmath::activeTarget())
        {
#if defined(__x86_64__) || defined(__i386__)
            case vmath::Target::sse4: return sse4 (a...);
            case vmath::Target::avx2: return avx2 (a...);
            case vmath::Target::avx512: return avx512 (a...);
#elif defined(__aarch64__)
            case vmath::Target::neon: return neon (a...);
            case vmath::Target::sve: return sve (a...);
            case vmath::Target::sve2: return sve2 (a...);
#endif
            default: break; // scalar, and the other architecture's targets, which are never active
        }
        K::template body<vmath::Target::scalar> (a...);
    }

private:
#if defined(__x86_64__) || defined(__i386__)
    template <class... A>
    [[gnu::target ("sse4.2")]] static void sse4 (A... a) noexcept { K::template body<vmath::Target::sse4> (a...); }

    template <class... A>
    [[gnu::target ("avx2")]] static void avx2 (A... a) noexcept { K::template body<vmath::Target::avx2> (a...); }

    template <class... A>
    [[gnu::target ("avx512f,avx512vl,avx512dq,avx512bw")]] static void avx512 (A... a) noexcept { K::template body<vmath::Target::avx512> (a...); }
#elif defined(__aarch64__)
    // Every aarch64 CPU has NEON, so its entry is the baseline build.
    template <class... A>
    static void neon (A... a) noexcept { K::template body<vmath::Target::neon> (a...); }

    template <class... A>
    [[gnu::target ("+sve")]] static void sve (A... a) noexcept { K::template body<vmath::Target::sve> (a...); }

    template <class... A>
    [[gnu::target ("+sve2")]] static void sve2 (A... a) noexcept { K::template body<vmath::Target::sve2> (a...); }
#endif
};

// The chunk loop of a one-channel stage (the heat channel, the tape
// transport): N = 1 runs one channel, N = 2 runs left and right side by side
// as the lanes of Kernel<2>. Each chunk of at most chunkSize samples goes to
// the kernel built for the active target.
template <template <int> class Kernel, int chunkSize, int N, class Channel>
void runChunks (Channel* const (&channels)[N], double* const (&samples)[N], int n) noexcept
{
    for (int k = 0; k < n; k += chunkSize)
    {
        double* x[N];
        for (int ch = 0; ch < N; ++ch)
            x[ch] = samples[ch] + k;
        PerTarget<Kernel<N>>::run (static_cast<Channel* const*> (channels), static_cast<double* const*> (x),
                                   std::min (chunkSize, n - k));
    }
}

} // namespace dsp
} // namespace ondeval
