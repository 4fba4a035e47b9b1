#pragma once

#include "DspCommon.h"

#include <array>

namespace ondeval
{

// Stereo soft saturator: drive-dependent pre-gain into an asymmetric tanh
// curve with a small even-order term, a one-pole lowpass that darkens as the
// drive rises, a 30 Hz DC blocker and a tabled output trim.
class DriveEffect
{
public:
    DriveEffect() = default;

    // Sets the rate-dependent coefficient and clears all state.
    // Oversampled, the rate is `oversampling` times the host's, whose lowpass it keeps.
    void prepare (double sampleRate, int oversampling = 1);

    // Clears the filter states and sets neutral coefficients; the next block
    // recomputes them.
    void reset();

    // Processes n samples of both channels in place. startAmount/endAmount are
    // the drive control at the start and end of the block (clamped to 0..1);
    // the coefficients follow the ramp in steps of 32 samples.
    void process (double* left, double* right, int n, double startAmount, double endAmount);

    // Output trim for a drive value x, linearly interpolated in a 21-point table.
    static double satTrimForAmount (double x);

private:
    static constexpr int kChunk = 32;

    void setCoefficients (double x);

    double sampleRate = 44100.0;
    double hostRate = 44100.0;
    int oversampling = 1;

    double driveNow = 0.0;
    double driveStart = 0.0;
    double driveEnd = 0.0;

    // The curve and its lowpass at the drive of the current chunk.
    struct Curve
    {
        double gain = 1.0, invGain = 1.0, evenWeight = 0.0, trim = 1.0;
        double lpCoeff = 0.0, lpOneMinusCoeff = 1.0;
    };
    Curve curve;

    struct Channel
    {
        dsp::OnePole lowpass;
        dsp::DcBlocker dcBlocker;
    };
    std::array<Channel, 2> channels {};

    double dcCoeff = 0.0;
};

} // namespace ondeval
