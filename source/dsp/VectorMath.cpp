// Compiled once per instruction set by Highway's foreach_target.h; the
// functions at the end pick a table entry by the active target.

// Only the sets the plug-in offers, beside the baseline every table needs: on
// aarch64 the fixed-width SVE variants are left to the generic SVE builds.
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3_DL | HWY_SVE_256 | HWY_SVE2_128)
#endif

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further target, so it has to name this very
// file as the include path finds it.
#define HWY_TARGET_INCLUDE "dsp/VectorMath.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

#include <algorithm>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace ondeval
{
namespace vmath
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Applies op to whole vectors, then to the tail through a padded copy.
template <class Op>
HWY_INLINE void apply (const double* x, double* y, int n, Op op)
{
    const hn::ScalableTag<double> d;
    const int lanes = static_cast<int> (hn::Lanes (d));
    int i = 0;
    // The loads and stores are unaligned, since callers may pass any address. Each vector is read
    // before its result is written, so x and y may be the same array. With 4 lanes and n = 11, the
    // loop covers 0 to 7 and leaves 3 values for the tail.
    for (; i + lanes <= n; i += lanes)
        hn::StoreU (op (d, hn::LoadU (d, x + i)), d, y + i);
    if (i < n)
    {
        HWY_ALIGN double tail[HWY_MAX_BYTES / sizeof (double)] = {};
        // The spare lanes hold 1.0, which lies in the domain of every op used here, including the
        // log in PowArray, where a zero would be log(0). Their results are not copied out. For 3
        // values in 4 lanes, the last lane is padding.
        std::fill (tail, tail + lanes, 1.0);
        std::memcpy (tail, x + i, sizeof (double) * static_cast<size_t> (n - i));
        hn::Store (op (d, hn::Load (d, tail)), d, tail);
        std::memcpy (y + i, tail, sizeof (double) * static_cast<size_t> (n - i));
    }
}

void TanhArray (const double* x, double* y, int n)
{
    apply (x, y, n, [] (auto d, auto v) { return hn::Tanh (d, v); });
}

void ExpArray (const double* x, double* y, int n)
{
    apply (x, y, n, [] (auto d, auto v) { return hn::Exp (d, v); });
}

void SinArray (const double* x, double* y, int n)
{
    apply (x, y, n, [] (auto d, auto v) { return hn::Sin (d, v); });
}

void PowArray (const double* x, double e, double* y, int n)
{
    // Works through the logarithm, so x has to be positive: for x = 4 and e = 0.5, log gives
    // 1.386, the product is 0.693 and exp returns 2.
    apply (x, y, n, [e] (auto d, auto v) { return hn::Exp (d, hn::Mul (hn::Set (d, e), hn::Log (d, v))); });
}

} // namespace HWY_NAMESPACE
} // namespace vmath
} // namespace ondeval
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "VectorMath.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ondeval
{
namespace vmath
{

HWY_EXPORT (TanhArray);
HWY_EXPORT (ExpArray);
HWY_EXPORT (SinArray);
HWY_EXPORT (PowArray);

namespace
{
std::int64_t highwayBit (Target target) noexcept
{
    switch (target)
    {
        case Target::sse4: return HWY_SSE4;
        case Target::avx2: return HWY_AVX2;
        case Target::avx512: return HWY_AVX3;
        case Target::neon: return HWY_NEON;
        case Target::sve: return HWY_SVE;
        case Target::sve2: return HWY_SVE2;
        case Target::scalar: break;
    }
    return 0;
}

bool cpuHas (Target target) noexcept
{
    // Both masks count: the CPU must run the set and this build must hold code for it, or the
    // dispatch table would have no entry to call.
    return target == Target::scalar || (hwy::SupportedTargets() & HWY_TARGETS & highwayBit (target)) != 0;
}

// Index into the dispatch tables of the target's compiled entry.
int tableIndex (Target target) noexcept
{
    // Moves the target's bit to where the chosen-target mask keeps it, then counts the zeros below
    // it to get the table position. The count needs a nonzero mask, so the target must have passed
    // cpuHas and must not be scalar, whose bit is 0.
    const std::int64_t mask = HWY_CHOSEN_TARGET_SHIFT (highwayBit (target)) & HWY_CHOSEN_TARGET_MASK_TARGETS;
    return static_cast<int> (hwy::Num0BitsBelowLS1Bit_Nonzero64 (static_cast<std::uint64_t> (mask)));
}

struct Active
{
    std::atomic<Target> target { Target::scalar };
    std::atomic<int> index { 0 };
};

Active& active() noexcept
{
    // A function-local static is built on first use, so the load-time setTarget below finds it
    // ready whatever the order of static initialisation.
    static Active a;
    return a;
}

constexpr Target allTargets[] { Target::scalar, Target::sse4, Target::avx2, Target::avx512,
                                Target::neon,   Target::sve,  Target::sve2 };

Target chooseAtLoad() noexcept
{
    // A name that is unknown or that the CPU can't run falls through to the automatic choice:
    // avx512 forced on a CPU that stops at avx2 gives avx2.
    if (const char* forced = std::getenv ("LUMOR_SIMD"))
        for (Target t : allTargets)
            if (std::strcmp (forced, targetName (t)) == 0 && cpuHas (t))
                return t;

    // Best first, as Highway's own dispatch ranks them.
    for (Target t : { Target::avx512, Target::avx2, Target::sse4, Target::sve2, Target::sve, Target::neon })
        if (cpuHas (t))
            return t;
    return Target::scalar;
}

[[maybe_unused]] const bool chosenAtLoad = setTarget (chooseAtLoad());

inline bool vectorIndex (int& index) noexcept
{
    // On false, index is left alone and the caller takes its C library loop.
    if (active().target.load (std::memory_order_relaxed) == Target::scalar)
        return false;
    index = active().index.load (std::memory_order_relaxed);
    return true;
}
} // namespace

Target activeTarget() noexcept
{
    return active().target.load (std::memory_order_relaxed);
}

bool setTarget (Target target) noexcept
{
    if (! cpuHas (target))
        return false;
    // These are two separate stores, not one step for other threads, which is why a switch has to
    // wait until no processing runs.
    active().index.store (target == Target::scalar ? 0 : tableIndex (target), std::memory_order_relaxed);
    active().target.store (target, std::memory_order_relaxed);
    return true;
}

std::vector<Target> availableTargets()
{
    std::vector<Target> targets;
    for (Target t : allTargets)
        if (cpuHas (t))
            targets.push_back (t);
    return targets;
}

const char* targetName (Target target) noexcept
{
    switch (target)
    {
        case Target::sse4: return "sse4";
        case Target::avx2: return "avx2";
        case Target::avx512: return "avx512";
        case Target::neon: return "neon";
        case Target::sve: return "sve";
        case Target::sve2: return "sve2";
        case Target::scalar: break;
    }
    return "scalar";
}

void tanh (const double* x, double* y, int n) noexcept
{
    if (int index = 0; vectorIndex (index))
        return HWY_DISPATCH_TABLE (TanhArray)[index] (x, y, n);
    // The std:: is needed: inside this namespace plain tanh would name the array function.
    for (int i = 0; i < n; ++i)
        y[i] = std::tanh (x[i]);
}

void exp (const double* x, double* y, int n) noexcept
{
    if (int index = 0; vectorIndex (index))
        return HWY_DISPATCH_TABLE (ExpArray)[index] (x, y, n);
    for (int i = 0; i < n; ++i)
        y[i] = std::exp (x[i]);
}

void sin (const double* x, double* y, int n) noexcept
{
    if (int index = 0; vectorIndex (index))
        return HWY_DISPATCH_TABLE (SinArray)[index] (x, y, n);
    for (int i = 0; i < n; ++i)
        y[i] = std::sin (x[i]);
}

void pow (const double* x, double e, double* y, int n) noexcept
{
    if (int index = 0; vectorIndex (index))
        return HWY_DISPATCH_TABLE (PowArray)[index] (x, e, y, n);
    for (int i = 0; i < n; ++i)
        y[i] = std::pow (x[i], e);
}

} // namespace vmath
} // namespace ondeval

#endif // HWY_ONCE
