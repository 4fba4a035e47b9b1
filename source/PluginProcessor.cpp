#include "PluginProcessor.h"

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
    sampleRate = fs;
    maxBlockSize = maxBlock;

    drive.prepare (fs);
    lumorEffect.prepare (fs, maxBlock);
    lumorWow.prepare (fs);
    derez.prepare (fs, maxBlock);

    orderFadeStep = 1.0 / (0.025 * fs);
    firstBlock = true;

    const auto bufferLength = (size_t) std::max (1, maxBlock);
    workL = std::make_unique<double[]> (bufferLength);
    workR = std::make_unique<double[]> (bufferLength);

    resetSmoother (inputGainSmoothed, fs, 0.005, ondeval::params::kGainDefault);
    resetSmoother (outputGainSmoothed, fs, 0.005, ondeval::params::kGainDefault);
    resetSmoother (driveSmoothed, fs, 0.005, 0.2f);
    resetSmoother (lumorSmoothed, fs, 0.005, 0.701f);
    resetSmoother (derezSmoothed, fs, 0.005, 0.0f);
    resetSmoother (hissSmoothed, fs, 0.02, 1.0f);
    resetSmoother (saturationSmoothed, fs, 0.02, 1.0f);
    resetSmoother (wowRateSmoothed, fs, 0.02, 0.028f);
    resetSmoother (wowRndSmoothed, fs, 0.02, 0.02f);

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
    inputGainSmoothed.setTargetValue (s.inputGain);
    outputGainSmoothed.setTargetValue (s.outputGain);
    driveSmoothed.setTargetValue (s.drive);
    lumorSmoothed.setTargetValue (s.lumor);
    derezSmoothed.setTargetValue (s.derez);
    hissSmoothed.setTargetValue (s.hiss);
    saturationSmoothed.setTargetValue (s.saturation);
    wowRateSmoothed.setTargetValue (s.wowRate);
    wowRndSmoothed.setTargetValue (s.wowRnd);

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
        activeOrder = requestedOrder;
        firstBlock = false;
    }
    else if (requestedOrder != activeOrder && orderFade <= 0.0)
    {
        activeOrder = requestedOrder;
    }

    for (const int stage : kCharOrderTable[(size_t) activeOrder])
    {
        switch (stage)
        {
            case 0: stageDrive (n); break;
            case 1: stageLumor (n); break;
            case 2:
            {
                const auto [start, end] = takeBlockRamp (derezSmoothed, n);
                derez.processStereo (workL.get(), workR.get(), n, start, end);
                break;
            }
            default: break;
        }
    }

    const double gOut = gainFactor (outputGainSmoothed.getCurrentValue());
    outputGainSmoothed.skip (n);

    fadeAndLimit (left, right, n, gOut);
}

void OndevalEngine::fadeAndLimit (float* left, float* right, int n, double gOut)
{
    const bool fadingOut = requestedOrder != activeOrder;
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

    driveRaw = apvts.getRawParameterValue ("drive");
    lumorRaw = apvts.getRawParameterValue ("lumor");
    derezRaw = apvts.getRawParameterValue ("derez");
    charOrderRaw = apvts.getRawParameterValue ("char_order");
    inputGainRaw = apvts.getRawParameterValue ("input_gain");
    outputGainRaw = apvts.getRawParameterValue ("output_gain");
    hissRaw = apvts.getRawParameterValue ("hiss");
    saturationRaw = apvts.getRawParameterValue ("saturation");
    wowRateRaw = apvts.getRawParameterValue ("wow_rate");
    wowRndRaw = apvts.getRawParameterValue ("wow_rnd");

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

    analysisSampleRate = sampleRate;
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
    s.inputGain = load (inputGainRaw, s.inputGain);
    s.outputGain = load (outputGainRaw, s.outputGain);
    s.drive = load (driveRaw, s.drive);
    s.lumor = load (lumorRaw, s.lumor);
    s.derez = load (derezRaw, s.derez);
    s.hiss = load (hissRaw, s.hiss);
    s.saturation = load (saturationRaw, s.saturation);
    s.wowRate = load (wowRateRaw, s.wowRate);
    s.wowRnd = load (wowRndRaw, s.wowRnd);

    // Halves away from zero, then into the table's range; NaN falls back to the first order.
    const float order = load (charOrderRaw, 0.0f);
    s.order = std::isfinite (order) ? std::clamp ((int) std::round (order), 0, OndevalEngine::kNumOrders - 1) : 0;
    return s;
}

void OndevalMiniProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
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
    engine.snapshot = snapshot;
    engine.requestedOrder = snapshot.order;

    updateMeters (buffer, n, true);

    if (n > 0 && numChannels >= 2 && n <= engine.maxBlockSize)
        engine.process (buffer.getWritePointer (0), buffer.getWritePointer (1), n, snapshot);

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
namespace
{
const juce::Identifier kMidiMappingsTag { "MidiMappings" };
constexpr int kMaxStateDepth = 32;

// Leading spaces, an optional sign, then digits up to the first non-digit; 0 when there are none.
// Saturates instead of overflowing, so absurd numbers stay harmless.
int parseLeadingInt (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    std::int64_t value = 0;
    while (p.isDigit())
    {
        value = std::min<std::int64_t> (value * 10 + (p.getAndAdvance() - '0'), (std::int64_t) 1 << 32);
    }
    value = negative ? -value : value;
    return (int) std::clamp<std::int64_t> (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

int intAttribute (const juce::XmlElement& e, const juce::String& name)
{
    return parseLeadingInt (e.getStringAttribute (name));
}

// JUCE's XML parser recurses once per level; a chunk nested deeper than any state we write is
// refused before parsing so that it cannot exhaust the stack.
bool nestingIsReasonable (const char* text, size_t size)
{
    // Only ASCII bytes matter here, and in UTF-8 those never occur inside a longer sequence.
    int depth = 0;
    bool inTag = false;
    char quote = 0;

    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        const char next = i + 1 < size ? text[i + 1] : 0;
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (inTag)
        {
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '/' && next == '>')
                --depth; // an element without children closes where it opens
            else if (c == '>')
                inTag = false;
        }
        else if (c == '<')
        {
            if (next == '/')
                --depth;
            else if (next != '?' && next != '!')
            {
                inTag = true;
                if (++depth > kMaxStateDepth)
                    return false;
            }
        }
    }
    return true;
}

// A repeated attribute would read as its first value here but end up as its last one in the
// parameter tree; keep the first everywhere. (Depth is bounded by the nesting check.)
void dropRepeatedAttributes (juce::XmlElement& e)
{
    juce::StringArray names, values;
    bool repeated = false;
    for (int i = 0; i < e.getNumAttributes(); ++i)
    {
        if (names.contains (e.getAttributeName (i)))
        {
            repeated = true;
            continue;
        }
        names.add (e.getAttributeName (i));
        values.add (e.getAttributeValue (i));
    }
    if (repeated)
    {
        e.removeAllAttributes();
        for (int i = 0; i < names.size(); ++i)
            e.setAttribute (names[i], values[i]);
    }

    for (auto* child : e.getChildIterator())
        dropRepeatedAttributes (*child);
}

std::unique_ptr<juce::XmlElement> parseChunk (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 kMagic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != kMagic)
        return {};

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (storedLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto available = std::min (storedLength, sizeInBytes - 8);
    const auto length = (int) (std::find (text, text + available, '\0') - text);

    // Text that is not valid UTF-8 is no XML document; JUCE's reader would also step past the
    // end of a sequence cut short.
    if (! juce::CharPointer_UTF8::isValidString (text, length) || ! nestingIsReasonable (text, (size_t) length))
        return {};

    const auto xmlText = juce::String::fromUTF8 (text, length);

    auto xml = juce::parseXML (xmlText);
    if (xml != nullptr)
        dropRepeatedAttributes (*xml);
    return xml;
}
} // namespace

void OndevalMiniProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = apvts.copyState().createXml();
    if (xml == nullptr)
        return;

    // Each value as its parameter holds it (in range, on its step grid), not as last written into
    // the tree: a chunk that is restored and saved again then gives the same bytes.
    // A value that is not a finite number (set through a host that passed one on) is saved as
    // the parameter's default, never as "nan" or "inf".
    for (auto* child : xml->getChildIterator())
        if (const int index = ondeval::params::indexFromId (child->getStringAttribute ("id")); index >= 0)
            if (auto* param = orderedParams[(size_t) index])
            {
                const float value = param->convertFrom0to1 (param->getValue());
                child->setAttribute ("value", (double) (std::isfinite (value) ? value : ondeval::params::kParameterTable[(size_t) index].defaultValue));
            }

    xml->setAttribute ("autoGainEnabled", autoGainEnabled.load (std::memory_order_relaxed) ? 1 : 0);
    xml->setAttribute ("editorWidth", editorWidth.load (std::memory_order_relaxed));
    xml->setAttribute ("editorHeight", editorHeight.load (std::memory_order_relaxed));

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase (kMidiMappingsTag.toString()))
            xml->removeChildElement (child, true);
        child = next;
    }

    auto* mappings = xml->createNewChildElement (kMidiMappingsTag.toString());
    for (const auto& [cc, id] : getMidiMappingSnapshot())
    {
        auto* map = mappings->createNewChildElement ("Map");
        map->setAttribute ("cc", cc);
        map->setAttribute ("param", id);
    }

    destData.reset();
    copyXmlToBinary (*xml, destData);
}

void OndevalMiniProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = parseChunk (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // Keep the tree's own type whatever the chunk's letter case, so saving writes it as always.
    xml->setTagName (apvts.state.getType().toString());

    autoGainEnabled.store (intAttribute (*xml, "autoGainEnabled") != 0, std::memory_order_relaxed);
    editorWidth.store (intAttribute (*xml, "editorWidth"), std::memory_order_relaxed);
    editorHeight.store (intAttribute (*xml, "editorHeight"), std::memory_order_relaxed);

    for (auto& cell : ccToParamIndex)
        cell.store (-1, std::memory_order_relaxed);

    juce::XmlElement* mappings = nullptr;
    for (auto* child : xml->getChildIterator())
        if (child->getTagName().equalsIgnoreCase (kMidiMappingsTag.toString()))
        {
            mappings = child;
            break;
        }

    if (mappings != nullptr)
    {
        for (auto* map : mappings->getChildIterator())
        {
            if (! map->getTagName().equalsIgnoreCase ("Map") || ! map->hasAttribute ("cc"))
                continue;
            const int cc = intAttribute (*map, "cc");
            const int index = ondeval::params::indexFromId (map->getStringAttribute ("param"));
            if (cc < 0 || cc > 127 || index < 0)
                continue;
            ccToParamIndex[(size_t) cc].store (index, std::memory_order_relaxed);
        }
    }

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase (kMidiMappingsTag.toString()))
            xml->removeChildElement (child, true);
        child = next;
    }

    // The lookups below use the tree as the parameter tree will see it (with repeated attributes,
    // the XML element and the tree can disagree about an id).
    auto tree = juce::ValueTree::fromXml (*xml);

    // A stored value that is not a finite number, as the parameter tree would read it, counts as
    // missing.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);
        if (ondeval::params::indexFromId (child.getProperty ("id").toString()) >= 0
            && ! std::isfinite ((float) child.getProperty ("value")))
            tree.removeChild (i, nullptr);
    }

    const auto ensureChild = [&tree] (const char* id, double value) {
        if (tree.getChildWithProperty ("id", id).isValid())
            return;
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        tree.appendChild (child, nullptr);
    };

    // Chunks from before the stage order existed restore the first order.
    ensureChild ("char_order", 0.0);

    // Any other parameter the chunk leaves out returns to its default rather than keeping
    // whatever value it had before.
    for (const auto& spec : ondeval::params::kParameterTable)
        ensureChild (spec.id, (double) spec.defaultValue);

    apvts.replaceState (tree);
    engineResetPending.store (true, std::memory_order_release);
}

juce::AudioProcessorEditor* OndevalMiniProcessor::createEditor()
{
    return new OndevalMiniEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OndevalMiniProcessor();
}
