#include "ClapEditor.h"
#include "X11ParentWindow.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace lumor::clap
{
EditorWindow::EditorWindow (juce::AudioProcessor& processorIn, const clap_host_gui* hostGuiIn, const clap_host* hostIn)
    : processor (processorIn), hostGui (hostGuiIn), host (hostIn), editor (processor.createEditorIfNeeded())
{
    if (editor == nullptr)
        return;
    setOpaque (true);
    addAndMakeVisible (*editor);
    const auto bounds = sizeToContainEditor();
    Component::setSize (bounds.getWidth(), bounds.getHeight());
    editor->addComponentListener (this);
}

EditorWindow::~EditorWindow()
{
    if (editor == nullptr)
        return;
    // The editor goes first: its web view hands its embedded window back while the window it is
    // embedded in still exists. Taking the holder off the desktop first destroys both at once.
    editor->removeComponentListener (this);
    processor.editorBeingDeleted (editor.get());
    editor.reset();
    removeFromDesktop();
}

juce::Rectangle<int> EditorWindow::sizeToContainEditor() const
{
    return editor != nullptr ? getLocalArea (editor.get(), editor->getLocalBounds()) : juce::Rectangle<int>();
}

bool EditorWindow::setScale (double newScale)
{
    if (! std::isfinite (newScale) || newScale < 0.25 || newScale > 8.0)
        return false;
    scale = newScale;
    editor->setScaleFactor ((float) scale);
    const auto bounds = sizeToContainEditor();
    const juce::ScopedValueSetter<bool> fromHost (hostRequestedResize, true);
    Component::setSize (bounds.getWidth(), bounds.getHeight());
    return true;
}

bool EditorWindow::getSize (uint32_t& width, uint32_t& height) const
{
    width = (uint32_t) std::max (1, getWidth());
    height = (uint32_t) std::max (1, getHeight());
    return true;
}

bool EditorWindow::canResize() const { return editor->isResizable(); }

bool EditorWindow::getResizeHints (clap_gui_resize_hints& hints) const
{
    hints = {};
    hints.can_resize_horizontally = hints.can_resize_vertically = editor->isResizable();
    const auto* constrainer = editor->getConstrainer();
    const auto aspect = constrainer != nullptr ? constrainer->getFixedAspectRatio() : 0.0;
    hints.preserve_aspect_ratio = aspect > 0.0;
    if (hints.preserve_aspect_ratio)
    {
        hints.aspect_ratio_width = (uint32_t) std::lround (aspect * 10000.0);
        hints.aspect_ratio_height = 10000;
    }
    return true;
}

// The size the editor takes when the host offers this one: its constrainer's limits and aspect.
bool EditorWindow::adjustSize (uint32_t& width, uint32_t& height) const
{
    if (! editor->isResizable())
    {
        getSize (width, height);
        return true;
    }
    constexpr auto kLargest = 1 << 15;
    juce::Rectangle<int> wanted (juce::roundToInt (std::min<double> (width, kLargest) / scale),
                                 juce::roundToInt (std::min<double> (height, kLargest) / scale));
    if (auto* constrainer = editor->getConstrainer())
        constrainer->checkBounds (wanted, editor->getBounds(), {}, false, false, true, true);
    width = (uint32_t) std::max (1, juce::roundToInt (wanted.getWidth() * scale));
    height = (uint32_t) std::max (1, juce::roundToInt (wanted.getHeight() * scale));
    return true;
}

// Only a size that adjust_size would give: a host that restores a window size from a project
// can't make the editor larger than it can be, nor paint a window of gigabytes. A pixel of
// rounding at a fractional scale is let through as the adjusted size.
bool EditorWindow::setSize (uint32_t width, uint32_t height)
{
    uint32_t adjustedWidth = width, adjustedHeight = height;
    if (width == 0 || height == 0 || ! adjustSize (adjustedWidth, adjustedHeight)
        || std::abs ((int64_t) adjustedWidth - (int64_t) width) > 1 || std::abs ((int64_t) adjustedHeight - (int64_t) height) > 1)
        return false;
    width = adjustedWidth;
    height = adjustedHeight;
    const juce::ScopedValueSetter<bool> fromHost (hostRequestedResize, true);
    Component::setSize ((int) width, (int) height);
    return true;
}

bool EditorWindow::setParent (const clap_window& window)
{
    // A window that isn't there would leave the editor blank, and X errors for the host.
    if (! canHoldEditor (window.x11))
        return false;
    const bool wasVisible = isVisible();
    setVisible (false);
    removeFromDesktop();
    addToDesktop (0, reinterpret_cast<void*> (window.x11));
    setVisible (wasVisible);
    return true;
}

bool EditorWindow::show (bool visible)
{
    setVisible (visible);
    return true;
}

void EditorWindow::resized()
{
    if (editor == nullptr)
        return;
    const juce::ScopedValueSetter<bool> fromHost (hostRequestedResize, true);
    const auto area = editor->getLocalArea (this, getLocalBounds());
    editor->setBoundsConstrained ({ area.getWidth(), area.getHeight() });
}

void EditorWindow::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (hostRequestedResize || ! wasResized)
        return;
    const auto bounds = sizeToContainEditor();
    if (hostGui != nullptr && hostGui->request_resize (host, (uint32_t) bounds.getWidth(), (uint32_t) bounds.getHeight()))
    {
        const juce::ScopedValueSetter<bool> fromHost (hostRequestedResize, true);
        Component::setSize (bounds.getWidth(), bounds.getHeight());
    }
}
} // namespace lumor::clap
