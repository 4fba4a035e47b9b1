/*
 * Runs the effect chain for the host and carries values between the audio, timer and message
 * threads. Each block is scanned for MIDI controllers, metered, sent through the oversampled
 * engine, metered again and fed to the spectrum analysis; a bypass wraps this in a crossfade with
 * the delayed dry input. Controller values wait in atomic cells until a timer poll wakes the
 * message thread, which sets the parameters. State restore works the other way, leaving a flag
 * that makes the audio thread reset the chain. prepareToPlay has to come before audio, since
 * unprepared blocks are left untouched.
 */
#include "PluginProcessor.h"

#include "StateChunk.h"

#include "editor/OndevalEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Marks a pending controller cell as empty. Zero can't do that, since it is a valid controller
// value.
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
} // namespace

//==============================================================================
OndevalMiniProcessor::OndevalMiniProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "OndevalMiniParameters", ondeval::params::createParameterLayout())
{
    // The cells start out as 0, which is a valid parameter index: without this, every controller
    // would move the first parameter.
    for (auto& cell : ccToParamIndex)
        cell.store (-1, std::memory_order_relaxed);
    for (auto& cell : pendingCcValues)
        cell.store (kNoValue, std::memory_order_relaxed);

    // Index i means the same parameter here, in kOrderedIds, in kParameterTable and in
    // pendingCcValues; the MIDI and state code rely on that.
    for (int i = 0; i < kNumParams; ++i)
        orderedParams[(size_t) i] = apvts.getParameter (ondeval::params::kOrderedIds[(size_t) i]);

    for (size_t i = 0; i < kChainParameters.size(); ++i)
        chainRaw[i] = apvts.getRawParameterValue (kChainParameters[i].id);
    charOrderRaw = apvts.getRawParameterValue ("char_order");

    // Started last, because the callback runs on another thread and reads members set up above.
    startTimer (16);
}

OndevalMiniProcessor::~OndevalMiniProcessor()
{
    stopTimer(); // waits for a poll in progress, so nothing raises an update after this
    cancelPendingUpdate();
}

bool OndevalMiniProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The output must be stereo; a mono input is accepted because runChain copies it to the second
    // channel.
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::stereo())
        return false;
    return in == juce::AudioChannelSet::stereo() || in == juce::AudioChannelSet::mono();
}

void OndevalMiniProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The engine goes first: the sizes and rates below are read back from it, not from the host's
    // arguments.
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
    oversampling.prepare (sampleRate, maximumExpectedSamplesPerBlock, currentOversampling());

    dryInput.setSize (2, engine.maxBlockSize);
    // Step per sample for a full fade: at 48000 Hz the fade takes 0.015 * 48000 = 720 samples, so
    // the step is 1/720. The lower bound of one sample keeps the step from exceeding 1.
    bypassStep = 1.0 / std::max (1.0, kBypassFadeSeconds * engine.sampleRate);

    analysisSampleRate = engine.sampleRate;
    fftData.fill (0.0f);
    fifoIndex = 0;

    updateLatency();
}

void OndevalMiniProcessor::releaseResources()
{
    oversampling.reset();
}

int OndevalMiniProcessor::currentOversampling() const noexcept
{
    const int render = renderOversampling.load (std::memory_order_relaxed);
    // The render factor counts only while the host is offline and only when it isn't 0; otherwise
    // the playing factor applies.
    return isNonRealtime() && render != 0 ? render : playingOversampling.load (std::memory_order_relaxed);
}

void OndevalMiniProcessor::setOversampling (int playing, int render)
{
    // An unsupported factor isn't refused but replaced: playing falls back to 1, render to 0,
    // which means the same as while playing.
    playingOversampling.store (isOversamplingFactor (playing) ? playing : 1, std::memory_order_relaxed);
    renderOversampling.store (isOversamplingFactor (render) ? render : 0, std::memory_order_relaxed);
    oversamplingChanged.store (true, std::memory_order_relaxed);
    updateLatency();
}

void OndevalMiniProcessor::updateLatency()
{
    const int latency = oversampling.latencyFor (currentOversampling());
    // The timer poll compares against this value, so storing it is what stops the poll from asking
    // for the same update again.
    reportedLatency.store (latency, std::memory_order_relaxed);
    setLatencySamples (latency); // tells the host only when it changed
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
    // The fallback for each field is the value a fresh ChainSnapshot already holds, which is why
    // the field is both read and written here.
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
    // The direct path is for a chain that is fully audible. After a bypass ends, blocks keep
    // taking the fading path below until bypassMix is back at 0.
    if (! bypassed && bypassMix <= 0.0)
    {
        runChain (buffer, midi, true);
        return;
    }
    // Before preparation dryInput has no samples, and the loop below would advance by zero and
    // never end.
    if (! engine.isPrepared())
        return;

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int firstInput = getTotalNumInputChannels() == 1 ? 0 : -1; // a mono input feeds both sides
    const double target = bypassed ? 1.0 : 0.0;

    // In pieces that the dry copy holds: some hosts send more than they announced.
    for (int start = 0; start < buffer.getNumSamples(); start += dryInput.getNumSamples())
    {
        // With a dryInput of 512 samples, a block of 1200 runs as 512, 512 and 176.
        const int n = std::min (dryInput.getNumSamples(), buffer.getNumSamples() - start);
        // This buffer refers to the host's memory at an offset, so whatever is written to the
        // piece lands in the block itself.
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        // The copy has to be taken before runChain, which overwrites the piece with its output.
        for (int ch = 0; ch < numChannels; ++ch)
            dryInput.copyFrom (ch, 0, piece, firstInput >= 0 ? firstInput : ch, 0, n);
        // As late as the chain's output, so the fade neither combs nor jumps.
        if (numChannels == 2)
            oversampling.delayDry (dryInput.getWritePointer (0), dryInput.getWritePointer (1), n);

        // The MIDI goes along with the first piece only; passing it each time would scan the same
        // controller events again for every piece.
        runChain (piece, start == 0 ? midi : noMidi, false);

        for (int i = 0; i < n; ++i)
        {
            // Moves towards the target by at most one step and lands exactly on it: from 0.9995
            // with a step of 1/720 the result is 1.0, not 1.0009. The tests for fully on and fully
            // off depend on those exact ends.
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

void OndevalMiniProcessor::runChain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool keepDry)
{
    if (! engine.isPrepared())
        return;

    juce::ScopedNoDenormals noDenormals;

    // Taking and clearing the flag in one step means each request leads to one reset, here between
    // blocks. The acquire pairs with the release in restoreState.
    if (engineResetPending.exchange (false, std::memory_order_acquire))
        oversampling.reset();

    analysisCounter.fetch_add (1, std::memory_order_relaxed);

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();

    // Done before metering and processing, so both see the mono input on both sides. A buffer
    // marked as cleared is silent on all channels and needs no copy.
    if (ins == 1 && n >= 1 && outs >= 2 && numChannels >= 2 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
    // Outputs beyond the stereo pair that have no matching input may hold leftover data, so they
    // are silenced.
    for (int ch = std::max (ins, 2); ch < std::min (outs, numChannels); ++ch)
        buffer.clear (ch, 0, n);

    scanMidi (midi);

    // Read once per call, after which all pieces of the block run with the same settings.
    const ChainSnapshot snapshot = readSnapshot();

    updateMeters (buffer, n, true);

    // A change of factor waits while the bypass fade runs: it would move the dry input in time.
    const int factor = keepDry && bypassMix <= 0.0 ? currentOversampling() : oversampling.getActiveFactor();

    // Some hosts send more than they announced: the chain runs it in pieces of the prepared size.
    if (numChannels >= 2)
    {
        // The dry input is handed over before process gets the same memory to write to. During a
        // bypass fade delayDry has already taken it, and doing both would feed the delay twice.
        if (keepDry)
            oversampling.pushDry (buffer.getReadPointer (0), buffer.getReadPointer (1), n);
        for (int start = 0; start < n; start += engine.maxBlockSize)
            oversampling.process (buffer.getWritePointer (0, start), buffer.getWritePointer (1, start),
                                  std::min (engine.maxBlockSize, n - start), snapshot, factor);
    }

    updateMeters (buffer, n, false);

    // The analysis gets the average of all channels. Like the output meters it sits inside
    // runChain, so during a bypass it follows the chain's output and not the faded sound.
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
        // Keeps control change messages on any channel: 0xB3 & 0xF0 is 0xB0, so the channel number
        // in the low bits is ignored.
        if (metadata.numBytes < 3 || (metadata.data[0] & 0xF0) != 0xB0)
            continue;

        const int controller = metadata.data[1];
        const int value = metadata.data[2];
        if (controller < 0 || controller > 127)
            continue;

        auto& cell = ccToParamIndex[(size_t) controller];
        // The first controller event after arming is used up by learning and doesn't move the
        // parameter. It replaces whatever this controller was mapped to, while other controllers
        // mapped to the same parameter stay.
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
            // Scales to the normalised range, 64 giving about 0.504. A newer event overwrites one
            // still waiting, so the message thread gets just the latest value per parameter.
            pendingCcValues[(size_t) index].store ((float) value / 127.0f, std::memory_order_relaxed);
            // Raised after the value is stored: the other way round, the poll could clear the flag
            // too early and leave the value waiting for the next event.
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
        // Ids are handed out instead of indices, so a saved mapping doesn't depend on the order of
        // the parameter table.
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
        // Set anew for each cell, because a failed exchange overwrites it with the cell's content.
        // Comparing and clearing in one step also spares a mapping the audio thread learns in the
        // meantime.
        int expected = parameterIndex;
        cell.compare_exchange_strong (expected, -1, std::memory_order_relaxed);
    }
}

void OndevalMiniProcessor::applyPendingControllerValues()
{
    for (int i = 0; i < kNumParams; ++i)
    {
        // Reads the value and empties the cell in one step, so a value arriving from the audio
        // thread at this moment isn't lost.
        const float value = pendingCcValues[(size_t) i].exchange (kNoValue, std::memory_order_relaxed);
        if (! std::isnan (value) && orderedParams[(size_t) i] != nullptr)
            orderedParams[(size_t) i]->setValueNotifyingHost (std::clamp (value, 0.0f, 1.0f));
    }
}

void OndevalMiniProcessor::hiResTimerCallback()
{
    // The latency also changes when the host goes offline or back in the middle of playing (an
    // LV2 host's freewheeling) and the offline factor is another.
    const bool latencyChanged = oversampling.latencyFor (currentOversampling()) != reportedLatency.load (std::memory_order_relaxed);
    // The exchange stands first so that it runs even when the latency has changed; as the second
    // operand it would be skipped then, and the flag would cause another update.
    if (controllerValuesPending.exchange (false, std::memory_order_acquire) || latencyChanged)
        triggerAsyncUpdate();
}

void OndevalMiniProcessor::handleAsyncUpdate()
{
    // Both steps run whichever of them was the reason; with nothing waiting, empty cells are
    // skipped and an unchanged latency isn't announced.
    applyPendingControllerValues();
    updateLatency();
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
            // This is the peak of the two sides' average, and it feeds inRms and outRms. Opposite
            // signals cancel in it: 0.5 and -0.5 give 0.
            pM = std::max (pM, std::abs ((l[i] + r[i]) * 0.5f));
        }
    }

    const auto follow = [] (std::atomic<float>& meter, float peak) {
        const float m = meter.load (std::memory_order_relaxed);
        // Rises at once and falls by a twentieth of the distance per call: from 1.0 in silence to
        // 0.95, then 0.9025. The fall is per call, so shorter blocks make it faster in time.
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

    // Frames follow each other without overlap. The analysis runs right here on the audio thread,
    // in the block that completes the frame.
    fifoIndex = 0;
    analyseFrame();
}

void OndevalMiniProcessor::analyseFrame()
{
    const ondeval::FrameLevels levels = analysisFeed.analyse (fftData.data(), analysisSampleRate);

    // keep and take add up to 1, so a steady level is reached and held. Falling from 1.0 towards
    // 0.5, bass goes to 0.96 after one frame and a spectrum band, with the faster pair, to 0.94.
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
            // Saved in the parameter's own units, such as -12 to 12 for tilt_eq, and not as the
            // normalised 0 to 1 that getValue returns.
            const float value = param->convertFrom0to1 (param->getValue());
            state.values[i] = (double) (std::isfinite (value) ? value : ondeval::params::kParameterTable[i].defaultValue);
        }
    state.autoGainEnabled = autoGainEnabled.load (std::memory_order_relaxed);
    state.editorWidth = editorWidth.load (std::memory_order_relaxed);
    state.editorHeight = editorHeight.load (std::memory_order_relaxed);
    state.oversampling = getOversampling();
    state.renderOversampling = getRenderOversampling();
    state.controllerMappings = getMidiMappingSnapshot();
    StateChunk::encode (state, destData);
}

void OndevalMiniProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool OndevalMiniProcessor::restoreState (const void* data, int sizeInBytes)
{
    // Decoding comes before the first store, so a refused chunk leaves the current state as it
    // was.
    const auto state = StateChunk::decode (data, sizeInBytes);
    if (! state)
        return false;

    autoGainEnabled.store (state->autoGainEnabled, std::memory_order_relaxed);
    editorWidth.store (boundedEditorSize (state->editorWidth, kEditorMinWidth, kEditorMaxWidth), std::memory_order_relaxed);
    editorHeight.store (boundedEditorSize (state->editorHeight, kEditorMinHeight, kEditorMaxHeight), std::memory_order_relaxed);

    // All mappings are dropped first, or controllers the chunk doesn't mention would keep their
    // old targets.
    for (auto& cell : ccToParamIndex)
        cell.store (-1, std::memory_order_relaxed);
    // An id the table doesn't hold gives -1, which is the unmapped marker, so such a mapping
    // simply disappears.
    for (const auto& [cc, id] : state->controllerMappings)
        ccToParamIndex[(size_t) cc].store (ondeval::params::indexFromId (id), std::memory_order_relaxed);

    apvts.replaceState (state->parameters);
    // Goes through the setter, which replaces unsupported factors, updates the latency and lets an
    // open editor know.
    setOversampling (state->oversampling, state->renderOversampling);
    // Raised last, with release, so the block that takes the flag also sees the values stored
    // above.
    engineResetPending.store (true, std::memory_order_release);
    return true;
}

juce::AudioProcessorEditor* OndevalMiniProcessor::createEditor()
{
    // The caller takes ownership of the editor and deletes it.
    return new OndevalMiniEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OndevalMiniProcessor();
}
