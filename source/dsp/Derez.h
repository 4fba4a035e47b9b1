#pragma once

#include <array>

namespace ondeval
{

// Lo-fi stage: band-limits the signal, holds it at 16 kHz and 9 kHz and
// quantises each held value to 255 levels relative to a fast level follower,
// so the resolution follows the signal rather than a fixed bit depth. The
// amount fades dry -> 16 kHz over its first half and 16 kHz -> 9 kHz over
// its second half.
class Derez
{
public:
    Derez() = default;

    // Sets the rate, the follower and filter coefficients and clears all state.
    void prepare (double sampleRate, int maxBlock);

    // Clears filter, hold and follower states and the active flag.
    void reset();

    // Processes n samples in place; startAmount/endAmount are the control at
    // the block's start and end. Below 0.0001 at both ends the audio is left
    // untouched.
    void processStereo (double* left, double* right, int n, float startAmount, float endAmount);

    // How close any quantiser input came to a rounding tie since the last
    // reset, in steps (0.5 at most): a margin that small maths differences
    // upstream must stay below to leave the output levels alone.
    double getClosestTie() const noexcept { return closestTie; }

private:
    struct Biquad
    {
        // Transposed direct form II; the kernel runs four sections as lanes.
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1 = 0.0, s2 = 0.0;

        void setLowpass (double fc, double fs) noexcept;
        void clear() noexcept { s1 = s2 = 0.0; }
    };

    struct Filtered;
    struct FilterKernel;

    void clearState() noexcept;
    double quantise (double filtered, double level) noexcept;

    double sampleRate = 44100.0;

    double counter16 = 0.0, counter9 = 0.0;
    double attackCoeff = 0.0;
    double releaseCoeff = 0.0;
    bool active = false;
    double closestTie = 0.5;

    // Two lowpass sections before each hold, a level follower and the held values.
    struct Channel
    {
        Biquad f16a, f16b, f9a, f9b;
        double level = 0.0001;
        double held16 = 0.0, held9 = 0.0;
    };
    std::array<Channel, 2> channels {};

    double period16 = 1.0;   // input samples per 16 kHz update
    double period9 = 1.0;    // input samples per 9 kHz update
};

} // namespace ondeval
