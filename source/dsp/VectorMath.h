#pragma once

#include <vector>

namespace ondeval
{
namespace vmath
{

// Where the stages' tanh, exp, sin and pow over a chunk run. Scalar is the C
// library, one value at a time, and gives the reference output bits; the
// others are vector code for that instruction set, a few ulp from it. A build
// holds the x86-64 ones (sse4, avx2, avx512) or the aarch64 ones (neon, sve,
// sve2); the others are never available.
enum class Target
{
    scalar,
    sse4,
    avx2,
    avx512,
    neon,
    sve,
    sve2
};

// The target in use. At load it is the best vector target the CPU has, or the
// one LUMOR_SIMD names (scalar, sse4, avx2, avx512, neon, sve, sve2) when the
// CPU has that.
Target activeTarget() noexcept;

// Switches every instance to the target; false (and no change) when the CPU
// lacks it. Only while no audio is processed: tests and the benchmark.
bool setTarget (Target target) noexcept;

// The targets this CPU can run, scalar first.
std::vector<Target> availableTargets();

const char* targetName (Target target) noexcept;

// y[i] = f(x[i]) for i < n; x and y may be the same array.
void tanh (const double* x, double* y, int n) noexcept;
void exp (const double* x, double* y, int n) noexcept;
void sin (const double* x, double* y, int n) noexcept;

// y[i] = x[i]^e for positive x[i] (as exp(e log x) on the vector targets).
void pow (const double* x, double e, double* y, int n) noexcept;

} // namespace vmath
} // namespace ondeval
