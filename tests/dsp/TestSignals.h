#pragma once

// Signal generators and measurements shared by the DSP tests.

#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace testsig
{

constexpr double kPi = 3.14159265358979323846;

// A stage's two channels, as the tests feed and read them.
struct Stereo
{
    std::vector<double> l, r;
};

inline std::vector<double> sine (int n, double freq, double fs, double amp, double phase = 0.0)
{
    std::vector<double> v (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t> (i)] = amp * std::sin (2.0 * kPi * freq * i / fs + phase);
    return v;
}

// Deterministic white noise in [-amp, amp).
inline std::vector<double> noise (int n, double amp, std::uint32_t seed = 12345u)
{
    std::vector<double> v (static_cast<size_t> (n));
    std::uint32_t s = seed;
    for (auto& x : v)
    {
        s = s * 1664525u + 1013904223u;
        x = amp * (static_cast<double> (s) / 2147483648.0 - 1.0);
    }
    return v;
}

inline double rms (const std::vector<double>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    if (to > v.size()) to = v.size();
    double acc = 0.0;
    for (size_t i = from; i < to; ++i)
        acc += v[i] * v[i];
    return to > from ? std::sqrt (acc / static_cast<double> (to - from)) : 0.0;
}

inline double mean (const std::vector<double>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    if (to > v.size()) to = v.size();
    double acc = 0.0;
    for (size_t i = from; i < to; ++i)
        acc += v[i];
    return to > from ? acc / static_cast<double> (to - from) : 0.0;
}

inline double peak (const std::vector<double>& v, size_t from = 0)
{
    double p = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}

// Amplitude of the component at freq over [from, to), Hann-windowed so that
// nearby components and the block edges leak little.
inline double toneAmplitude (const std::vector<double>& v, double freq, double fs,
                             size_t from = 0, size_t to = SIZE_MAX)
{
    if (to > v.size()) to = v.size();
    const size_t n = to - from;
    double re = 0.0, im = 0.0, wsum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * static_cast<double> (i) / static_cast<double> (n));
        const double ph = 2.0 * kPi * freq * static_cast<double> (i) / fs;
        re += w * v[from + i] * std::cos (ph);
        im -= w * v[from + i] * std::sin (ph);
        wsum += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / wsum;
}

inline bool allNormalOrZero (const std::vector<double>& v)
{
    for (double x : v)
    {
        const int c = std::fpclassify (x);
        if (c != FP_NORMAL && c != FP_ZERO)
            return false;
    }
    return true;
}

// Runs the enclosed code with flush-to-zero and denormals-are-zero, as the
// audio thread does, and restores the previous mode.
class ScopedFlushToZero
{
public:
#if defined(__aarch64__)
    // FPCR's FZ bit flushes subnormal inputs and results alike: x86's FTZ and DAZ in one.
    ScopedFlushToZero() : fpcr (readFpcr()) { writeFpcr (fpcr | (std::uint64_t { 1 } << 24)); }
    ~ScopedFlushToZero() { writeFpcr (fpcr); }
#else
    ScopedFlushToZero()
        : ftz (_MM_GET_FLUSH_ZERO_MODE()), daz (_MM_GET_DENORMALS_ZERO_MODE())
    {
        _MM_SET_FLUSH_ZERO_MODE (_MM_FLUSH_ZERO_ON);
        _MM_SET_DENORMALS_ZERO_MODE (_MM_DENORMALS_ZERO_ON);
    }
    ~ScopedFlushToZero()
    {
        _MM_SET_FLUSH_ZERO_MODE (ftz);
        _MM_SET_DENORMALS_ZERO_MODE (daz);
    }
#endif
    ScopedFlushToZero (const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator= (const ScopedFlushToZero&) = delete;

private:
#if defined(__aarch64__)
    static std::uint64_t readFpcr() noexcept
    {
        std::uint64_t value;
        asm volatile ("mrs %0, fpcr" : "=r"(value));
        return value;
    }
    static void writeFpcr (std::uint64_t value) noexcept { asm volatile ("msr fpcr, %0" : : "r"(value)); }

    std::uint64_t fpcr;
#else
    unsigned int ftz, daz;
#endif
};

} // namespace testsig
