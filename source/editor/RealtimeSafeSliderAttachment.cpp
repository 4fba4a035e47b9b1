/*
 * Keeps one parameter and one page slider in step, in both directions. Changes reach the page
 * through sendValue(), which records what went out so that poll() can skip values already sent.
 * Edits from the page arrive in sliderValueChanged() and go to the host as normalised values. The
 * parameter and relay are held by reference and must outlive the attachment.
 */
#include "RealtimeSafeSliderAttachment.h"

namespace vt
{
RealtimeSafeSliderAttachment::RealtimeSafeSliderAttachment (juce::RangedAudioParameter& parameterIn,
                                                            juce::WebSliderRelay& relayIn)
    : parameter (parameterIn), relay (relayIn)
{
    sendInitialUpdate();
    relay.addListener (this);
    parameter.addListener (this);
}

RealtimeSafeSliderAttachment::~RealtimeSafeSliderAttachment()
{
    parameter.removeListener (this);
    relay.removeListener (this);
}

void RealtimeSafeSliderAttachment::sendInitialUpdate()
{
    const auto range = parameter.getNormalisableRange();
    juce::DynamicObject::Ptr object { new juce::DynamicObject };
    object->setProperty ("eventType", "propertiesChanged");
    object->setProperty ("start", range.start);
    object->setProperty ("end", range.end);
    object->setProperty ("skew", range.skew);
    object->setProperty ("name", parameter.getName (100));
    object->setProperty ("label", parameter.getLabel());
    // The range's own step count, even for a continuous float, as JUCE's attachment reports it.
    const auto numSteps = range.interval > 0 ? static_cast<int> ((range.end - range.start) / range.interval) + 1
                                             : juce::AudioProcessor::getDefaultNumParameterSteps();
    // A range of 0 to 10 with interval 0.5 gives 10 / 0.5 + 1 = 21 steps; an interval of 0 takes
    // JUCE's default count.
    object->setProperty ("numSteps", numSteps);
    object->setProperty ("interval", range.interval);
    object->setProperty ("parameterIndex", parameter.getParameterIndex());
    relay.emitEvent (object.get());
    sendValue (parameter.getValue());
}

void RealtimeSafeSliderAttachment::poll()
{
    const auto value = parameter.getValue();
    if (! juce::exactlyEqual (value, lastSent))
        sendValue (value);
}

void RealtimeSafeSliderAttachment::sendValue (float normalised)
{
    // Recorded before the relay is touched, so a poll() re-entered from here finds nothing new to
    // send.
    lastSent = normalised;
    const juce::ScopedValueSetter<bool> guard (sending, true);
    relay.setValue (parameter.convertFrom0to1 (normalised));
}

void RealtimeSafeSliderAttachment::parameterValueChanged (int, float)
{
    // Only on the message thread; anywhere else the timer's poll() passes the value on.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        poll();
}

void RealtimeSafeSliderAttachment::sliderValueChanged (juce::WebSliderRelay*)
{
    // The relay is being set from the parameter, so writing back would echo the plug-in's own
    // value to the host.
    if (sending)
        return;
    const auto normalised = parameter.convertTo0to1 (relay.getValue());
    // An unchanged value is not reported, which spares the host a needless automation event.
    if (! juce::exactlyEqual (parameter.getValue(), normalised))
        parameter.setValueNotifyingHost (normalised);
}
} // namespace vt
