#include "OversampledEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Each doubling is one of JUCE's half-band stages. Polyphase IIR (allpass) stages rather than
// linear-phase FIR ones: a fraction of the latency and of the work for the same attenuation, at
// the price of some phase shift near the top of the band, which a saturating effect has anyway.
// The stage next to the host's rate decides what folds back into the audible band: a narrow
// transition (its stopband starts 6 % of its rate above the host's Nyquist frequency) and deep
// attenuation both ways, so that neither the upsampler's images nor the engine's harmonics above
// the host's band come back above the noise floor that the targets set. The inner stages only
// keep images away from the engine and have wide transitions.
struct StageDesign
{
    float transitionWidth, stopbandDb;
};
constexpr StageDesign kOuterStage { 0.06f, -110.0f };
constexpr StageDesign kInnerStage { 0.12f, -100.0f };

// Where an impulse comes out of the filters, up and straight back down. JUCE's own figure is the
// delay at DC; an allpass stage's impulse peaks a little later, and that is what a host lines
// up and what a musician hears.
int impulsePeak (juce::dsp::Oversampling<double>& filters)
{
    constexpr int block = 64, blocks = 8;
    filters.initProcessing (block);
    juce::AudioBuffer<double> buffer (2, block);
    int peakAt = 0;
    double peak = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        if (b == 0)
            buffer.setSample (0, 0, 1.0);
        juce::dsp::AudioBlock<double> samples (buffer);
        filters.processSamplesUp (samples);
        filters.processSamplesDown (samples);
        for (int i = 0; i < block; ++i)
            if (std::abs (buffer.getSample (0, i)) > peak)
            {
                peak = std::abs (buffer.getSample (0, i));
                peakAt = b * block + i;
            }
    }
    filters.reset();
    return peakAt;
}

int stagesFor (int factor)
{
    int stages = 0;
    while ((1 << stages) < factor)
        ++stages;
    return stages;
}
} // namespace

//==============================================================================
// The filters are designed here, so the latency is known before any prepare: it is the same in
// host samples at every rate.
OversampledEngine::OversampledEngine (int newFactor)
    : factor (newFactor), filters (std::make_unique<juce::dsp::Oversampling<double>> (2))
{
    jassert (isOversamplingFactor (factor) && factor > 1);

    for (int stage = 0; stage < stagesFor (factor); ++stage)
    {
        const auto& design = stage == 0 ? kOuterStage : kInnerStage;
        filters->addOversamplingStage (juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR,
                                       design.transitionWidth, design.stopbandDb, design.transitionWidth, design.stopbandDb);
    }
    filters->setUsingIntegerLatency (true);
    latency = impulsePeak (*filters);
}

void OversampledEngine::prepare (double hostRate, int maxHostBlock)
{
    maxHostBlock = std::max (1, maxHostBlock);
    filters->initProcessing ((size_t) maxHostBlock);
    hostBlock.setSize (2, maxHostBlock);
    engine.prepare (hostRate, maxHostBlock, factor);
}

void OversampledEngine::reset()
{
    filters->reset();
    engine.reset();
}

void OversampledEngine::startAt (const ChainSnapshot& snapshot)
{
    filters->reset();
    engine.startAt (snapshot);
}

void OversampledEngine::process (float* left, float* right, int n, const ChainSnapshot& snapshot)
{
    double* l = hostBlock.getWritePointer (0);
    double* r = hostBlock.getWritePointer (1);
    std::copy (left, left + n, l);
    std::copy (right, right + n, r);

    auto block = juce::dsp::AudioBlock<double> (hostBlock).getSubBlock (0, (size_t) n);
    auto high = filters->processSamplesUp (block);
    engine.process (high.getChannelPointer (0), high.getChannelPointer (1), (int) high.getNumSamples(), snapshot);
    filters->processSamplesDown (block);

    for (int i = 0; i < n; ++i)
    {
        left[i] = (float) l[i];
        right[i] = (float) r[i];
    }
}

//==============================================================================
OversamplingSwitch::OversamplingSwitch (OndevalEngine& engine) : hostRateEngine (engine)
{
    for (size_t i = 0; i < oversampled.size(); ++i)
        oversampled[i] = std::make_unique<OversampledEngine> (kOversamplingFactors[i + 1]);
}

void OversamplingSwitch::prepare (double hostRate, int maxHostBlock, int factor)
{
    int maxLatency = 0;
    for (auto& e : oversampled)
    {
        e->prepare (hostRate, std::min (maxHostBlock, kMaxOversampledBlock));
        maxLatency = std::max (maxLatency, e->getLatencySamples());
    }

    const double rate = hostRateEngine.isPrepared() ? hostRateEngine.sampleRate : hostRate;
    fadeStep = 1.0 / std::max (1.0, kSwitchFadeSeconds * rate);

    for (auto& side : dryRing)
        side.assign ((size_t) (maxLatency + std::max (1, maxHostBlock)), 0.0f);
    dryWrite = 0;

    active = isOversamplingFactor (factor) ? factor : 1;
    target.store (active, std::memory_order_relaxed);
    fade = 1.0;
}

// Only the engine that runs: the others start clean when they are switched to (switchTo), and
// clearing them all here (their wow lines alone are megabytes) would be work on the audio thread
// at every restored state for engines nobody hears.
void OversamplingSwitch::reset()
{
    if (active == 1)
        hostRateEngine.reset();
    for (auto& e : oversampled)
        if (e->getFactor() == active)
            e->reset();
    for (auto& side : dryRing)
        std::fill (side.begin(), side.end(), 0.0f);
    fade = 1.0;
}

int OversamplingSwitch::latencyFor (int factor) const noexcept
{
    for (const auto& e : oversampled)
        if (e->getFactor() == factor)
            return e->getLatencySamples();
    return 0;
}

void OversamplingSwitch::runActive (float* left, float* right, int n, const ChainSnapshot& snapshot)
{
    if (active == 1)
    {
        hostRateEngine.process (left, right, n, snapshot);
        return;
    }
    for (auto& e : oversampled)
        if (e->getFactor() == active)
            for (int start = 0; start < n; start += kMaxOversampledBlock)
                e->process (left + start, right + start, std::min (kMaxOversampledBlock, n - start), snapshot);
}

void OversamplingSwitch::switchTo (int factor, const ChainSnapshot& snapshot)
{
    active = factor;
    if (active == 1)
        hostRateEngine.startAt (snapshot);
    for (auto& e : oversampled)
        if (e->getFactor() == active)
            e->startAt (snapshot);
}

void OversamplingSwitch::process (float* left, float* right, int n, const ChainSnapshot& snapshot, int wantedFactor)
{
    if (! isOversamplingFactor (wantedFactor))
        wantedFactor = 1;
    target.store (wantedFactor, std::memory_order_relaxed);

    // Settled: the chain alone, so that 1 gives the engine's own bits.
    if (wantedFactor == active && fade >= 1.0)
    {
        runActive (left, right, n, snapshot);
        return;
    }

    // Fading out towards a switch, or in after one, one sample at a time so that the switch can
    // fall inside the block: the part after it runs on the new engine.
    int done = 0;
    while (done < n)
    {
        if (wantedFactor != active && fade <= 0.0)
            switchTo (wantedFactor, snapshot);

        const bool out = wantedFactor != active;
        // Samples until the fade ends (fading out) or the block ends.
        int len = n - done;
        if (out)
            len = std::min (len, std::max (1, (int) std::ceil (fade / fadeStep)));

        float* l = left + done;
        float* r = right + done;
        runActive (l, r, len, snapshot);
        for (int i = 0; i < len; ++i)
        {
            fade = std::clamp (fade + (out ? -fadeStep : fadeStep), 0.0, 1.0);
            const auto g = (float) ((3.0 - 2.0 * fade) * fade * fade);
            l[i] *= g;
            r[i] *= g;
        }
        done += len;
    }
}

void OversamplingSwitch::pushDry (const float* left, const float* right, int n) noexcept
{
    // With no latency the bypass reads no history: the host-rate chain skips the copy.
    const int size = (int) dryRing[0].size();
    if (size == 0 || (active == 1 && target.load (std::memory_order_relaxed) == 1))
        return;
    for (int i = 0; i < n; ++i)
    {
        dryRing[0][(size_t) dryWrite] = left[i];
        dryRing[1][(size_t) dryWrite] = right[i];
        dryWrite = dryWrite + 1 == size ? 0 : dryWrite + 1;
    }
}

void OversamplingSwitch::delayDry (float* left, float* right, int n) noexcept
{
    const int size = (int) dryRing[0].size();
    const int delay = getLatencySamples();
    if (size == 0 || delay == 0)
        return;
    for (int i = 0; i < n; ++i)
    {
        dryRing[0][(size_t) dryWrite] = left[i];
        dryRing[1][(size_t) dryWrite] = right[i];
        const int read = (dryWrite - delay + size) % size;
        left[i] = dryRing[0][(size_t) read];
        right[i] = dryRing[1][(size_t) read];
        dryWrite = dryWrite + 1 == size ? 0 : dryWrite + 1;
    }
}
