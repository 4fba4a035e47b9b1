#include "PluginProcessor.h"

#include "StateChunk.h"

#include "editor/OndevalEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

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
    if (v <= 0.001f)
        return 0.0;
    return std::pow (10.0, (66.0 * (double) v - 60.0) / 20.0);
}

void OndevalEngine::prepare (double fs, int maxBlock)
{
    // Whatever the host announces: no rate below 1 Hz or above 1 MHz, blocks of at least one sample.
    fs = std::isfinite (fs) ? std::clamp (fs, kMinSampleRate, kMaxSampleRate) : 48000.0;
    maxBlock = std::max (1, maxBlock);

    sampleRate = fs;
    maxBlockSize = maxBlock;

    drive.prepare (fs);
    lumorEffect.prepare (fs, maxBlock);
    lumorWow.prepare (fs);
    derez.prepare (fs, maxBlock);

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
    if (lumorInputLevel > 0.00001 && lumorOutputLevel > 0.00001)
        makeupTarget = (float) std::max (std::min (lumorInputLevel / lumorOutputLevel, 8.0), 0.125);
    lumorMakeupGain.setTargetValue (makeupTarget);

    for (int i = 0; i < n; ++i)
    {
        const double g = lumorMakeupGain.getNextValue();
        l[i] *= g;
        r[i] *= g;
    }

    lumorWow.process (l, r, n, lumorEnd, wowRateSmoothed.getCurrentValue(), wowRndSmoothed.getCurrentValue());
    wowRateSmoothed.skip (n);
    wowRndSmoothed.skip (n);
}

void OndevalEngine::process (float* left, float* right, int n, const ChainSnapshot& s)
{
    // The block's values come in here and nowhere else.
    snapshot = s;
    for (const auto& row : kChainParameters)
        (this->*row.smoother).setTargetValue (s.*row.value);

    const double gIn = gainFactor (inputGainSmoothed.getCurrentValue());
    inputGainSmoothed.skip (n);

    double* l = workL.get();
    double* r = workR.get();
    // A non-finite sample from the host would poison every filter and follower for good.
    const auto widen = [] (float x) { return std::isfinite (x) ? (double) x : 0.0; };
    for (int i = 0; i < n; ++i)
    {
        l[i] = widen (left[i]) * gIn;
        r[i] = widen (right[i]) * gIn;
    }

    if (firstBlock)
    {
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

void OndevalEngine::fadeAndLimit (float* left, float* right, int n, double gOut)
{
    const bool fadingOut = snapshot.order != activeOrder;
    const double target = fadingOut ? 0.0 : 1.0;
    const double up = orderFadeStep;
    const double down = (fadingOut && orderFade > 0.0) ? std::min (orderFadeStep, orderFade / n) : orderFadeStep;

    const double* l = workL.get();
    const double* r = workR.get();

    for (int i = 0; i < n; ++i)
    {
        orderFade += std::clamp (target - orderFade, -down, up);
        if (orderFade < 1e-9)
            orderFade = 0.0;
        else if (orderFade > 0.999999999)
            orderFade = 1.0;

        const double s = (3.0 - 2.0 * orderFade) * orderFade * orderFade;
        const double outL = s * (l[i] * gOut);
        const double outR = s * (r[i] * gOut);

        const double peak = std::max (std::abs (outL), std::abs (outR));
        const double envK = peak <= limiterEnvelope ? limiterEnvRelease : limiterEnvAttack;
        limiterEnvelope = limiterEnvelope * envK + (1.0 - envK) * peak;

        const double t = limiterEnvelope > 1.0 ? 1.0 / limiterEnvelope : 1.0;
        const double gainK = limiterGain <= t ? limiterGainRelease : limiterGainAttack;
        limiterGain = gainK * limiterGain + (1.0 - gainK) * t;

        left[i] = (float) (outL * limiterGain);
        right[i] = (float) (outR * limiterGain);
    }
}

//==============================================================================
OndevalMiniProcessor::OndevalMiniProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "OndevalMiniParameters", ondeval::params::createParameterLayout())
{
    for (auto& cell : ccToParamIndex)
        cell.store (-1, std::memory_order_relaxed);
    for (auto& cell : pendingCcValues)
        cell.store (kNoValue, std::memory_order_relaxed);

    for (int i = 0; i < kNumParams; ++i)
        orderedParams[(size_t) i] = apvts.getParameter (ondeval::params::kOrderedIds[(size_t) i]);

    for (size_t i = 0; i < kChainParameters.size(); ++i)
        chainRaw[i] = apvts.getRawParameterValue (kChainParameters[i].id);
    charOrderRaw = apvts.getRawParameterValue ("char_order");

    startTimer (16);
}

OndevalMiniProcessor::~OndevalMiniProcessor()
{
    stopTimer(); // waits for a poll in progress, so nothing raises an update after this
    cancelPendingUpdate();
}

bool OndevalMiniProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::stereo())
        return false;
    return in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono();
}

void OndevalMiniProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);

    dryInput.setSize (2, engine.maxBlockSize);
    bypassStep = 1.0 / std::max (1.0, kBypassFadeSeconds * engine.sampleRate);

    analysisSampleRate = engine.sampleRate;
    fftData.fill (0.0f);
    fifoIndex = 0;

    setLatencySamples (0);
}

void OndevalMiniProcessor::releaseResources()
{
    engine.reset();
}

ChainSnapshot OndevalMiniProcessor::readSnapshot() const
{
    // A host or wrapper can hand over a non-finite value; the sound then stays at the default
    // instead of turning into NaN for good.
    const auto load = [] (const std::atomic<float>* p, float fallback) {
        const float v = p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
        return std::isfinite (v) ? v : fallback;
    };

    ChainSnapshot s;
    for (size_t i = 0; i < kChainParameters.size(); ++i)
        s.*kChainParameters[i].value = load (chainRaw[i], s.*kChainParameters[i].value);

    // Halves away from zero, then into the table's range; NaN falls back to the first order.
    const float order = load (charOrderRaw, 0.0f);
    s.order = std::isfinite (order) ? std::clamp ((int) std::round (order), 0, OndevalEngine::kNumOrders - 1) : 0;
    return s;
}

void OndevalMiniProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processWithBypassFade (buffer, midi, false);
}

// JUCE's VST3 and LV2 wrappers call this while the host bypasses the plug-in (it has no bypass
// parameter of its own).
void OndevalMiniProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processWithBypassFade (buffer, midi, true);
}

// Switching between the chain and the dry input at once clicks wherever the two differ, so the
// output crossfades over kBypassFadeSeconds both ways. The chain keeps running while bypassed:
// coming back, it carries on from where the sound is instead of from stale or empty state.
void OndevalMiniProcessor::processWithBypassFade (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed)
{
    if (! bypassed && bypassMix <= 0.0)
    {
        runChain (buffer, midi);
        return;
    }
    if (! engine.isPrepared())
        return;

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int firstInput = getTotalNumInputChannels() == 1 ? 0 : -1; // a mono input feeds both sides
    const double target = bypassed ? 1.0 : 0.0;

    // In pieces that the dry copy holds: some hosts send more than they announced.
    for (int start = 0; start < buffer.getNumSamples(); start += dryInput.getNumSamples())
    {
        const int n = std::min (dryInput.getNumSamples(), buffer.getNumSamples() - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        for (int ch = 0; ch < numChannels; ++ch)
            dryInput.copyFrom (ch, 0, piece, firstInput >= 0 ? firstInput : ch, 0, n);

        runChain (piece, start == 0 ? midi : noMidi);

        for (int i = 0; i < n; ++i)
        {
            bypassMix = std::clamp (target, bypassMix - bypassStep, bypassMix + bypassStep);
            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float dry = dryInput.getSample (ch, i);
                const float wet = piece.getSample (ch, i);
                // Fully bypassed is the input itself, bit for bit.
                piece.setSample (ch, i, bypassMix >= 1.0 ? dry : (float) (wet + (dry - wet) * bypassMix));
            }
        }
    }
}

void OndevalMiniProcessor::runChain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! engine.isPrepared())
        return;

    juce::ScopedNoDenormals noDenormals;

    if (engineResetPending.exchange (false, std::memory_order_acquire))
        engine.reset();

    analysisCounter.fetch_add (1, std::memory_order_relaxed);

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();

    if (ins == 1 && n >= 1 && outs >= 2 && numChannels >= 2 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
    for (int ch = std::max (ins, 2); ch < std::min (outs, numChannels); ++ch)
        buffer.clear (ch, 0, n);

    scanMidi (midi);

    const ChainSnapshot snapshot = readSnapshot();

    updateMeters (buffer, n, true);

    // Some hosts send more than they announced: the chain runs it in pieces of the prepared size.
    if (numChannels >= 2)
        for (int start = 0; start < n; start += engine.maxBlockSize)
            engine.process (buffer.getWritePointer (0, start), buffer.getWritePointer (1, start),
                            std::min (engine.maxBlockSize, n - start), snapshot);

    updateMeters (buffer, n, false);

    if (numChannels > 0)
    {
        const float scale = 1.0f / (float) numChannels;
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch)
                sum += buffer.getSample (ch, i);
            pushSampleToFFT (sum * scale);
        }
    }
}

//==============================================================================
void OndevalMiniProcessor::scanMidi (const juce::MidiBuffer& midi)
{
    int armed = learnArmedIndex.load (std::memory_order_relaxed);

    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 3 || (metadata.data[0] & 0xF0) != 0xB0)
            continue;

        const int controller = metadata.data[1];
        const int value = metadata.data[2];
        if (controller < 0 || controller > 127)
            continue;

        auto& cell = ccToParamIndex[(size_t) controller];
        if (armed >= 0)
        {
            cell.store (armed, std::memory_order_relaxed);
            learnArmedIndex.store (-1, std::memory_order_relaxed);
            midiMappingsChanged.store (true, std::memory_order_relaxed);
            armed = -1;
            continue;
        }

        const int index = cell.load (std::memory_order_relaxed);
        if (index >= 0 && index < kNumParams)
        {
            pendingCcValues[(size_t) index].store ((float) value / 127.0f, std::memory_order_relaxed);
            controllerValuesPending.store (true, std::memory_order_release);
        }
    }
}

std::vector<std::pair<int, juce::String>> OndevalMiniProcessor::getMidiMappingSnapshot() const
{
    std::vector<std::pair<int, juce::String>> result;
    for (int cc = 0; cc < 128; ++cc)
    {
        const int index = ccToParamIndex[(size_t) cc].load (std::memory_order_relaxed);
        if (index >= 0 && index < kNumParams)
            result.emplace_back (cc, ondeval::params::kOrderedIds[(size_t) index]);
    }
    return result;
}

void OndevalMiniProcessor::armMidiLearn (int parameterIndex)
{
    if (parameterIndex >= 0 && parameterIndex < kNumParams)
        learnArmedIndex.store (parameterIndex, std::memory_order_relaxed);
}

void OndevalMiniProcessor::cancelMidiLearn()
{
    learnArmedIndex.store (-1, std::memory_order_relaxed);
}

void OndevalMiniProcessor::unlearnMidi (int parameterIndex)
{
    for (auto& cell : ccToParamIndex)
    {
        int expected = parameterIndex;
        cell.compare_exchange_strong (expected, -1, std::memory_order_relaxed);
    }
}

void OndevalMiniProcessor::applyPendingControllerValues()
{
    for (int i = 0; i < kNumParams; ++i)
    {
        const float value = pendingCcValues[(size_t) i].exchange (kNoValue, std::memory_order_relaxed);
        if (! std::isnan (value) && orderedParams[(size_t) i] != nullptr)
            orderedParams[(size_t) i]->setValueNotifyingHost (std::clamp (value, 0.0f, 1.0f));
    }
}

void OndevalMiniProcessor::hiResTimerCallback()
{
    if (controllerValuesPending.exchange (false, std::memory_order_acquire))
        triggerAsyncUpdate();
}

void OndevalMiniProcessor::handleAsyncUpdate()
{
    applyPendingControllerValues();
}

//==============================================================================
void OndevalMiniProcessor::updateMeters (const juce::AudioBuffer<float>& buffer, int n, bool input)
{
    const int numChannels = buffer.getNumChannels();
    float pL = 0.0f, pR = 0.0f, pM = 0.0f;

    if (numChannels > 0)
    {
        const float* l = buffer.getReadPointer (0);
        const float* r = buffer.getReadPointer (numChannels > 1 ? 1 : 0);
        for (int i = 0; i < n; ++i)
        {
            pL = std::max (pL, std::abs (l[i]));
            pR = std::max (pR, std::abs (r[i]));
            pM = std::max (pM, std::abs ((l[i] + r[i]) * 0.5f));
        }
    }

    const auto follow = [] (std::atomic<float>& meter, float peak) {
        const float m = meter.load (std::memory_order_relaxed);
        meter.store (peak > m ? peak : m * 0.95f + peak * 0.05f, std::memory_order_relaxed);
    };

    follow (input ? inRms : outRms, pM);
    follow (input ? inL : outL, pL);
    follow (input ? inR : outR, pR);
}

void OndevalMiniProcessor::pushSampleToFFT (float sample)
{
    fftData[(size_t) fifoIndex] = sample;
    if (++fifoIndex < kFftSize)
        return;

    fifoIndex = 0;
    analyseFrame();
}

void OndevalMiniProcessor::analyseFrame()
{
    const ondeval::FrameLevels levels = analysisFeed.analyse (fftData.data(), analysisSampleRate);

    const auto follow = [] (std::atomic<float>& cell, float x, float keep, float take) {
        const float old = cell.load (std::memory_order_relaxed);
        cell.store (x > old ? x : old * keep + x * take, std::memory_order_relaxed);
    };

    follow (bass, levels.bass, 0.92f, 0.08f);
    follow (mid, levels.mid, 0.92f, 0.08f);
    follow (high, levels.high, 0.92f, 0.08f);
    for (size_t b = 0; b < (size_t) kNumSpectrumBands; ++b)
        follow (spectrum[b], levels.spectrum[b], 0.88f, 0.12f);
}

//==============================================================================
void OndevalMiniProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    SavedState state;
    state.parameters = apvts.copyState();
    // A value that is not a finite number (set through a host that passed one on) is saved as
    // the parameter's default, never as "nan" or "inf".
    for (size_t i = 0; i < orderedParams.size(); ++i)
        if (auto* param = orderedParams[i])
        {
            const float value = param->convertFrom0to1 (param->getValue());
            state.values[i] = (double) (std::isfinite (value) ? value : ondeval::params::kParameterTable[i].defaultValue);
        }
    state.autoGainEnabled = autoGainEnabled.load (std::memory_order_relaxed);
    state.editorWidth = editorWidth.load (std::memory_order_relaxed);
    state.editorHeight = editorHeight.load (std::memory_order_relaxed);
    state.controllerMappings = getMidiMappingSnapshot();
    StateChunk::encode (state, destData);
}

void OndevalMiniProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool OndevalMiniProcessor::restoreState (const void* data, int sizeInBytes)
{
    const auto state = StateChunk::decode (data, sizeInBytes);
    if (! state)
        return false;

    autoGainEnabled.store (state->autoGainEnabled, std::memory_order_relaxed);
    editorWidth.store (boundedEditorSize (state->editorWidth, kEditorMinWidth, kEditorMaxWidth), std::memory_order_relaxed);
    editorHeight.store (boundedEditorSize (state->editorHeight, kEditorMinHeight, kEditorMaxHeight), std::memory_order_relaxed);

    for (auto& cell : ccToParamIndex)
        cell.store (-1, std::memory_order_relaxed);
    for (const auto& [cc, id] : state->controllerMappings)
        ccToParamIndex[(size_t) cc].store (ondeval::params::indexFromId (id), std::memory_order_relaxed);

    apvts.replaceState (state->parameters);
    engineResetPending.store (true, std::memory_order_release);
    return true;
}

juce::AudioProcessorEditor* OndevalMiniProcessor::createEditor()
{
    return new OndevalMiniEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OndevalMiniProcessor();
}
