// lumor-render: renders a WAV file, or the built-in demo clip, through THE LUMOR offline.

#include "DemoClip.h"
#include "PluginProcessor.h"
#include "WavInput.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/stat.h>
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
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// These become the process exit status: a Failure carries one of them up to main, and running out
// of memory also ends with kExitFailed.
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;
constexpr int kMaxBlock = 65536;
// --demo-input builds its clip in memory (about 24 bytes a frame while it mixes).
constexpr long long kMaxDemoFrames = 14'400'000;

// Stage names as the command line spells them, in the engine's numbering.
juce::String stageName (int stage)
{
    // Both the help text and parseOrder take their names from here, so the spelling shown is the
    // spelling accepted. The stage must be a valid index, as it is not checked.
    return juce::String (ondeval::params::kStageNames[(size_t) stage]).toLowerCase();
}

// The one exception type this program throws itself. It is caught in main, after unwinding has run
// the destructors that close files and delete the temporary output.
struct Failure
{
    int status;
    std::string message;
};

// Being noreturn lets callers use the checked value straight afterwards and lets parseOrder end
// without a return statement.
[[noreturn]] void badInput (std::string message)
{
    throw Failure { kExitBadInput, std::move (message) };
}

[[noreturn]] void failed (std::string message)
{
    throw Failure { kExitFailed, std::move (message) };
}

const char* const kUsage =
    "usage: lumor-render IN.wav OUT.wav [--set id=value ...] [--order a,b,c] [--block N] [--oversample N] [--bits 16|24|32f]\n"
    "       lumor-render --demo OUT.wav [--set id=value ...] [--order a,b,c] [--block N] [--oversample N] [--bits 16|24|32f]\n"
    "       lumor-render --demo-input OUT.wav [--rate HZ] [--channels 1|2] [--seconds S] [--bits 16|24|32f]\n"
    "       lumor-render --help\n";

void printHelp()
{
    std::cout << kUsage
              << "\nRenders a mono or stereo WAV file through THE LUMOR and writes a stereo WAV at the same\n"
                 "rate and length.\n"
                 "\n"
                 "  --set id=value  set a parameter in its own units, e.g. --set drive=0.8 (repeatable)\n"
                 "  --order a,b,c   stage order from drive, lumor and derez, e.g. lumor,drive,derez\n"
                 "  --block N       block size in samples, 1.." << kMaxBlock << " (default 512)\n"
                 "  --oversample N  run the chain at N times the input's rate: 1 (off, the default), 2, 4, 8\n"
                 "                  or 16; the output stays aligned with the input and as long\n"
                 "  --bits B        output sample format: 16, 24 or 32f (default 32f)\n"
                 "  --demo          render the built-in demo clip (8 s, 48 kHz stereo) and print its levels\n"
                 "  --demo-input    write the dry demo clip; --rate, --channels and --seconds shape it\n"
                 "                  (at most " << kMaxDemoFrames << " frames, 300 s at 48 kHz)\n"
                 "\n"
                 "IN is a WAV or RF64 file (" << lumor::wav::kSupportedFormats << "), mono or\n"
                 "stereo, at " << lumor::wav::kMinSampleRate << ".." << lumor::wav::kMaxSampleRate << " Hz; anything else is refused with exit status 2. A data chunk\n"
                 "that claims more than the file holds is rendered as far as it goes, with a warning.\n"
                 "\n"
                 "OUT is a new or existing regular file (a link to one is followed, and the file it points to\n"
                 "is replaced); devices, pipes and the input file itself are refused. The render goes to a\n"
                 "hidden file beside OUT and replaces OUT only when it is complete: a failed or interrupted\n"
                 "render leaves OUT as it was and nothing else behind.\n"
                 "\n"
                 "Exit status: 0 rendered; 1 the render failed (a write error, a closed pipe, out of memory);\n"
                 "2 the command line or the input was refused.\n"
                 "\n"
                 "The chain ramps from its defaults over the first milliseconds, as in a host.\n"
                 "\nParameters (id: range, default):\n";

    // Ranges and defaults are read from the same table that parseSetting checks against, so the
    // help stays in step with what is accepted.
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
    // %g keeps six significant digits and drops trailing zeros, so 48000.0 prints as 48000 and
    // 0.50 as 0.5. Its longest result fits easily in 32 characters.
    std::snprintf (text, sizeof (text), "%g", v);
    return text;
}

// A number that is the whole text, or why not: "1e-400" and "1e999" are numbers, but not ones a
// double holds, so they are out of range rather than not numbers.
struct ParsedNumber
{
    std::optional<double> value;
    bool outOfRange = false;
};

ParsedNumber parseNumber (const std::string& text)
{
    if (text.empty())
        return {};
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would be misread as this one's.
    errno = 0;
    const double v = std::strtod (text.c_str(), &end);
    // The end pointer must reach the terminating zero, so "0.5x" is not a number. "nan" is refused
    // here too, because it would slip past the range comparisons in parseSetting.
    if (end == text.c_str() || *end != '\0' || std::isnan (v))
        return {};
    // "inf" parses without a range error, hence the separate finite test; it is reported as out of
    // range like "1e999".
    if (errno == ERANGE || ! std::isfinite (v))
        return { std::nullopt, true };
    return { v, false };
}

std::optional<long> parseWhole (const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // Base 10 is fixed, so "010" is ten and "0x10" stops at the x and is refused by the test
    // below, as are "12.5" and "5k".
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
    // Kept apart from order so that giving both --order and --set char_order can be refused once
    // all arguments are read.
    bool orderFromSet = false;
    int block = 512;
    int oversample = 1;
    int bits = 32;

    // Shape of the dry clip that --demo-input writes.
    double rate = 48000.0;
    int channels = 2;
    double seconds = ondeval::demo::kDefaultSeconds;
    // The option names are kept as typed because the mode may come later on the command line; only
    // after the loop is it known which of them fit, and the first misfit is named in the message.
    std::vector<std::string> clipOptionsGiven;
    std::vector<std::string> renderOptionsGiven;
};

std::pair<size_t, float> parseSetting (const std::string& text)
{
    // The split is at the first equals sign, and an empty id such as "=0.5" is refused here. An
    // empty value such as "drive=" gets as far as parseNumber and is reported as not a number.
    const auto eq = text.find ('=');
    if (eq == std::string::npos || eq == 0)
        badInput ("--set expects id=value, got '" + text + "'");

    const std::string id = text.substr (0, eq);
    const std::string valueText = text.substr (eq + 1);
    const int index = ondeval::params::indexFromId (juce::String (id));
    if (index < 0)
        badInput ("unknown parameter id '" + id + "' (lumor-render --help lists them)");

    const auto& entry = ondeval::params::kParameterTable[(size_t) index];
    const auto parsed = parseNumber (valueText);
    const std::string range = formatNumber (entry.start) + ".." + formatNumber (entry.end);
    if (parsed.outOfRange)
        badInput (text + ": '" + valueText + "' is out of range (" + id + " takes " + range + ")");
    const auto value = parsed.value;
    if (! value)
        badInput (text + ": '" + valueText + "' is not a number");

    // Compared as a double, before the narrowing to float, and both ends of the range are allowed.
    if (*value < entry.start || *value > entry.end)
        badInput (text + " is outside " + range);

    // Choices and flags take whole steps. For 1.5 the floor is 1, which is less than the value, so
    // it is refused instead of being rounded to a neighbour.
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
        // Stops at an unknown name or at a fourth one, which would overrun the array. A name given
        // twice is not noticed here; that is left to the comparison with the order table.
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

// Reads the arguments in one pass and checks each value on its own, then checks the combinations
// after the loop, so the order of options on the command line makes no difference.
Options parseArguments (const std::vector<std::string>& args)
{
    Options o;
    bool modeGiven = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        // The reference is bound before value() moves i, so arg still names the option, not its
        // value, in later messages and in the lists of given options.
        const std::string& arg = args[i];

        // Takes the following argument and advances the loop past it, so each option must call it
        // exactly once. The value may begin with a dash, which negative numbers need.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                badInput (arg + " needs a value");
            return args[++i];
        };

        const auto setMode = [&] (Options::Mode mode) {
            // Naming the same mode twice is refused as well.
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
            // A repeated id is refused rather than letting the later value win silently.
            for (const auto& earlier : o.settings)
                if (earlier.first == setting.first)
                    badInput (std::string ("--set ") + ondeval::params::kOrderedIds[setting.first] + " is given twice; give it once");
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
        else if (arg == "--oversample")
        {
            const auto text = value();
            const auto n = parseWhole (text);
            if (! n || ! isOversamplingFactor ((int) *n))
                badInput ("--oversample " + text + " is not a factor (1, 2, 4, 8 or 16)");
            o.oversample = (int) *n;
            o.renderOptionsGiven.push_back (arg);
        }
        else if (arg == "--bits")
        {
            // Left out of both lists of given options, since every mode writes a WAV and accepts
            // --bits.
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
            // Only the value is used, so a number too large for a double gets the same message as
            // text that is no number.
            const auto s = parseNumber (text).value;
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

    // Rendering a file needs an input and an output name; both demo modes need only the output.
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

    // From here on --order is just another char_order setting, so render has one way to apply it.
    // The check above has ruled out a second entry for the same parameter.
    if (o.order)
        o.settings.emplace_back ((size_t) ondeval::params::indexFromId ("char_order"), (float) *o.order);
    return o;
}

//==============================================================================
// File names are bytes on Linux: they are kept as given and passed to the system as they are,
// never through juce::String, which would cut a name at its first byte that is not UTF-8.

std::string errorText (int error) { return std::strerror (error); }

// A path's folder ("." for a bare name) and its last name.
std::string folderOf (const std::string& path)
{
    // "out/mix.wav" gives "out", "/mix.wav" gives "/" and "mix.wav" gives ".".
    const auto slash = path.find_last_of ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

std::string baseNameOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// The temporary output's path, for the signal handler: an interrupted render leaves no file behind.
char pendingTemporary[8192] = {};

extern "C" void removeTemporaryAndDie (int signalNumber)
{
    // Only unlink, signal and raise are called, since a handler may interrupt the program in the
    // middle of an allocation. The default action is restored before the signal is raised again,
    // so the process still ends by that signal and its parent can see which one.
    if (pendingTemporary[0] != '\0')
        ::unlink (pendingTemporary);
    ::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}

void removeTemporaryOnSignals()
{
    // Every signal that ends the process and can be caught, the faults included.
    for (const int s : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                         SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS })
        std::signal (s, removeTemporaryAndDie);

    // A closed pipe on stdout or stderr and a file-size limit come back as write errors instead.
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);
}

// Where the render goes: the path to rename onto (a link's target when OUT is a link to a
// regular file), and the permissions of the file it replaces.
struct OutputTarget
{
    // The name as the user gave it, for messages. It differs from path when the output is a link.
    std::string shownName;
    std::string path;
    // Empty when the output is new, in which case the permissions come from the process umask.
    std::optional<mode_t> replacedMode;
};

// Only regular files, new or existing, are written: a WAV's header is completed at the end by
// seeking back, which devices and pipes can't do, and replacing them with a file is never meant.
OutputTarget resolveOutput (const std::string& name, const struct stat* input)
{
    // Adds the file name to the reason and does not return, because badInput throws; the code
    // after each call relies on that.
    const auto cannot = [&] (const std::string& why) { badInput ("cannot write " + name + ": " + why); };
    if (name.empty())
        badInput ("the output's name is empty");

    OutputTarget target { name, name, std::nullopt };
    struct stat info {};
    // lstat looks at a link itself, so a link to nothing is told apart from a name that is free.
    // ENOENT also covers a missing folder, which is why the folder is checked next.
    if (::lstat (name.c_str(), &info) != 0)
    {
        if (errno != ENOENT)
            cannot (errorText (errno));
        const auto folder = folderOf (name);
        struct stat folderInfo {};
        if (::stat (folder.c_str(), &folderInfo) != 0 || ! S_ISDIR (folderInfo.st_mode))
            cannot ("folder " + folder + " does not exist");
        return target;
    }

    if (S_ISLNK (info.st_mode))
    {
        // Renaming onto a link would replace the link and leave its target untouched, so the
        // target's real path is used. With a null buffer realpath allocates the result, which is
        // freed once copied.
        char* resolved = ::realpath (name.c_str(), nullptr);
        if (resolved == nullptr)
            cannot ("it is a link to " + std::string (errno == ENOENT ? "nothing that exists" : errorText (errno)));
        target.path = resolved;
        std::free (resolved);
        // Refreshes info with the link's target, so that the tests below judge that file and not
        // the link.
        if (::stat (target.path.c_str(), &info) != 0)
            cannot (errorText (errno));
    }

    if (S_ISDIR (info.st_mode))
        cannot ("it is a folder");
    if (! S_ISREG (info.st_mode))
        cannot ("it is not a regular file (lumor-render writes only to regular files, not to devices or pipes)");
    // Device and inode numbers identify the file itself, so another spelling of the path, a
    // symbolic link or a hard link to the input is recognised too.
    if (input != nullptr && info.st_dev == input->st_dev && info.st_ino == input->st_ino)
        cannot ("it is the input file; choose another name");

    // Keeps the permission bits, including set-user-ID, set-group-ID and sticky, and drops the
    // file type.
    target.replacedMode = info.st_mode & 07777;
    return target;
}

// A juce::OutputStream on a file descriptor, which keeps the first write error.
class DescriptorOutputStream final : public juce::OutputStream
{
public:
    explicit DescriptorOutputStream (int descriptor) : fd (descriptor) {}
    // The stream owns the descriptor, so destroying the stream is what closes the file.
    ~DescriptorOutputStream() override { ::close (fd); }

    bool write (const void* data, size_t size) override
    {
        auto* bytes = static_cast<const char*> (data);
        // The system may accept fewer bytes than asked, so the loop carries on with the rest. Once
        // an error is kept, later calls write nothing and return false.
        while (size > 0 && error == 0)
        {
            const auto written = ::write (fd, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                // A write of zero bytes sets no errno; treating it as EIO keeps the loop from
                // spinning forever and gives the message something to say.
                error = written < 0 ? errno : EIO;
                break;
            }
            bytes += written;
            size -= (size_t) written;
            position += written;
        }
        return error == 0;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        // The writer seeks back to fill in the header. After a failed write the seek is refused,
        // and the earlier error is kept since it is the cause worth reporting.
        if (error != 0 || ::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
        {
            error = error != 0 ? error : errno;
            return false;
        }
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }
    // Nothing is buffered in this class, so there is nothing to push out.
    void flush() override {}

    int failure() const { return error; }

private:
    int fd;
    juce::int64 position = 0;
    int error = 0;
};

// Writes to a hidden sibling of the target and renames it into place only on commit(), so a
// failed or interrupted render never leaves a partial file under the target's name.
class OutputFile
{
public:
    OutputFile (const OutputTarget& outputTarget, double sampleRate, int numChannels, int bits)
        : target (outputTarget)
    {
        const int descriptor = createTemporary();
        // The mode passed to open is reduced by the umask, while fchmod sets the bits exactly, so
        // the new file gets the permissions of the one it replaces.
        if (target.replacedMode)
            ::fchmod (descriptor, *target.replacedMode);

        auto stream = std::make_unique<DescriptorOutputStream> (descriptor);
        // The writer will own the stream; this plain pointer stays behind so that its first write
        // error can be read.
        output = stream.get();

        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
        if (writer == nullptr)
        {
            // A constructor that throws does not get its destructor run, so the temporary file
            // must be removed by hand here. The writer takes the stream over only on success,
            // hence the reset in this branch and the release after it.
            stream.reset();
            discard();
            failed ("cannot write a " + std::to_string (bits) + "-bit WAV at " + formatNumber (sampleRate) + " Hz");
        }
        stream.release();
    }

    ~OutputFile()
    {
        // The writer goes first because closing it may still write to the file; only then is an
        // uncommitted file unlinked.
        writer.reset();
        if (! committed)
            discard();
    }

    void write (const float* const* channels, int numSamples)
    {
        // The stream is asked as well as the writer, so an error it has kept ends the render at
        // this block instead of at the end.
        if (! writer->writeFromFloatArrays (channels, writer->getNumChannels(), numSamples) || output->failure() != 0)
            writeFailed();
    }

    void write (const juce::AudioBuffer<float>& block)
    {
        write (block.getArrayOfReadPointers(), block.getNumSamples());
    }

    void commit()
    {
        // Flushing completes the header while the stream still exists and can report an error.
        // Once the writer is reset, output points to a destroyed object.
        const bool headerWritten = writer->flush();
        if (! headerWritten || output->failure() != 0)
            writeFailed();
        writer.reset(); // closes the file

        // Within one file system rename replaces the target in a single step, so a reader sees
        // either the old file or the complete new one. If it fails, committed stays false and the
        // destructor deletes the temporary file.
        if (std::rename (temporary.c_str(), target.path.c_str()) != 0)
            failed ("cannot move the rendered file into place as " + target.shownName + ": " + errorText (errno));
        committed = true;
        pendingTemporary[0] = '\0';
    }

private:
    int createTemporary()
    {
        // Beside the target, so that the rename can't cross file systems; the name is cut so that
        // a long target name still leaves room for the suffix.
        const auto folder = folderOf (target.path);
        // For output "out/mix.wav" and process 123 the first name tried is
        // "out/.mix.wav.part-123", then "out/.mix.wav.part-123-1". The root folder becomes an
        // empty string so that the path does not start with two slashes.
        std::string prefix = folder == "/" ? std::string() : folder;
        prefix.append ("/.").append (baseNameOf (target.path).substr (0, 200)).append (".part-").append (std::to_string ((long) ::getpid()));
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            temporary = prefix;
            if (attempt > 0)
                temporary.append ("-").append (std::to_string (attempt));
            // The comparison includes equality to leave room for the terminating zero that memcpy
            // copies along.
            if (temporary.size() >= sizeof (pendingTemporary))
                badInput ("cannot write " + target.shownName + ": its path is too long");

            // Set before the file exists, so that a signal can't come between the two.
            std::memcpy (pendingTemporary, temporary.c_str(), temporary.size() + 1);
            // O_EXCL makes open fail when the name exists, even as a link, so nobody else's file
            // is overwritten; EEXIST leads to the next suffix and any other error ends the run.
            const int descriptor = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0)
                return descriptor;
            // No file was created under this name, so the signal handler must have nothing to
            // delete.
            pendingTemporary[0] = '\0';
            if (errno != EEXIST)
                badInput ("cannot write " + target.shownName + ": " + errorText (errno));
        }
        badInput ("cannot write " + target.shownName + ": no free name for its temporary file");
    }

    void discard()
    {
        ::unlink (temporary.c_str());
        pendingTemporary[0] = '\0';
    }

    [[noreturn]] void writeFailed()
    {
        // Zero means that the writer refused the data without the stream seeing an error, and then
        // there is no system message to add.
        const int error = output->failure();
        failed ("writing " + target.shownName + " failed" + (error != 0 ? ": " + errorText (error) : std::string()));
    }

    OutputTarget target;
    std::string temporary;
    DescriptorOutputStream* output = nullptr; // owned by writer
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool committed = false;
};

// Text on stdout and stderr: a closed pipe or a full disk there ends the render like any write error.
void print (std::FILE* stream, const std::string& text)
{
    // stdout may be buffered, so a full disk or closed pipe can go unnoticed until the flush;
    // flushing each time brings the error up here.
    if (std::fputs (text.c_str(), stream) < 0 || std::fflush (stream) != 0)
        failed ("cannot write to " + std::string (stream == stdout ? "standard output" : "standard error") + ": "
                + errorText (errno));
}

//==============================================================================
struct Source
{
    double sampleRate = 48000.0;
    int numChannels = 2;
    juce::int64 length = 0;
    // The block passed in is exactly as long as the frames wanted, and the second argument is the
    // first frame. render keeps the two within length, so an implementation need not check.
    std::function<void (juce::AudioBuffer<float>&, juce::int64)> read; // fills channel 0 (and 1 if stereo)
};

Source clipSource (const ondeval::demo::Clip& clip)
{
    Source s;
    s.sampleRate = clip.sampleRate;
    s.numChannels = (int) clip.channels.size();
    s.length = (juce::int64) clip.numFrames();
    // Captures the clip by reference, so the clip must outlive the Source.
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
        // Counts samples over all channels, so the RMS is one average across them and not one
        // figure per channel.
        count += (juce::int64) numChannels * block.getNumSamples();
    }

    static std::string dB (double level)
    {
        // The logarithm of zero has no finite value, so silence gets its own text. A level of 0.5
        // prints as -6.0 dBFS.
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
    // Progress shows only for inputs longer than ten seconds, so the 8 s demo clip prints none.
    // That threshold also means the total is above zero whenever update divides by it.
    Progress (std::string label, juce::int64 totalFrames, double sampleRate)
        : what (std::move (label)), total (totalFrames),
          enabled ((double) totalFrames > 10.0 * sampleRate), overwrite (::isatty (STDERR_FILENO) != 0)
    {
    }

    void update (juce::int64 done)
    {
        if (! enabled)
            return;
        // Integer division moves in steps of ten percent: 100000 of 960000 frames gives 1, shown
        // as 10%. lastTenth starts at 0, so 0% is not printed.
        const int tenth = (int) (done * 10 / total);
        if (tenth == lastTenth)
            return;
        lastTenth = tenth;
        const auto line = "rendering " + what + ": " + std::to_string (tenth * 10) + "%";
        // On a terminal a carriage return redraws one line, ended at 100%; in a log or pipe each
        // step gets its own line.
        print (stderr, overwrite ? "\r" + line + (tenth == 10 ? "\n" : "") : line + "\n");
    }

private:
    std::string what;
    juce::int64 total;
    bool enabled, overwrite;
    int lastTenth = 0;
};

// Sets up a fresh processor, runs the source through it block by block and passes the aligned
// output to the file. Committing is left to the caller, and either level pointer may be null.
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
        // Parameters take values normalised to 0..1, as from a host, so the value in its own units
        // is converted first. The index is the one parseSetting found in the parameter table.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    processor.setOversampling (options.oversample, 0);
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (source.sampleRate, options.block);
    // Layout, settings, oversampling and block size are all in place before the processor is
    // prepared, and the latency is read only afterwards.
    processor.prepareToPlay (source.sampleRate, options.block);

    // Two channels even for mono input, because the processor writes its stereo output into the
    // same buffer.
    juce::AudioBuffer<float> buffer (2, options.block);
    juce::MidiBuffer midi;

    // The chain's output comes `latency` samples late: the first that many are dropped and as many
    // of silence follow the input, so the output lines up with the input and is as long.
    const juce::int64 latency = processor.getLatencySamples();
    juce::int64 written = 0;

    // With 1000 frames, latency 100 and blocks of 512, the passes process 512, 512 and 76 frames
    // and write 412, 512 and 76, which is 1000 in all. An empty source skips the loop.
    for (juce::int64 position = 0; written < source.length;)
    {
        const int n = (int) std::min ((juce::int64) options.block, source.length + latency - position);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        // Clearing first supplies the silence that follows the input and removes the previous
        // block's output, which shares this memory.
        block.clear();
        if (position < source.length)
        {
            const int fromSource = (int) std::min ((juce::int64) n, source.length - position);
            // Another view of the same memory, cut to the frames the source still has. In the
            // second pass of the example above that is 488, and the other 24 stay silent.
            juce::AudioBuffer<float> input (buffer.getArrayOfWritePointers(), 2, fromSource);
            source.read (input, position);
            if (inLevels != nullptr)
                inLevels->add (input, source.numChannels);
        }

        processor.processBlock (block, midi);
        midi.clear();
        position += n;

        // position has already moved on, so position - n is where this block began. With latency
        // 600 and blocks of 512 the first block is dropped whole and the second loses 88 frames.
        const int skip = (int) std::clamp (latency - (position - n), (juce::int64) 0, (juce::int64) n);
        if (skip < n)
        {
            juce::AudioBuffer<float> aligned (buffer.getArrayOfWritePointers(), 2, skip, n - skip);
            if (outLevels != nullptr)
                outLevels->add (aligned, 2);
            out.write (aligned);
            written += n - skip;
            progress.update (written);
        }
    }

    processor.releaseResources();
}

// The input file, read through the renderer's own WAV reader.
class InputFile
{
public:
    explicit InputFile (const std::string& fileName) : name (fileName)
    {
        fd = ::open (name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            badInput ("cannot read " + name + ": " + (errno == ENOENT ? std::string ("no such file") : errorText (errno)));
        if (::fstat (fd, &info) != 0)
            badInput ("cannot read " + name + ": " + errorText (errno));
        if (S_ISDIR (info.st_mode))
            badInput ("cannot read " + name + ": it is a folder");
        if (! S_ISREG (info.st_mode))
            badInput ("cannot read " + name + ": it is not a regular file");

        // The scanner fetches what it needs through readAt, and it returns either a reason for
        // refusing the file or the layout that read depends on.
        auto scanned = lumor::wav::scan ([this] (uint64_t offset, void* destination, size_t size) { return readAt (offset, destination, size); },
                                         (uint64_t) info.st_size);
        if (auto* why = std::get_if<std::string> (&scanned))
            badInput (name + ": " + *why);
        layout = std::get<lumor::wav::Layout> (scanned);
    }

    ~InputFile() { ::close (fd); }

    // The frames at position, decoded into channel 0 (and 1 for stereo) of block.
    void read (juce::AudioBuffer<float>& block, juce::int64 position)
    {
        const auto frameBytes = (size_t) layout.bytesPerFrame();
        const auto size = (size_t) block.getNumSamples() * frameBytes;
        // The buffer only grows, so after the first full block later reads reuse its memory.
        bytes.resize (std::max (bytes.size(), size));
        // Anything short of the full size is an error, because the frame count came from the scan.
        // readAt clears errno, so zero here means that the file ended early.
        if (readAt (layout.dataOffset + (uint64_t) position * frameBytes, bytes.data(), size) != (long long) size)
            failed ("reading " + name + " failed: " + (errno != 0 ? errorText (errno) : "it became shorter"));
        lumor::wav::decode (layout, bytes.data(), (size_t) block.getNumSamples(), block.getArrayOfWritePointers());
    }

    // Lets resolveOutput recognise the input file when it is also named as the output.
    const struct stat& identity() const { return info; }

    std::string name;
    lumor::wav::Layout layout;

private:
    // Returns the bytes read, fewer than asked only at the end of the file, or -1 with errno set.
    // pread takes its own offset, so no file position is shared between calls.
    long long readAt (uint64_t offset, void* destination, size_t size)
    {
        errno = 0;
        size_t done = 0;
        while (done < size)
        {
            const auto n = ::pread (fd, static_cast<char*> (destination) + done, size - done, (off_t) (offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += (size_t) n;
        }
        return (long long) done;
    }

    int fd = -1;
    struct stat info {};
    std::vector<uint8_t> bytes;
};

std::string absolutePath (const std::string& path)
{
    if (! path.empty() && path[0] == '/')
        return path;
    // With a null buffer getcwd allocates the result. If it fails, the path is returned as given,
    // and freeing a null pointer does nothing.
    char* folder = ::getcwd (nullptr, 0);
    const std::string result = folder != nullptr ? std::string (folder) + "/" + path : path;
    std::free (folder);
    return result;
}

int run (const std::vector<std::string>& args)
{
    const Options options = parseArguments (args);

    if (options.mode == Options::Mode::demoInput)
    {
        // The limits on rate and seconds do not bound their product: 0.00001 s at 8000 Hz rounds
        // to no frame, and 3600 s at 48000 Hz is far above the maximum.
        const auto frames = std::llround (options.seconds * options.rate);
        if (frames < 1)
            badInput ("--seconds " + formatNumber (options.seconds) + " at --rate " + formatNumber (options.rate)
                      + " is less than one frame; --demo-input writes at least one");
        if (frames > kMaxDemoFrames)
            badInput ("--seconds " + formatNumber (options.seconds) + " at --rate " + formatNumber (options.rate) + " is "
                      + std::to_string (frames) + " frames; --demo-input writes at most " + std::to_string (kMaxDemoFrames)
                      + " (300 s at 48 kHz)");

        // The output is checked before the clip is made, so a bad name is refused before the work
        // starts.
        const auto target = resolveOutput (options.positional[0], nullptr);
        const auto clip = ondeval::demo::makeClip (options.rate, options.channels, options.seconds);
        OutputFile out (target, clip.sampleRate, (int) clip.channels.size(), options.bits);
        std::vector<const float*> channels;
        for (const auto& channel : clip.channels)
            channels.push_back (channel.data());
        out.write (channels.data(), (int) clip.numFrames());
        out.commit();
        return 0;
    }

    if (options.mode == Options::Mode::demo)
    {
        const auto target = resolveOutput (options.positional[0], nullptr);
        const auto clip = ondeval::demo::makeClip (48000.0);
        const auto source = clipSource (clip);
        OutputFile out (target, source.sampleRate, 2, options.bits);
        Progress progress ("demo", source.length, source.sampleRate);
        Levels in, outLevels;
        render (source, options, out, progress, &in, &outLevels);
        // Printed before the commit, so if standard output cannot be written the exception leaves
        // the existing output file as it was.
        print (stdout, "input  (built-in clip, " + formatNumber ((double) source.length / source.sampleRate)
                           + " s, 48 kHz stereo): " + in.describe() + "\n" + "output " + absolutePath (target.shownName)
                           + ": " + outLevels.describe() + "\n");
        out.commit();
        return 0;
    }

    InputFile input (options.positional[0]);
    const auto& layout = input.layout;
    // The input has to be open by now, since its identity is needed to refuse writing over it.
    const auto target = resolveOutput (options.positional[1], &input.identity());

    if (layout.cutShort())
        print (stderr, "lumor-render: warning: " + input.name + ": its data chunk claims " + std::to_string (layout.claimedBytes)
                           + " bytes but the file holds " + std::to_string (layout.dataBytes) + "; rendering those "
                           + std::to_string (layout.numFrames()) + " frames\n");

    Source source;
    source.sampleRate = layout.sampleRate;
    source.numChannels = layout.numChannels;
    source.length = (juce::int64) layout.numFrames();
    // Refers to input, which lives in this function until the render is done.
    source.read = [&input] (juce::AudioBuffer<float>& block, juce::int64 position) { input.read (block, position); };

    OutputFile out (target, source.sampleRate, 2, options.bits);
    Progress progress (baseNameOf (input.name), source.length, source.sampleRate);
    render (source, options, out, progress, nullptr, nullptr);
    out.commit();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);
    // Help is recognised only as the sole argument and is answered before signal handlers or JUCE
    // are set up.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    {
        printHelp();
        return 0;
    }

    // Installed before run can create a temporary file.
    removeTemporaryOnSignals();

    // The processor owns a timer and parameter listeners, which need JUCE's message manager.
    juce::ScopedJuceInitialiser_GUI juce;

    try
    {
        return run (args);
    }
    catch (const Failure& f)
    {
        // The usage text has line breaks and is printed as it stands; other messages get the
        // program's name in front.
        if (f.message.find ('\n') != std::string::npos)
            std::cerr << f.message; // usage
        else
            std::cerr << "lumor-render: " << f.message << '\n';
        return f.status;
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << "lumor-render: out of memory\n";
        return kExitFailed;
    }
}
