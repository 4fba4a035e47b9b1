#pragma once

#include <clap/clap.h>
#include <clap/ext/gui.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lumor::clap
{
// The editor inside the host's X11 window: a holder component, put on the desktop as a child of
// the window the host gives, that keeps the editor's scale and size and tells the host when the
// editor changes its own size. Main thread only (JUCE's message thread).
class EditorWindow final : public juce::Component, private juce::ComponentListener
{
public:
    EditorWindow (juce::AudioProcessor& processor, const clap_host_gui* hostGui, const clap_host* host);
    ~EditorWindow() override;

    bool hasEditor() const noexcept { return editor != nullptr; }

    bool setScale (double scale);
    bool getSize (uint32_t& width, uint32_t& height) const;
    bool canResize() const;
    bool getResizeHints (clap_gui_resize_hints& hints) const;
    bool adjustSize (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);
    bool setParent (const clap_window& window);
    bool show (bool visible);

    void resized() override;
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    juce::Rectangle<int> sizeToContainEditor() const;

    juce::AudioProcessor& processor;
    const clap_host_gui* hostGui;
    const clap_host* host;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double scale = 1.0;
    bool hostRequestedResize = false;
};
} // namespace lumor::clap
