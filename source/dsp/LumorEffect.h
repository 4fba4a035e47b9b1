#pragma once

#include "DspCommon.h"
#include "HeatChannel.h"
#include "TapeTransport.h"

#include <array>
#include <memory>

namespace ondeval
{

// The stereo tape-style circuit: one macro amount drives a tape transport and
// a heat channel per side through fixed curves, followed by a 60 Hz DC
// blocker, a tone section (top cut, low cut, presence lift) and a dry/wet
// fade-in at very low amounts. Hiss and saturation scale parts of the curves.
class LumorEffect
{
public:
    LumorEffect() = default;

    // Allocates the dry buffers for maxBlock samples (at least 1), prepares
    // the transports and heat channels and clears all state. Oversampled, the
    // rate is `oversampling` times the host's.
    void prepare (double sampleRate, int maxBlock, int oversampling = 1);

    // Clears transports (re-seeding their noise), heat channels (their noise
    // runs on), tone and DC-blocker states.
    void reset();

    // Block controls, each clamped to 0..1; set before every process call.
    void setAmount (double start, double end);
    void setHiss (double start, double end);
    void setSaturation (double start, double end);

    double getAmount() const noexcept { return amountNow; }

    // Processes in place. Only the first min(n, maxBlock) samples are touched;
    // with the amount below 0.0001 at both block ends nothing is touched.
    void process (double* left, double* right, int n);

private:
    static constexpr int kChunk = 32;

    struct OutputCoefficients;
    struct OutputKernel;

    double sampleRate = 44100.0;
    dsp::HostSamples hostSamples;
    int maxBlock = 1;

    double amountNow = 0.0;
    double amountStart = 0.0;
    double amountEnd = 0.0;
    double hissStart = 0.0;
    double hissEnd = 0.0;
    double saturationStart = 0.0;
    double saturationEnd = 0.0;

    // Tone section: three top-cut stages, a low cut and the presence lowpass.
    struct Tone
    {
        std::array<dsp::OnePole, 3> topCut {};
        dsp::OnePole lowCut;
        dsp::OnePole presence;
    };

    struct Channel
    {
        TapeTransport transport;
        HeatChannel heat;
        dsp::DcBlocker dcBlocker;
        Tone tone;
        std::unique_ptr<double[]> dry;
    };
    std::array<Channel, 2> channels;

    double dcCoeff = 0.0;

    double presenceCoeff = 0.0;  // 1200 Hz, depends on the rate only
};

} // namespace ondeval
