/*
 * Serves the web view's page files from a zip archive held in memory. A request goes through
 * provideResource() to the one shared reader, which opens the archive on first use, looks up the
 * entry and returns its bytes with a MIME type. While the archive cannot be opened, the root
 * document is replaced by a built-in page and other paths get no resource.
 */
#include "WebUIResources.h"

#include "WebUIBinaryData.h"

#include <map>

namespace ondeval::resources
{
// Styles are inline and no other file is referenced, because nothing else can be served while this
// page is showing.
const char* const kFallbackPage = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ONDEVAL MINI - WebUI not built</title>
<style>
html, body { margin: 0; height: 100%; font-family: system-ui, sans-serif; background: #181617; color: #F5F3E0; }
body { display: grid; place-items: center; padding: 24px; box-sizing: border-box; text-align: center; }
code { background: rgba(255,255,255,0.08); padding: 2px 6px; border-radius: 4px; font-size: 0.9em; }
a { color: #62BEBE; }
h1 { margin-top: 0; margin-bottom: 16px; font-weight: 500; letter-spacing: 0.04em; }
p { margin: 8px 0; opacity: 0.8; max-width: 520px; line-height: 1.5; }
</style>
</head>
<body>
<main>
<h1>ONDEVAL MINI - WebUI not built</h1>
<p>The plugin is running, but the embedded React UI hasn't been built yet.</p>
<p>The page lives in <code>webui/</code>; build it with <code>npm ci</code> and <code>npm run build</code> there (or simply <code>make</code> at the top of the project).</p>
<p>Then rebuild the plugin, or start the development server with <code>npm run dev</code> and build the plugin with <code>ONDEVALMINI_WEB_DEV_SERVER</code> set to 1 for live reloading.</p>
</main>
</body>
</html>
)html";

// The key includes the dot: ".JS" is lowered and found, while "js" or an empty string falls
// through to the generic binary type.
juce::String mimeTypeForExtension (const juce::String& extension)
{
    static const std::map<juce::String, juce::String> table {
        { ".html", "text/html; charset=utf-8" },
        { ".htm", "text/html; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".js", "application/javascript; charset=utf-8" },
        { ".mjs", "application/javascript; charset=utf-8" },
        { ".map", "application/json; charset=utf-8" },
        { ".json", "application/json; charset=utf-8" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff", "font/woff" },
        { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" },
        { ".otf", "font/otf" },
        { ".wasm", "application/wasm" },
        { ".txt", "text/plain; charset=utf-8" },
    };

    const auto found = table.find (extension.toLowerCase());
    return found != table.end() ? found->second : juce::String ("application/octet-stream");
}

// Only the pointer and size are stored here; the archive is not parsed until the first provide().
// The memory must stay alive as long as the reader.
ArchiveReader::ArchiveReader (const void* archiveData, size_t archiveSize) : data (archiveData), size (archiveSize) {}

// Members are set to valid only when the archive has at least one entry. Otherwise valid stays
// false and the next provide() tries again.
void ArchiveReader::open()
{
    // The false means the stream reads the caller's memory in place instead of copying it.
    stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    // The zip does not own the stream, so the stream has to outlive it. The header declares stream
    // before zip, which makes zip the first to be destroyed.
    auto reader = std::make_unique<juce::ZipFile> (stream.get(), false);
    if (reader->getNumEntries() > 0)
    {
        zip = std::move (reader);
        valid = true;
    }
}

std::optional<juce::WebBrowserComponent::Resource> ArchiveReader::provide (const juce::String& path)
{
    if (! valid)
        open();

    DBG ("GET " << path << " (zip valid=" << (valid ? "yes" : "no") << ")");

    // Entry names carry no leading slash: "/assets/a.js" becomes "assets/a.js", and "/" becomes
    // empty and then "index.html".
    auto name = path.startsWithChar ('/') ? path.substring (1) : path;
    if (name.isEmpty())
        name = "index.html";

    if (! valid)
    {
        DBG ("  -> zip invalid; fallback for " << name);
        if (name != "index.html")
            return std::nullopt;
        const auto* text = kFallbackPage;
        // strlen leaves the terminating zero out of the response body.
        return juce::WebBrowserComponent::Resource { std::vector<std::byte> (reinterpret_cast<const std::byte*> (text),
                                                                             reinterpret_cast<const std::byte*> (text) + std::strlen (text)),
                                                     mimeTypeForExtension (".html") };
    }

    // The false makes the match case-sensitive, so "Index.html" does not find "index.html".
    int index = zip->getIndexOfFileName (name, false);
    if (index < 0)
    {
        DBG ("  -> entry not found: '" << name << "'");
        // Page routes have no extension: they get the host document.
        const int indexHtml = zip->getIndexOfFileName ("index.html", false);
        // A missing "settings" gets index.html, but a missing "app.js" gets no resource, so a
        // script request is never answered with HTML. A dot anywhere in the path counts, including
        // in a folder name.
        if (name.containsChar ('.') || indexHtml < 0)
            return std::nullopt;
        DBG ("  -> falling back to index.html");
        index = indexHtml;
    }

    const auto* entry = zip->getEntry (index);
    std::unique_ptr<juce::InputStream> entryStream (zip->createStreamForEntry (index));
    if (entry == nullptr || entryStream == nullptr)
    {
        DBG ("  -> createStreamForEntry returned null");
        return std::nullopt;
    }

    std::vector<std::byte> bytes ((size_t) entry->uncompressedSize);
    if (! bytes.empty())
        entryStream->read (bytes.data(), (int) bytes.size());

    const auto& entryName = entry->filename;
    // Taken from the entry found, not from the requested path, so a route such as "settings" that
    // fell back to index.html is still sent as text/html. An entry without a dot gets the generic
    // binary type.
    const auto extension = entryName.containsChar ('.') ? entryName.fromLastOccurrenceOf (".", true, false) : juce::String();
    const auto mime = mimeTypeForExtension (extension);
    DBG ("  -> OK " << entryName << " (" << (int) bytes.size() << "B, " << mime << ")");
    return juce::WebBrowserComponent::Resource { std::move (bytes), mime };
}

namespace
{
// One reader over the archive in the plug-in image for the whole module: opened by the first
// request, retried while it fails, released when the module unloads.
class ZipCache
{
public:
    // The static is built on the first call, and later calls share it, so the archive is not
    // reopened for each request once it is valid.
    static ZipCache& instance()
    {
        static ZipCache cache;
        return cache;
    }

    ArchiveReader reader { WebUIBinaryData::webui_zip, (size_t) WebUIBinaryData::webui_zipSize };
};
} // namespace

std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path)
{
    return ZipCache::instance().reader.provide (path);
}
} // namespace ondeval::resources
