/*
 * Runs a stereo signal through input gain, three reorderable effect stages, output gain and a
 * limiter, one block at a time. Sizes and coefficients come from prepare, which has to run before
 * process because it allocates the double work buffers the stages share. process copies the host
 * samples into those buffers, each stage rewrites them in place, and fadeAndLimit writes the
 * result back to the host channels. Parameter targets are set once at the start of a block and the
 * stages advance their own smoothers by the block length. A change of stage order waits until the
 * output has faded to silence.
 */
#include "OndevalEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Share of the old value a one-pole follower keeps per sample, so a step closes to 1/e of its
// distance after `seconds`. For 0.002 s at 48000 Hz that is exp (-1/96), about 0.9896.
double onePole (double seconds, double fs)
{
    return std::exp (-1.0 / (seconds * fs));
}

void resetSmoother (OndevalEngine::Smoother& s, double fs, double seconds, float value)
{
    s.reset (fs, seconds);
    s.setCurrentAndTargetValue (value);
}

// Current value, then advance by n: the two ends of a block ramp.
std::pair<float, float> takeBlockRamp (OndevalEngine::Smoother& s, int n)
{
    const float start = s.getCurrentValue();
    s.skip (n);
    return { start, s.getCurrentValue() };
}
} // namespace

//==============================================================================
double OndevalEngine::gainFactor (float v)
{
    // The bottom of the range is true silence, where the curve alone would stop near -60 dB. Above
    // it the scale is 66 dB long: v = 1 gives +6 dB, about 1.995, and unity lies at v = 60/66,
    // about 0.909.
    if (v <= 0.001f)
        return 0.0;
    return std::pow (10.0, (66.0 * (double) v - 60.0) / 20.0);
}

void OndevalEngine::prepare (double fs, int maxBlock, int newOversampling)
{
    // Whatever the host announces: no rate below 1 Hz or above 1 MHz, blocks of at least one sample.
    fs = std::isfinite (fs) ? std::clamp (fs, kMinSampleRate, kMaxSampleRate) : 48000.0;
    maxBlock = std::max (1, maxBlock);

    oversampling = std::max (1, newOversampling);
    // Scaled after the clamp, so the rate limits apply to the host's rate and every time constant
    // below counts oversampled samples.
    fs *= oversampling;
    maxBlock *= oversampling;

    sampleRate = fs;
    maxBlockSize = maxBlock;

    drive.prepare (fs, oversampling);
    lumorEffect.prepare (fs, maxBlock, oversampling);
    lumorWow.prepare (fs, oversampling);
    derez.prepare (fs, maxBlock);

    // A full fade lasts 25 ms: 1200 samples at 48000 Hz.
    orderFadeStep = 1.0 / (0.025 * fs);
    firstBlock = true;

    const auto bufferLength = (size_t) maxBlock;
    workL = std::make_unique<double[]> (bufferLength);
    workR = std::make_unique<double[]> (bufferLength);

    // From the defaults, not the present values: the first block ramps to where the host is.
    for (const auto& row : kChainParameters)
        resetSmoother (this->*row.smoother, fs, row.rampSeconds, ondeval::params::defaultOf (row.id));

    lumorInputLevel = lumorOutputLevel = 0.0;
    levelAttack = onePole (0.002, fs);
    levelRelease = onePole (0.2, fs);
    resetSmoother (lumorMakeupGain, fs, 0.1, 1.0f);
    lumorActive = false;

    limiterEnvelope = 0.0;
    limiterGain = 1.0;
    limiterEnvAttack = limiterGainAttack = onePole (0.001, fs);
    limiterEnvRelease = limiterGainRelease = onePole (0.05, fs);
}

// Parameter smoothers keep their values and any ramp in progress; startAt is the variant that also
// jumps them.
void OndevalEngine::reset()
{
    drive.reset();
    lumorEffect.reset();
    lumorWow.reset();
    derez.reset();
    lumorInputLevel = lumorOutputLevel = 0.0;
    lumorMakeupGain.setCurrentAndTargetValue (1.0f);
    lumorActive = false;
    limiterEnvelope = 0.0;
    limiterGain = 1.0;
    firstBlock = true;
    orderFade = 1.0;
}

void OndevalEngine::startAt (const ChainSnapshot& s)
{
    reset();
    for (const auto& row : kChainParameters)
        (this->*row.smoother).setCurrentAndTargetValue (s.*row.value);
}

void OndevalEngine::stageDrive (int n)
{
    const auto [start, end] = takeBlockRamp (driveSmoothed, n);
    drive.process (workL.get(), workR.get(), n, start, end);
}

void OndevalEngine::stageDerez (int n)
{
    const auto [start, end] = takeBlockRamp (derezSmoothed, n);
    derez.processStereo (workL.get(), workR.get(), n, start, end);
}

// Stereo-linked peak follower: the louder channel drives one level, with the fast coefficient
// while rising and the slow one while falling. The level carries over between blocks.
void OndevalEngine::followLevel (double& level, const double* left, const double* right, int n, double attack, double release)
{
    for (int i = 0; i < n; ++i)
    {
        const double x = std::max (std::abs (left[i]), std::abs (right[i]));
        const double c = x > level ? attack : release;
        level = c * level + (1.0 - c) * x;
    }
}

void OndevalEngine::stageLumor (int n)
{
    const auto [lumorStart, lumorEnd] = takeBlockRamp (lumorSmoothed, n);
    const auto [hissStart, hissEnd] = takeBlockRamp (hissSmoothed, n);
    const auto [saturationStart, saturationEnd] = takeBlockRamp (saturationSmoothed, n);

    // The circuit starts from a clean state whenever the stage switches on.
    const bool active = lumorStart >= 0.0001f || lumorEnd >= 0.0001f;
    if (active && ! lumorActive)
    {
        lumorEffect.reset();
        lumorInputLevel = lumorOutputLevel = 0.0;
    }
    lumorActive = active;

    lumorEffect.setAmount (lumorStart, lumorEnd);
    lumorEffect.setHiss (hissStart, hissEnd);
    lumorEffect.setSaturation (saturationStart, saturationEnd);

    double* l = workL.get();
    double* r = workR.get();

    followLevel (lumorInputLevel, l, r, n, levelAttack, levelRelease);
    lumorEffect.process (l, r, n);
    followLevel (lumorOutputLevel, l, r, n, levelAttack, levelRelease);

    // Keep the stage's output level at its input level, within +-18 dB.
    float makeupTarget = 1.0f;
    // Near silence on either side the target stays at unity, which also keeps the division away
    // from zero. An input of 0.5 against an output of 0.25 asks for a gain of 2; against 0.01 the
    // ratio of 50 is held at 8.
    if (lumorInputLevel > 0.00001 && lumorOutputLevel > 0.00001)
        makeupTarget = (float) std::max (std::min (lumorInputLevel / lumorOutputLevel, 8.0), 0.125);
    lumorMakeupGain.setTargetValue (makeupTarget);

    for (int i = 0; i < n; ++i)
    {
        const double g = lumorMakeupGain.getNextValue();
        l[i] *= g;
        r[i] *= g;
    }

    // Runs after the makeup gain, so its modulation does not enter the level match. The rate
    // values are those from before this block's skip.
    lumorWow.process (l, r, n, lumorEnd, wowRateSmoothed.getCurrentValue(), wowRndSmoothed.getCurrentValue());
    wowRateSmoothed.skip (n);
    wowRndSmoothed.skip (n);
}

template <typename Sample>
void OndevalEngine::process (Sample* left, Sample* right, int n, const ChainSnapshot& s)
{
    // The block's values come in here and nowhere else.
    snapshot = s;
    for (const auto& row : kChainParameters)
        (this->*row.smoother).setTargetValue (s.*row.value);

    // One gain holds for the whole block, read before the skip, so a changed setting is first
    // heard in the next block.
    const double gIn = gainFactor (inputGainSmoothed.getCurrentValue());
    inputGainSmoothed.skip (n);

    double* l = workL.get();
    double* r = workR.get();
    // A non-finite sample from the host would poison every filter and follower for good.
    const auto widen = [] (Sample x) { return std::isfinite (x) ? (double) x : 0.0; };
    for (int i = 0; i < n; ++i)
    {
        l[i] = widen (left[i]) * gIn;
        r[i] = widen (right[i]) * gIn;
    }

    if (firstBlock)
    {
        // Nothing has sounded yet, so the requested order is taken without a fade.
        activeOrder = snapshot.order;
        firstBlock = false;
    }
    else if (snapshot.order != activeOrder && orderFade <= 0.0)
    {
        activeOrder = snapshot.order;
    }

    for (const int stage : kCharOrderTable[(size_t) activeOrder])
    {
        switch (stage)
        {
            case 0: stageDrive (n); break;
            case 1: stageLumor (n); break;
            case 2: stageDerez (n); break;
            default: break;
        }
    }

    const double gOut = gainFactor (outputGainSmoothed.getCurrentValue());
    outputGainSmoothed.skip (n);

    fadeAndLimit (left, right, n, gOut);
}

template <typename Sample>
void OndevalEngine::fadeAndLimit (Sample* left, Sample* right, int n, double gOut)
{
    const bool fadingOut = snapshot.order != activeOrder;
    const double target = fadingOut ? 0.0 : 1.0;
    const double up = orderFadeStep;
    // The order can change only at a block's start, so the last stretch of the fade-out is slowed
    // to reach zero at the block's end instead of leaving silence before it. At 48000 Hz with
    // orderFade 0.1 and n = 480, the step drops from 1/1200 to 0.1/480.
    const double down = (fadingOut && orderFade > 0.0) ? std::min (orderFadeStep, orderFade / n) : orderFadeStep;

    const double* l = workL.get();
    const double* r = workR.get();

    for (int i = 0; i < n; ++i)
    {
        orderFade += std::clamp (target - orderFade, -down, up);
        // Snaps rounding residue to exact ends; process waits for orderFade <= 0.0 before it
        // switches the order.
        if (orderFade < 1e-9)
            orderFade = 0.0;
        else if (orderFade > 0.999999999)
            orderFade = 1.0;

        // Smoothstep curve, flat at both ends: 0.25 gives 0.156 and 0.5 gives 0.5.
        const double s = (3.0 - 2.0 * orderFade) * orderFade * orderFade;
        const double outL = s * (l[i] * gOut);
        const double outR = s * (r[i] * gOut);

        const double peak = std::max (std::abs (outL), std::abs (outR));
        const double envK = peak <= limiterEnvelope ? limiterEnvRelease : limiterEnvAttack;
        limiterEnvelope = limiterEnvelope * envK + (1.0 - envK) * peak;

        // An envelope of 2.0 asks for a gain of 0.5; up to 1.0 the target is unity. The gain then
        // moves with the attack coefficient when falling and the release one when rising.
        const double t = limiterEnvelope > 1.0 ? 1.0 / limiterEnvelope : 1.0;
        const double gainK = limiterGain <= t ? limiterGainRelease : limiterGainAttack;
        limiterGain = gainK * limiterGain + (1.0 - gainK) * t;

        left[i] = (Sample) (outL * limiterGain);
        right[i] = (Sample) (outR * limiterGain);
    }
}

// The template bodies live in this source file, so both sample types are instantiated here for
// other files to link against: float for host blocks, double for the oversampler.
template void OndevalEngine::process (float*, float*, int, const ChainSnapshot&);
template void OndevalEngine::process (double*, double*, int, const ChainSnapshot&);
template void OndevalEngine::fadeAndLimit (float*, float*, int, double);
template void OndevalEngine::fadeAndLimit (double*, double*, int, double);
