#pragma once

#include <cstdint>
#include <limits>

namespace ondeval
{

// Single-channel analogue-style colouring: a top-end lowpass, an
// envelope-aware soft clipper with a noise-driven wandering bias, and a
// level-riding section that lowers the low band, softens peaks and darkens
// when driven. Left and right instances use slightly different component
// constants and noise seeds so the two sides never saturate identically.
class HeatChannel
{
public:
    HeatChannel() = default;

    // channel 0 takes the left constants and seed, any other value the right.
    // Sets the rate, constants and seed and resets the state. Oversampled, the
    // rate is `oversampling` times the host's, whose samples the constants
    // below were tuned for.
    void prepare (double sampleRate, int channel, int oversampling = 1);

    // Restores filter, envelope and walk states; the noise generator runs on.
    void reset();

    // Processes n samples in place. With all four controls at zero the buffer
    // and the state are left untouched.
    void process (double* samples, int n);

    // Both sides at once, bit for bit what process() gives each. With equal
    // controls on the two, their recursions run side by side in one loop, so
    // that neither waits on its own latency alone.
    static void processPair (HeatChannel& left, HeatChannel& right, double* l, double* r, int n);

    // Controls, written by the owner before each chunk of at most 32 samples.
    double saturationAmount = 0.0;  // m, 0..0.25
    double noiseAmount = 0.0;       // a, 0..1
    double toneAmount = 0.0;        // l, 0..0.45
    double ridingAmount = 0.0;      // z, 0..0.35

private:
    static constexpr int kChunk = 32;

    bool isActive() const noexcept;
    void updateCoefficients (double m, double l) noexcept;

    // N channels (1 or 2) with equal controls over one chunk, compiled once per
    // vector target and run with the active one (dsp::runChunks).
    template <int N>
    struct Kernel;

    double sampleRate = 44100.0;

    double gainOffset = -0.04584359922446311;
    double biasOffset = 0.07619717428460718;
    double toneScale = 1.1322009035851806;
    double heatLowpassHz = 7942.329698940739;

    double toneState = 0.0;
    double biasPosition = 0.0;
    double biasVelocity = 0.0;
    // The pre-clip values of the last host sample's worth of samples.
    static constexpr int kMaxOversampling = 16;
    double previousPreClip[kMaxOversampling] {};
    int previousIndex = 0;
    double envelope = 0.0;
    double heatLowpass = 0.0;
    double lowBandGain = 1.0;
    double slowPeak = 0.0;
    double darkening = 0.0;
    double darkLowpass = 0.0;
    double lowBand = 0.0;
    std::uint32_t noiseState = 0x7B142C4Du;

    // Per host sample: the envelope's rise and fall, the bias walk's step scale,
    // velocity damping, position leak and velocity share, the riding peak's
    // rise and fall, the darkening's gain scale and leak; and how many samples
    // make one host sample.
    double envelopeRise = 0.005, envelopeFall = 0.0005;
    double walkStepScale = 1.0, walkDamping = 0.999, walkLeak = 0.9997, walkRate = 1.0;
    double peakRise = 0.002, peakFall = 0.0002;
    double darkGainScale = 1.0, darkLeak = -0.00002;
    int hostSampleLength = 1;

    // Rate-dependent coefficients.
    double gainFallCoeff = 0.0;    // 100 ms
    double gainRiseCoeff = 0.0;    // 500 ms
    double splitCoeff = 0.0;       // 800 Hz

    // Coefficients of the tone and heat sections, kept while their controls are unchanged.
    double cachedTone = std::numeric_limits<double>::quiet_NaN();
    double cachedSaturation = std::numeric_limits<double>::quiet_NaN();
    double toneCoeff = 0.0;
    double heatLpCoeff = 0.0;
    double tanhThreshold = 0.0;

    // The darkening filter's last cutoff and its coefficient.
    double lastDarkHz = -1.0;
    double lastDarkCoeff = 0.0;
};

} // namespace ondeval
