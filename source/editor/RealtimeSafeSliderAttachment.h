#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

namespace vt
{
// Connects a parameter to the page's slider relay, like JUCE's WebSliderParameterAttachment,
// but never posts a message from the audio thread: a change made there (host automation, MIDI)
// is picked up by poll() on the editor's timer, so the audio thread allocates and locks nothing
// on the editor's behalf. Changes on the message thread reach the page at once.
class RealtimeSafeSliderAttachment : private juce::WebSliderRelay::Listener,
                                     private juce::AudioProcessorParameter::Listener
{
public:
    RealtimeSafeSliderAttachment (juce::RangedAudioParameter& parameter, juce::WebSliderRelay& relay);
    ~RealtimeSafeSliderAttachment() override;

    // Sends the relay's properties and the current value.
    void sendInitialUpdate();
    // Message thread: passes on a value that changed elsewhere since the last one sent.
    void poll();

private:
    void sendValue (float normalised);

    void sliderValueChanged (juce::WebSliderRelay*) override;
    void sliderDragStarted (juce::WebSliderRelay*) override { parameter.beginChangeGesture(); }
    void sliderDragEnded (juce::WebSliderRelay*) override { parameter.endChangeGesture(); }
    void initialUpdateRequested (juce::WebSliderRelay*) override { sendInitialUpdate(); }

    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}

    juce::RangedAudioParameter& parameter;
    juce::WebSliderRelay& relay;
    float lastSent = -1.0f;
    bool sending = false;
};
} // namespace vt
