// lumor-render: renders a WAV file, or the built-in demo clip, through THE LUMOR offline.

#include "DemoClip.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;
constexpr int kMaxBlock = 65536;

// Stage names as the command line spells them, in the engine's numbering.
juce::String stageName (int stage)
{
    return juce::String (ondeval::params::kStageNames[(size_t) stage]).toLowerCase();
}

struct Failure
{
    int status;
    std::string message;
};

[[noreturn]] void badInput (std::string message)
{
    throw Failure { kExitBadInput, std::move (message) };
}

[[noreturn]] void failed (std::string message)
{
    throw Failure { kExitFailed, std::move (message) };
}

const char* const kUsage =
    "usage: lumor-render IN.wav OUT.wav [--set id=value ...] [--order a,b,c] [--block N] [--bits 16|24|32f]\n"
    "       lumor-render --demo OUT.wav [--set id=value ...] [--order a,b,c] [--block N] [--bits 16|24|32f]\n"
    "       lumor-render --demo-input OUT.wav [--rate HZ] [--channels 1|2] [--seconds S] [--bits 16|24|32f]\n"
    "       lumor-render --help\n";

void printHelp()
{
    std::cout << kUsage
              << "\nRenders a mono or stereo WAV file (16/24/32-bit PCM or 32-bit float, any rate) through\n"
                 "THE LUMOR and writes a stereo WAV at the same rate and length.\n"
                 "\n"
                 "  --set id=value  set a parameter in its own units, e.g. --set drive=0.8 (repeatable)\n"
                 "  --order a,b,c   stage order from drive, lumor and derez, e.g. lumor,drive,derez\n"
                 "  --block N       block size in samples, 1.." << kMaxBlock << " (default 512)\n"
                 "  --bits B        output sample format: 16, 24 or 32f (default 32f)\n"
                 "  --demo          render the built-in demo clip (8 s, 48 kHz stereo) and print its levels\n"
                 "  --demo-input    write the dry demo clip; --rate, --channels and --seconds shape it\n"
                 "\n"
                 "The chain ramps from its defaults over the first milliseconds, as in a host.\n"
                 "\nParameters (id: range, default):\n";

    for (const auto& entry : ondeval::params::kParameterTable)
        std::cout << "  " << entry.id << ": " << entry.start << ".." << entry.end << ", " << entry.defaultValue << '\n';

    std::cout << "\nchar_order:";
    for (size_t i = 0; i < OndevalEngine::kCharOrderTable.size(); ++i)
    {
        std::cout << (i == 0 ? " " : ", ") << i << " =";
        for (const int stage : OndevalEngine::kCharOrderTable[i])
            std::cout << ' ' << stageName (stage);
    }
    std::cout << '\n';
}

std::string formatNumber (double v)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", v);
    return text;
}

std::optional<double> parseNumber (const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod (text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

std::optional<long> parseWhole (const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol (text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return v;
}

//==============================================================================
struct Options
{
    enum class Mode { render, demo, demoInput };
    Mode mode = Mode::render;

    std::vector<std::string> positional;
    std::vector<std::pair<size_t, float>> settings; // parameter index, value in its own units
    std::optional<int> order;
    bool orderFromSet = false;
    int block = 512;
    int bits = 32;

    // Shape of the dry clip that --demo-input writes.
    double rate = 48000.0;
    int channels = 2;
    double seconds = ondeval::demo::kDefaultSeconds;
    std::vector<std::string> clipOptionsGiven;
    std::vector<std::string> renderOptionsGiven;
};

std::pair<size_t, float> parseSetting (const std::string& text)
{
    const auto eq = text.find ('=');
    if (eq == std::string::npos || eq == 0)
        badInput ("--set expects id=value, got '" + text + "'");

    const std::string id = text.substr (0, eq);
    const std::string valueText = text.substr (eq + 1);
    const int index = ondeval::params::indexFromId (juce::String (id));
    if (index < 0)
        badInput ("unknown parameter id '" + id + "' (lumor-render --help lists them)");

    const auto& entry = ondeval::params::kParameterTable[(size_t) index];
    const auto value = parseNumber (valueText);
    if (! value)
        badInput (text + ": '" + valueText + "' is not a number");

    const std::string range = formatNumber (entry.start) + ".." + formatNumber (entry.end);
    if (*value < entry.start || *value > entry.end)
        badInput (text + " is outside " + range);

    const bool stepped = entry.kind == ondeval::params::Kind::choice || entry.kind == ondeval::params::Kind::flag;
    if (stepped && std::floor (*value) < *value)
        badInput (text + ": " + id + " takes a whole number in " + range);

    return { (size_t) index, (float) *value };
}

// "lumor,drive,derez" -> its row in the engine's order table.
int parseOrder (const std::string& text)
{
    std::array<int, 3> stages {};
    size_t count = 0;
    bool valid = true;
    for (const auto& token : juce::StringArray::fromTokens (juce::String (text), ",", ""))
    {
        int stage = -1;
        for (int s = 0; s < 3; ++s)
            if (token.trim().equalsIgnoreCase (stageName (s)))
                stage = s;
        if (stage < 0 || count >= stages.size())
        {
            valid = false;
            break;
        }
        stages[count++] = stage;
    }

    if (valid && count == stages.size())
        for (int i = 0; i < OndevalEngine::kNumOrders; ++i)
            if (OndevalEngine::kCharOrderTable[(size_t) i] == stages)
                return i;

    badInput ("--order " + text + " is not an order: name drive, lumor and derez once each, e.g. lumor,drive,derez");
}

Options parseArguments (const std::vector<std::string>& args)
{
    Options o;
    bool modeGiven = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];

        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                badInput (arg + " needs a value");
            return args[++i];
        };

        const auto setMode = [&] (Options::Mode mode) {
            if (modeGiven)
                badInput ("give only one of --demo and --demo-input");
            modeGiven = true;
            o.mode = mode;
        };

        if (arg == "--demo")
            setMode (Options::Mode::demo);
        else if (arg == "--demo-input")
            setMode (Options::Mode::demoInput);
        else if (arg == "--set")
        {
            const auto setting = parseSetting (value());
            if (std::string (ondeval::params::kOrderedIds[setting.first]) == "char_order")
                o.orderFromSet = true;
            o.settings.push_back (setting);
            o.renderOptionsGiven.push_back (arg);
        }
        else if (arg == "--order")
        {
            o.order = parseOrder (value());
            o.renderOptionsGiven.push_back (arg);
        }
        else if (arg == "--block")
        {
            const auto text = value();
            const auto n = parseWhole (text);
            if (! n || *n < 1 || *n > kMaxBlock)
                badInput ("--block " + text + " is not a block size (1.." + std::to_string (kMaxBlock) + ")");
            o.block = (int) *n;
            o.renderOptionsGiven.push_back (arg);
        }
        else if (arg == "--bits")
        {
            const auto text = value();
            if (text == "16" || text == "24")
                o.bits = std::stoi (text);
            else if (text == "32f")
                o.bits = 32;
            else
                badInput ("--bits " + text + " is not supported (16, 24 or 32f)");
        }
        else if (arg == "--rate")
        {
            const auto text = value();
            const auto n = parseWhole (text);
            if (! n || *n < 8000 || *n > 768000)
                badInput ("--rate " + text + " is not a sample rate (8000..768000)");
            o.rate = (double) *n;
            o.clipOptionsGiven.push_back (arg);
        }
        else if (arg == "--channels")
        {
            const auto text = value();
            if (text != "1" && text != "2")
                badInput ("--channels " + text + " is not 1 or 2");
            o.channels = std::stoi (text);
            o.clipOptionsGiven.push_back (arg);
        }
        else if (arg == "--seconds")
        {
            const auto text = value();
            const auto s = parseNumber (text);
            if (! s || *s <= 0.0 || *s > 3600.0)
                badInput ("--seconds " + text + " is not a length (0..3600)");
            o.seconds = *s;
            o.clipOptionsGiven.push_back (arg);
        }
        else if (arg.size() > 1 && arg[0] == '-')
            badInput ("unknown option " + arg + " (lumor-render --help lists them)");
        else
            o.positional.push_back (arg);
    }

    const size_t wanted = o.mode == Options::Mode::render ? 2 : 1;
    if (o.positional.size() < wanted)
        throw Failure { kExitBadInput, std::string (kUsage) };
    if (o.positional.size() > wanted)
        badInput ("unexpected argument '" + o.positional[wanted] + "'");

    if (o.order && o.orderFromSet)
        badInput ("--order and --set char_order both choose the order; give one");
    if (o.mode != Options::Mode::demoInput && ! o.clipOptionsGiven.empty())
        badInput (o.clipOptionsGiven.front() + " only applies to --demo-input");
    if (o.mode == Options::Mode::demoInput && ! o.renderOptionsGiven.empty())
        badInput (o.renderOptionsGiven.front() + " does not apply to --demo-input, which writes the dry clip");

    if (o.order)
        o.settings.emplace_back ((size_t) ondeval::params::indexFromId ("char_order"), (float) *o.order);
    return o;
}

//==============================================================================
// The temporary output's path, for the signal handler: an interrupted render leaves no file behind.
char pendingTemporary[4096] = {};

extern "C" void removeTemporaryAndDie (int signalNumber)
{
    if (pendingTemporary[0] != '\0')
        ::unlink (pendingTemporary);
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

// Writes to a hidden sibling of the target and renames it into place only on commit(), so a
// failed or interrupted render never leaves a partial file under the target's name.
class OutputFile
{
public:
    OutputFile (const juce::File& targetFile, const std::string& shownName, double sampleRate, int numChannels, int bits)
        : target (targetFile),
          temporary (targetFile.getSiblingFile ("." + targetFile.getFileName() + ".part-" + juce::String ((int) ::getpid()))),
          name (shownName)
    {
        temporary.deleteFile();
        std::strncpy (pendingTemporary, temporary.getFullPathName().toRawUTF8(), sizeof (pendingTemporary) - 1);

        auto stream = std::make_unique<juce::FileOutputStream> (temporary);
        if (stream->failedToOpen())
            badInput ("cannot write " + name + ": " + stream->getStatus().getErrorMessage().toStdString());
        stream->truncate();
        output = stream.get();

        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
        if (writer == nullptr)
        {
            stream.reset();
            temporary.deleteFile();
            failed ("cannot write a " + std::to_string (bits) + "-bit WAV at " + formatNumber (sampleRate) + " Hz");
        }
        stream.release();
    }

    ~OutputFile()
    {
        writer.reset();
        if (! committed)
            temporary.deleteFile();
        pendingTemporary[0] = '\0';
    }

    void write (const juce::AudioBuffer<float>& block)
    {
        if (! writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples()))
            failed ("writing " + name + " failed: " + output->getStatus().getErrorMessage().toStdString());
    }

    void commit()
    {
        const bool headerWritten = writer->flush();
        output->flush();
        if (! headerWritten || output->getStatus().failed())
            failed ("writing " + name + " failed: " + output->getStatus().getErrorMessage().toStdString());
        writer.reset();

        if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            failed ("cannot move the rendered file into place as " + name + ": " + std::strerror (errno));
        committed = true;
    }

private:
    juce::File target, temporary;
    std::string name;
    juce::FileOutputStream* output = nullptr; // owned by writer
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool committed = false;
};

juce::File resolveOutput (const std::string& path)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
    if (file.isDirectory())
        badInput ("cannot write " + path + ": it is a folder");
    if (! file.getParentDirectory().isDirectory())
        badInput ("cannot write " + path + ": folder " + file.getParentDirectory().getFullPathName().toStdString() + " does not exist");
    return file;
}

//==============================================================================
struct Source
{
    double sampleRate = 48000.0;
    int numChannels = 2;
    juce::int64 length = 0;
    std::function<void (juce::AudioBuffer<float>&, juce::int64)> read; // fills channel 0 (and 1 if stereo)
};

Source clipSource (const ondeval::demo::Clip& clip)
{
    Source s;
    s.sampleRate = clip.sampleRate;
    s.numChannels = (int) clip.channels.size();
    s.length = (juce::int64) clip.numFrames();
    s.read = [&clip] (juce::AudioBuffer<float>& block, juce::int64 position) {
        for (size_t ch = 0; ch < clip.channels.size(); ++ch)
            block.copyFrom ((int) ch, 0, clip.channels[ch].data() + position, block.getNumSamples());
    };
    return s;
}

struct Levels
{
    double peak = 0.0, sumOfSquares = 0.0;
    juce::int64 count = 0;

    void add (const juce::AudioBuffer<float>& block, int numChannels)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const double x = block.getSample (ch, i);
                peak = std::max (peak, std::abs (x));
                sumOfSquares += x * x;
            }
        count += (juce::int64) numChannels * block.getNumSamples();
    }

    static std::string dB (double level)
    {
        if (level <= 0.0)
            return "-inf dBFS";
        char text[32];
        std::snprintf (text, sizeof (text), "%.1f dBFS", 20.0 * std::log10 (level));
        return text;
    }

    std::string describe() const
    {
        const double rms = count > 0 ? std::sqrt (sumOfSquares / (double) count) : 0.0;
        return "peak " + dB (peak) + ", RMS " + dB (rms);
    }
};

// Percentages on stderr, for inputs long enough to make the wait noticeable.
class Progress
{
public:
    Progress (std::string label, juce::int64 totalFrames, double sampleRate)
        : what (std::move (label)), total (totalFrames),
          enabled ((double) totalFrames > 10.0 * sampleRate), overwrite (::isatty (STDERR_FILENO) != 0)
    {
    }

    void update (juce::int64 done)
    {
        if (! enabled)
            return;
        const int tenth = (int) (done * 10 / total);
        if (tenth == lastTenth)
            return;
        lastTenth = tenth;
        std::fprintf (stderr, overwrite ? "\rrendering %s: %d%%" : "rendering %s: %d%%\n", what.c_str(), tenth * 10);
        if (overwrite && tenth == 10)
            std::fputc ('\n', stderr);
        std::fflush (stderr);
    }

private:
    std::string what;
    juce::int64 total;
    bool enabled, overwrite;
    int lastTenth = 0;
};

void render (const Source& source, const Options& options, OutputFile& out, Progress& progress, Levels* inLevels, Levels* outLevels)
{
    OndevalMiniProcessor processor;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (source.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! processor.setBusesLayout (layout))
        failed ("the processor refused the " + std::string (source.numChannels == 1 ? "mono" : "stereo") + " input layout");

    for (const auto& [index, value] : options.settings)
    {
        auto* parameter = processor.orderedParams[index];
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (source.sampleRate, options.block);
    processor.prepareToPlay (source.sampleRate, options.block);

    juce::AudioBuffer<float> buffer (2, options.block);
    juce::MidiBuffer midi;

    for (juce::int64 position = 0; position < source.length;)
    {
        const int n = (int) std::min ((juce::int64) options.block, source.length - position);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        block.clear();
        source.read (block, position);
        if (inLevels != nullptr)
            inLevels->add (block, source.numChannels);

        processor.processBlock (block, midi);
        midi.clear();

        if (outLevels != nullptr)
            outLevels->add (block, 2);
        out.write (block);

        position += n;
        progress.update (position);
    }

    processor.releaseResources();
}

int run (const std::vector<std::string>& args)
{
    const Options options = parseArguments (args);

    if (options.mode == Options::Mode::demoInput)
    {
        const auto& outPath = options.positional[0];
        const auto target = resolveOutput (outPath);
        const auto clip = ondeval::demo::makeClip (options.rate, options.channels, options.seconds);
        OutputFile out (target, outPath, clip.sampleRate, (int) clip.channels.size(), options.bits);
        juce::AudioBuffer<float> all ((int) clip.channels.size(), (int) clip.numFrames());
        clipSource (clip).read (all, 0);
        out.write (all);
        out.commit();
        return 0;
    }

    if (options.mode == Options::Mode::demo)
    {
        const auto& outPath = options.positional[0];
        const auto target = resolveOutput (outPath);
        const auto clip = ondeval::demo::makeClip (48000.0);
        const auto source = clipSource (clip);
        OutputFile out (target, outPath, source.sampleRate, 2, options.bits);
        Progress progress ("demo", source.length, source.sampleRate);
        Levels in, outLevels;
        render (source, options, out, progress, &in, &outLevels);
        out.commit();
        std::cout << "input  (built-in clip, " << formatNumber ((double) source.length / source.sampleRate)
                  << " s, 48 kHz stereo): " << in.describe() << '\n'
                  << "output " << target.getFullPathName() << ": " << outLevels.describe() << '\n';
        return 0;
    }

    const auto& inPath = options.positional[0];
    const auto& outPath = options.positional[1];
    const auto inFile = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (inPath));
    if (inFile.isDirectory())
        badInput ("cannot read " + inPath + ": it is a folder");
    if (! inFile.existsAsFile())
        badInput ("cannot read " + inPath + ": no such file");

    auto stream = inFile.createInputStream();
    if (stream == nullptr)
        badInput ("cannot read " + inPath + ": it cannot be opened");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        badInput (inPath + " is not a WAV file lumor-render can read (16/24/32-bit PCM or 32-bit float)");
    if (reader->numChannels != 1 && reader->numChannels != 2)
        badInput (inPath + " has " + std::to_string (reader->numChannels) + " channels; only mono and stereo are supported");

    const auto target = resolveOutput (outPath);

    Source source;
    source.sampleRate = reader->sampleRate;
    source.numChannels = (int) reader->numChannels;
    source.length = reader->lengthInSamples;
    source.read = [&reader, &inPath] (juce::AudioBuffer<float>& block, juce::int64 position) {
        if (! reader->read (&block, 0, block.getNumSamples(), position, true, true))
            failed ("reading " + inPath + " failed");
    };

    OutputFile out (target, outPath, source.sampleRate, 2, options.bits);
    Progress progress (inFile.getFileName().toStdString(), source.length, source.sampleRate);
    render (source, options, out, progress, nullptr, nullptr);
    reader.reset();
    out.commit();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    {
        printHelp();
        return 0;
    }

    for (const int s : { SIGINT, SIGTERM, SIGHUP })
        std::signal (s, removeTemporaryAndDie);

    // The processor owns a timer and parameter listeners, which need JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        return run (args);
    }
    catch (const Failure& f)
    {
        if (f.message.find ('\n') != std::string::npos)
            std::cerr << f.message; // usage
        else
            std::cerr << "lumor-render: " << f.message << '\n';
        return f.status;
    }
}
