#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace ondeval::resources
{
// MIME type for a file extension given with its dot (".js"); letter case is ignored.
juce::String mimeTypeForExtension (const juce::String& extension);

// The page shown when the embedded archive cannot be read.
extern const char* const kFallbackPage;

// Answers the web view's request for a path below the resource-provider root ("/" for the
// root) from the page archive built into the plug-in.
std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path);

// The same, from any archive: the plug-in's own goes through provideResource; tests hand in
// archives of their own.
class ArchiveReader
{
public:
    ArchiveReader (const void* data, size_t size);

    std::optional<juce::WebBrowserComponent::Resource> provide (const juce::String& path);
    bool isValid() const noexcept { return valid; }

private:
    void open();

    const void* data;
    size_t size;
    std::unique_ptr<juce::MemoryInputStream> stream;
    std::unique_ptr<juce::ZipFile> zip;
    bool valid = false;
};
} // namespace ondeval::resources
