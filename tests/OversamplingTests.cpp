// The chain's oversampling: what folds back into the band at each factor, that nothing else
// about the sound changes, the latency it reports, the saved choice, and switching while playing.
#include "TestSupport.h"

#include "DemoClip.h"
#include "OversampledEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

namespace lumor::test
{
namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

// Drive at full with the Lumor stage off, and the Lumor circuit at full with no hiss, wow or drift.
const Settings kDriveFull { { "drive", 1.0f }, { "lumor", 0.0f }, { "hiss", 0.0f } };
const Settings kLumorFull { { "drive", 0.0f }, { "lumor", 1.0f }, { "hiss", 0.0f }, { "wow_rate", 0.0f }, { "wow_rnd", 0.0f } };

struct Rendered
{
    std::vector<float> left, right;
    int latency = 0;
};

// `seconds` of a sine (or of `input`) through a processor at `rate` and `factor`, in blocks of 512.
template <typename Input>
Rendered render (double rate, int factor, const Settings& settings, int frames, Input&& input)
{
    OndevalMiniProcessor p;
    for (const auto& [id, value] : settings)
        setValue (p, id, value);
    p.setOversampling (factor, 0);
    p.prepareToPlay (rate, 512);

    Rendered out;
    out.latency = p.getLatencySamples();
    out.left.reserve ((size_t) frames);
    out.right.reserve ((size_t) frames);

    juce::AudioBuffer<float> buffer (2, 512);
    for (int done = 0; done < frames; done += 512)
    {
        const int n = std::min (512, frames - done);
        for (int i = 0; i < n; ++i)
        {
            const auto [l, r] = input (done + i);
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, r);
        }
        process (p, buffer, n);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back (buffer.getSample (0, i));
            out.right.push_back (buffer.getSample (1, i));
        }
    }
    return out;
}

Rendered renderSine (double rate, int factor, const Settings& settings, double hz, double dbfs, int frames)
{
    const double amplitude = std::pow (10.0, dbfs / 20.0);
    return render (rate, factor, settings, frames, [&] (int i) {
        const auto x = (float) (amplitude * std::sin (2.0 * M_PI * hz * (double) i / rate));
        return std::pair { x, x };
    });
}

// The zeroth-order modified Bessel function, for the Kaiser window.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1e-20 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

constexpr int kFftOrder = 16, kFftSize = 1 << kFftOrder;

// Power spectrum of the last kFftSize samples under a Kaiser window: beta 20 puts its side lobes
// far below anything measured here and its main lobe within kLobeBins.
std::vector<double> powerSpectrum (const std::vector<float>& x)
{
    constexpr double beta = 20.0;
    juce::dsp::FFT fft (kFftOrder);
    std::vector<float> data (2 * kFftSize, 0.0f);
    const size_t start = x.size() - kFftSize;
    for (int i = 0; i < kFftSize; ++i)
    {
        const double t = 2.0 * i / (kFftSize - 1) - 1.0;
        data[(size_t) i] = (float) (x[start + (size_t) i] * besselI0 (beta * std::sqrt (1.0 - t * t)) / besselI0 (beta));
    }
    fft.performFrequencyOnlyForwardTransform (data.data());
    std::vector<double> power (kFftSize / 2 + 1);
    for (size_t i = 0; i < power.size(); ++i)
        power[i] = (double) data[i] * data[i];
    return power;
}

constexpr int kLobeBins = 8;
constexpr double kSkirtHz = 250.0;
// Above this nothing is heard: what a downsampler's transition band lets fold back lands there.
constexpr double kAudibleHz = 20000.0;

// What folded back: the energy at every audible frequency where a harmonic of the tone above the
// Nyquist frequency lands (k f folded at the rate), except where a harmonic below it lies,
// relative to the tone, in dB. Only those places: the Lumor circuit's wandering bias spreads a
// little noise around the tone, which no oversampling changes. Empty (a tone whose folded
// harmonics all land on harmonics, as 1 kHz does at 48 kHz): no value.
std::optional<double> foldedEnergyDb (const std::vector<float>& x, double rate, double hz)
{
    const auto power = powerSpectrum (x);
    const double binHz = rate / kFftSize;
    const auto binOf = [binHz] (double f) { return (int) std::lround (f / binHz); };
    // The wandering bias's noise hugs the tone and its harmonics: a place this near one is theirs.
    const int skirtBins = binOf (kSkirtHz);
    const auto near = [skirtBins] (int a, int b) { return std::abs (a - b) <= skirtBins; };

    std::vector<int> harmonics;
    for (int k = 0; k * hz <= rate / 2; ++k)
        harmonics.push_back (binOf (k * hz));

    // Folded harmonics repeat once k f is a multiple of the rate; 2000 covers every case here.
    std::vector<bool> counted (power.size(), false);
    bool anyPlace = false;
    for (int k = 2; k < 2000; ++k)
    {
        if (k * hz <= rate / 2)
            continue;
        const double folded = std::abs (std::remainder (k * hz, rate));
        const int centre = binOf (folded);
        if (folded > kAudibleHz)
            continue;
        if (std::any_of (harmonics.begin(), harmonics.end(), [&] (int h) { return near (h, centre); }))
            continue;
        anyPlace = true;
        for (int b = std::max (0, centre - kLobeBins); b <= std::min ((int) power.size() - 1, centre + kLobeBins); ++b)
            counted[(size_t) b] = true;
    }
    if (! anyPlace)
        return std::nullopt;

    double tone = 0.0, folded = 0.0;
    for (int b = 0; b < (int) power.size(); ++b)
    {
        if (std::abs (b - harmonics[1]) <= kLobeBins)
            tone += power[(size_t) b];
        if (counted[(size_t) b])
            folded += power[(size_t) b];
    }
    return 10.0 * std::log10 (std::max (folded, 1e-30) / tone);
}

// Mean power in dB over third-octave bands from 25 Hz to 10 kHz (Welch: Hann windows of 8192,
// half overlapped), each as (centre, level).
std::vector<std::pair<double, double>> thirdOctaveLevels (const std::vector<float>& x, double rate)
{
    constexpr int order = 13, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<double> power (size / 2 + 1, 0.0);
    std::vector<float> data (2 * size);
    for (size_t start = 0; start + size <= x.size(); start += size / 2)
    {
        for (int i = 0; i < size; ++i)
            data[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / size));
        std::fill (data.begin() + size, data.end(), 0.0f);
        fft.performFrequencyOnlyForwardTransform (data.data());
        for (size_t b = 0; b < power.size(); ++b)
            power[b] += (double) data[b] * data[b];
    }

    std::vector<std::pair<double, double>> levels;
    for (int n = -16; n <= 10; ++n)
    {
        const double centre = 1000.0 * std::pow (2.0, n / 3.0);
        double sum = 1e-30;
        for (size_t b = 1; b < power.size(); ++b)
        {
            const double f = (double) b * rate / size;
            if (f >= centre * std::pow (2.0, -1.0 / 6.0) && f < centre * std::pow (2.0, 1.0 / 6.0))
                sum += power[b];
        }
        levels.emplace_back (centre, 10.0 * std::log10 (sum));
    }
    return levels;
}

double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (to - from));
}
} // namespace

//==============================================================================
// What folds back: a -6 dBFS sine through each stage at full, after the chain has settled. The
// bounds are what each factor reaches, a little above the figures measured; 1x is printed as the
// reference (its folded harmonics come up to the tone's level). Drive at full is a hard clipper
// (a gain of 12 into tanh): its harmonics fall slowly, so a high tone needs the higher factors.
// The Lumor circuit's wandering bias sets its floor near -80 dB whatever the factor.
TEST (Oversampling, KeepsFoldedHarmonicsOutOfTheBand)
{
    struct Limit
    {
        int factor;
        double drive, lumor;
    };
    const Limit limits[] { { 1, 0.0, 0.0 }, { 2, -15.0, -40.0 }, { 4, -24.0, -50.0 }, { 8, -53.0, -80.0 }, { 16, -90.0, -73.0 } };
    const double rates[] { 48000.0, 44100.0, 96000.0 };
    const std::pair<const char*, const Settings*> stages[] { { "Drive", &kDriveFull }, { "Lumor", &kLumorFull } };

    for (const double rate : rates)
        for (const auto& limit : limits)
        {
            // Every factor at 48 kHz; 4x at the other two rates.
            if (rate != 48000.0 && limit.factor != 4)
                continue;
            for (const auto& [stage, settings] : stages)
                for (const double hz : { 1000.0, 3000.0, 7000.0, 11000.0, 15000.0 })
                {
                    // A second to settle: the limiter's release leaves a trace for longer than half of one.
                    const auto out = renderSine (rate, limit.factor, *settings, hz, -6.0, (int) rate + kFftSize);
                    const auto folded = foldedEnergyDb (out.left, rate, hz);
                    if (! folded)
                        continue;
                    std::printf ("%s %5.0f Hz at %6.0f Hz, x%-2d: %7.1f dB\n", stage, hz, rate, limit.factor, *folded);
                    const double bound = stage[0] == 'D' ? limit.drive : limit.lumor;
                    if (limit.factor > 1)
                        EXPECT_LE (*folded, bound) << stage << ' ' << hz << " Hz at " << rate << " Hz, x" << limit.factor;
                }
        }
}

// Nothing else changes: at every factor a quiet 1 kHz tone through the defaults comes out at the
// level 1x gives, and the demo clip's third-octave bands below 10 kHz stay within 0.5 dB of where
// 1x puts them (1 dB below 35 Hz). This holds because the stages' lowpasses keep their host-rate
// response when oversampled (dsp::HostSamples::lowpass): with their corners alone they came out
// up to 3.7 dB darker at 10 kHz.
// Long renders: the Lumor circuit's wandering bias moves the level by a few tenths of a dB over a
// second, differently at each factor, and only averages out over many.
TEST (Oversampling, KeepsTheLevelsOfTheHostRateChain)
{
    constexpr double rate = 48000.0;
    const Settings defaults {};
    const auto tone = [&] (int factor) {
        const auto out = renderSine (rate, factor, defaults, 1000.0, -20.0, (int) (20 * rate));
        return rmsDb (out.left, (size_t) rate, out.left.size());
    };

    const auto clip = ondeval::demo::makeClip (rate);
    const auto bands = [&] (int factor) {
        const int frames = (int) clip.numFrames();
        const auto out = render (rate, factor, defaults, 3 * frames, [&] (int i) {
            return std::pair { clip.channels[0][(size_t) (i % frames)], clip.channels[1][(size_t) (i % frames)] };
        });
        return thirdOctaveLevels (out.left, rate);
    };

    const double toneAt1 = tone (1);
    const auto bandsAt1 = bands (1);
    for (const int factor : { 2, 4, 8, 16 })
    {
        const double level = tone (factor);
        std::printf ("x%-2d: 1 kHz at %+.3f dB, ", factor, level - toneAt1);
        EXPECT_NEAR (level, toneAt1, 0.1) << "x" << factor;
        const auto levels = bands (factor);
        double largest = 0.0;
        for (size_t b = 0; b < levels.size(); ++b)
        {
            if (levels[b].first > 9000.0 || std::getenv ("LUMOR_SHOW_BANDS") != nullptr)
                std::printf ("%.0f Hz %+.2f dB, ", levels[b].first, levels[b].second - bandsAt1[b].second);
            if (levels[b].first > 9000.0)
                continue;
            largest = std::max (largest, std::abs (levels[b].second - bandsAt1[b].second));
            // The two lowest bands hold most of the wandering bias's own slow noise.
            const double tolerance = levels[b].first < 35.0 ? 1.0 : 0.5;
            EXPECT_NEAR (levels[b].second, bandsAt1[b].second, tolerance) << levels[b].first << " Hz band, x" << factor;
        }
        std::printf ("below 10 kHz within %.2f dB\n", largest);
    }
}

// The latency each factor reports is where an impulse comes out of a chain with its stages off,
// and the host's bypass delays the dry input as much: bypassing moves nothing in time.
TEST (Oversampling, ReportsTheLatencyAnImpulseShows)
{
    const Settings stagesOff { { "drive", 0.0f }, { "lumor", 0.0f }, { "derez", 0.0f } };
    constexpr int at = 3000; // after the chain's ramps from its defaults
    for (const int factor : kOversamplingFactors)
    {
        const auto out = render (48000.0, factor, stagesOff, 8192, [] (int i) {
            const float x = i == at ? 0.5f : 0.0f;
            return std::pair { x, x };
        });
        const auto peak = std::max_element (out.left.begin(), out.left.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        // Within a sample: the chain's own lowpasses (Drive's at 20 kHz runs even at 0) delay a
        // full-band impulse by a fraction of one, which can carry its peak into the next.
        EXPECT_NEAR ((int) (peak - out.left.begin()) - at, out.latency, 1) << "x" << factor;
        EXPECT_EQ (out.latency == 0, factor == 1) << "x" << factor;
        std::printf ("x%-2d: latency %d samples, impulse at %d\n", factor, out.latency, (int) (peak - out.left.begin()) - at);

        // Fully bypassed, the output is the input as late as the chain would give it.
        OndevalMiniProcessor p;
        p.setOversampling (factor, 0);
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        std::vector<float> bypassed;
        for (int block = 0; block < 16; ++block)
        {
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, block * 512 + i == at ? 0.5f : 0.0f);
            p.processBlockBypassed (buffer, midi);
            for (int i = 0; i < 512; ++i)
                bypassed.push_back (buffer.getSample (0, i));
        }
        EXPECT_EQ (bypassed[(size_t) (at + out.latency)], 0.5f) << "x" << factor;
    }
}

// The two choices are saved with the project, refused when they are not choices, and a project
// from before them plays at 1x. The host hears of a new latency at once.
TEST (Oversampling, IsSavedWithTheProject)
{
    OndevalMiniProcessor p;
    EXPECT_EQ (p.getOversampling(), 1);
    EXPECT_EQ (p.getRenderOversampling(), 0);
    p.prepareToPlay (48000.0, 512);

    p.setOversampling (8, 16);
    EXPECT_EQ (p.getLatencySamples(), p.oversampling.latencyFor (8));
    const auto saved = save (p);

    OndevalMiniProcessor restored;
    restore (restored, saved);
    EXPECT_EQ (restored.getOversampling(), 8);
    EXPECT_EQ (restored.getRenderOversampling(), 16);
    restored.setNonRealtime (true);
    EXPECT_EQ (restored.currentOversampling(), 16);

    // Saved as root attributes: an older build reads only the attributes it knows.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("oversampling"), 8);
    EXPECT_EQ (xml->getIntAttribute ("renderOversampling"), 16);

    const struct
    {
        const char* playing;
        const char* render;
        int expectPlaying, expectRender;
    } rows[] { { nullptr, nullptr, 1, 0 }, { "3", "32", 1, 0 }, { "-4", "nan", 1, 0 }, { "16", "0", 16, 0 }, { "2", "1", 2, 1 } };
    for (const auto& row : rows)
    {
        auto edited = *xml;
        edited.removeAttribute ("oversampling");
        edited.removeAttribute ("renderOversampling");
        if (row.playing != nullptr)
            edited.setAttribute ("oversampling", row.playing);
        if (row.render != nullptr)
            edited.setAttribute ("renderOversampling", row.render);
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (edited, chunk);
        OndevalMiniProcessor q;
        q.setOversampling (4, 4);
        restore (q, chunk);
        EXPECT_EQ (q.getOversampling(), row.expectPlaying) << (row.playing ? row.playing : "none");
        EXPECT_EQ (q.getRenderOversampling(), row.expectRender) << (row.render ? row.render : "none");
    }
}

// A change of factor while playing fades out, switches and fades in: no step in the output, and
// the sound afterwards is the new factor's.
TEST (Oversampling, SwitchesWhilePlayingWithoutAStep)
{
    OndevalMiniProcessor p;
    setValue (p, "drive", 0.0f);
    setValue (p, "lumor", 0.0f);
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    const int order[] { 1, 4, 16, 2, 8, 1 };
    float previous = 0.0f, largestStep = 0.0f;
    int sample = 0;
    for (const int factor : order)
    {
        p.setOversampling (factor, 0);
        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 256; ++i, ++sample)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, (float) (0.5 * std::sin (2.0 * M_PI * 100.0 * sample / 48000.0)));
            p.processBlock (buffer, midi);
            for (int i = 0; i < 256; ++i)
            {
                if (sample > 40 * 256) // after the chain's own ramps from its defaults
                    largestStep = std::max (largestStep, std::abs (buffer.getSample (0, i) - previous));
                previous = buffer.getSample (0, i);
            }
        }
        EXPECT_EQ (p.oversampling.getActiveFactor(), factor);
    }
    // A 100 Hz tone at 0.5 moves at most 0.0066 a sample; a cut would jump by up to 0.5.
    EXPECT_LT (largestStep, 0.01f);
}

} // namespace lumor::test
