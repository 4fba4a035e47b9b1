/*
 * Synthesises a drum, bass and pad loop sample by sample. makeClip walks a grid of sixteenth-note
 * steps, and the voice functions add their sound into one shared Mix, which holds the running
 * stereo sum in double precision. Voices may overlap because they only add, and each one clamps
 * its end to the buffer, so a note can start close to the end of the clip. After the last step the
 * sum is folded to mono if asked, then scaled to a fixed peak and converted to float; the fold has
 * to come first because the peak is taken from the channels that are output.
 */
#include "DemoClip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ondeval::demo
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kStepSeconds = 0.125; // sixteenth notes at 120 bpm
// Sixteen steps of 0.125 s make a bar of 2 s, so the four bars last 8 s, the same as
// kDefaultSeconds.
constexpr int kStepsPerBar = 16;
constexpr int kBars = 4;

// Each voice seeds its own generator, so the mix never depends on the order of rendering.
struct Noise
{
    uint32_t state;

    // A zero state would stay zero through every shift and xor, so a zero seed is swapped for a
    // non-zero constant.
    explicit Noise (uint32_t seed) : state (seed != 0 ? seed : 0x9e3779b9u) {}

    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the 32-bit state to the range from just above -1 to just below 1; a state of
        // 2147483648 gives exactly 0.
        return (double) state / 2147483648.0 - 1.0;
    }
};

double midiToHz (int note)
{
    // Note 69 is 440 Hz and twelve notes make an octave, so note 57 gives 220 Hz and note 33 gives
    // 55 Hz.
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

double onePoleCoeff (double hz, double fs)
{
    // The result is the feedback factor c in y = c * y + (1 - c) * x. Holding the cutoff to 0.45
    // fs matters at low rates: at 8000 Hz the hat's 7000 Hz becomes 3600 Hz.
    return std::exp (-2.0 * kPi * std::min (hz, 0.45 * fs) / fs);
}

// Band-limited step correction for the saw, so the pad and bass stay clean at 44.1 kHz too.
double polyBlep (double t, double dt)
{
    // Within one step after the wrap the correction runs from -1 up to 0, and within one step
    // before it from 0 up to 1. At phase 0 the naive saw is -1, so the corrected value is 0, the
    // middle of the jump.
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

struct Saw
{
    double phase = 0.0;

    double next (double hz, double fs)
    {
        const double dt = hz / fs;
        const double v = 2.0 * phase - 1.0 - polyBlep (phase, dt);
        phase += dt;
        // One subtraction keeps the phase in 0..1 as long as hz stays below fs.
        if (phase >= 1.0)
            phase -= 1.0;
        return v;
    }
};

class Mix
{
public:
    Mix (double fs, size_t frames) : rate (fs), left (frames, 0.0), right (frames, 0.0) {}

    size_t frames() const { return left.size(); }
    double fs() const { return rate; }

    // Rounds to the nearest frame and serves for lengths as well as start times: 0.125 s at 44100
    // Hz is 5512.5 frames and becomes 5513.
    size_t frameAt (double seconds) const { return (size_t) std::llround (seconds * rate); }

    // pan 0 = left, 1 = right, equal power.
    void add (size_t frame, double value, double pan)
    {
        left[frame] += value * std::cos (pan * 0.5 * kPi);
        right[frame] += value * std::sin (pan * 0.5 * kPi);
    }

    void addStereo (size_t frame, double l, double r)
    {
        left[frame] += l;
        right[frame] += r;
    }

    double rate;
    std::vector<double> left, right;
};

void kick (Mix& mix, double start, uint32_t seed)
{
    Noise noise (seed);
    const size_t first = mix.frameAt (start);
    const size_t last = std::min (mix.frames(), first + mix.frameAt (0.6));
    double phase = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        const double t = (double) (i - first) / mix.fs();
        const double hz = 45.0 + 110.0 * std::exp (-t / 0.03);
        // The pitch falls from 155 Hz towards 45 Hz, so the phase has to be summed step by step;
        // multiplying the current hz by t would bend the pitch wrongly.
        phase += 2.0 * kPi * hz / mix.fs();
        const double body = std::sin (phase) * std::exp (-t / 0.25);
        const double click = noise.next() * std::exp (-t / 0.002) * 0.3;
        mix.add (i, 0.9 * (body + click), 0.5);
    }
}

void snare (Mix& mix, double start, uint32_t seed)
{
    Noise noise (seed);
    const size_t first = mix.frameAt (start);
    const size_t last = std::min (mix.frames(), first + mix.frameAt (0.35));
    const double hp = onePoleCoeff (1500.0, mix.fs());
    double low = 0.0, phase = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        const double t = (double) (i - first) / mix.fs();
        phase += 2.0 * kPi * 185.0 / mix.fs();
        const double n = noise.next();
        low = hp * low + (1.0 - hp) * n;
        const double tone = std::sin (phase) * std::exp (-t / 0.06) * 0.5;
        // Subtracting the low-passed noise from the noise leaves its high part.
        const double rattle = (n - low) * std::exp (-t / 0.12);
        mix.add (i, 0.45 * (tone + rattle), 0.42);
    }
}

void hat (Mix& mix, double start, double decay, double level, uint32_t seed)
{
    Noise noise (seed);
    const size_t first = mix.frameAt (start);
    // After eight decay times the level is about 0.0003 of its start, so the cut is inaudible.
    const size_t last = std::min (mix.frames(), first + mix.frameAt (8.0 * decay));
    const double hp = onePoleCoeff (7000.0, mix.fs());
    double low1 = 0.0, low2 = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        const double t = (double) (i - first) / mix.fs();
        const double n = noise.next();
        low1 = hp * low1 + (1.0 - hp) * n;
        const double high1 = n - low1;
        low2 = hp * low2 + (1.0 - hp) * high1;
        mix.add (i, level * (high1 - low2) * std::exp (-t / decay), 0.66);
    }
}

void bassNote (Mix& mix, double start, double length, int note)
{
    const size_t first = mix.frameAt (start);
    const size_t last = std::min (mix.frames(), first + mix.frameAt (length));
    const double hz = midiToHz (note);
    Saw saw;
    double lp1 = 0.0, lp2 = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        const double t = (double) (i - first) / mix.fs();
        const double remaining = length - t;
        // The smallest of full level, a 3 ms rise and a 10 ms fall wins. With length 0.11 and t
        // 0.105 the fall gives 0.5, and the decay factor of about 0.65 brings the gain to about
        // 0.32.
        const double env = std::min ({ 1.0, t / 0.003, std::max (remaining, 0.0) / 0.01 }) * (0.6 + 0.4 * std::exp (-t / 0.05));
        const double c = onePoleCoeff (220.0 + 1400.0 * std::exp (-t / 0.07), mix.fs());
        lp1 = c * lp1 + (1.0 - c) * saw.next (hz, mix.fs());
        lp2 = c * lp2 + (1.0 - c) * lp1;
        mix.add (i, 0.5 * env * lp2, 0.5);
    }
}

void padChord (Mix& mix, double start, double length, const int (&notes)[3])
{
    const size_t first = mix.frameAt (start);
    const size_t last = std::min (mix.frames(), first + mix.frameAt (length));
    const double c = onePoleCoeff (2500.0, mix.fs());
    Saw voices[3][2];
    double lpL = 0.0, lpR = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        const double t = (double) (i - first) / mix.fs();
        double l = 0.0, r = 0.0;
        for (size_t v = 0; v < 3; ++v)
        {
            // Two voices per note, 7 cents apart and leaning to opposite sides.
            const double hz = midiToHz (notes[v]);
            const double a = voices[v][0].next (hz * 0.99596, mix.fs());
            const double b = voices[v][1].next (hz * 1.00405, mix.fs());
            l += 0.7 * a + 0.3 * b;
            r += 0.3 * a + 0.7 * b;
        }
        lpL = c * lpL + (1.0 - c) * l;
        lpR = c * lpR + (1.0 - c) * r;
        // The slow swell has a period of 2 s, one full cycle over a one-bar chord, and moves the
        // level between 0.8 and 1.0.
        const double env = std::min ({ 1.0, t / 0.08, std::max (length - t, 0.0) / 0.15 }) * (0.9 + 0.1 * std::sin (2.0 * kPi * 0.5 * t));
        mix.addStereo (i, 0.07 * env * lpL, 0.07 * env * lpR);
    }
}
} // namespace

Clip makeClip (double sampleRate, int numChannels, double seconds)
{
    const size_t frames = (size_t) std::max (0LL, std::llround (seconds * sampleRate));
    Mix mix (sampleRate, frames);

    static constexpr int kBassRoots[kBars] = { 33, 29, 36, 31 }; // A1 F1 C2 G1
    static constexpr int kChords[kBars][3] = { { 57, 60, 64 }, { 53, 57, 60 }, { 55, 60, 64 }, { 55, 59, 62 } };
    static constexpr int kBassSteps[] = { 0, 3, 6, 8, 10, 12, 14 };
    static constexpr int kBassOffsets[] = { 0, 0, 12, 0, 0, 12, 7 };

    // Rounding up starts a step that the clip only partly covers: 0.3 s is 2.4 steps, so three are
    // played and the last is cut by the buffer's end.
    const auto totalSteps = (int) std::ceil (seconds / kStepSeconds);
    for (int step = 0; step < totalSteps; ++step)
    {
        const double t = step * kStepSeconds;
        const int inBar = step % kStepsPerBar;
        const int bar = (step / kStepsPerBar) % kBars;
        // The product wraps modulo 2^32. Each voice then xors in its own constant, so two voices
        // on one step draw different noise.
        const auto seed = (uint32_t) step * 2654435761u + 1u;

        if (inBar == 0 || inBar == 8 || (inBar == 11 && bar % 2 == 1))
            kick (mix, t, seed);
        if (inBar == 4 || inBar == 12)
            snare (mix, t, seed ^ 0x5bd1e995u);
        if (inBar == 14)
            hat (mix, t, 0.09, 0.22, seed ^ 0x27d4eb2fu);
        else if (inBar % 2 == 0 || inBar == 15)
            hat (mix, t, 0.02, inBar % 4 == 2 ? 0.2 : 0.13, seed ^ 0x165667b1u);

        for (size_t k = 0; k < std::size (kBassSteps); ++k)
            if (kBassSteps[k] == inBar)
                bassNote (mix, t, inBar == 14 ? 0.24 : 0.11, kBassRoots[bar] + kBassOffsets[k]);

        if (inBar == 0)
            padChord (mix, t, kStepsPerBar * kStepSeconds, kChords[bar]);
    }

    Clip clip;
    clip.sampleRate = sampleRate;
    if (numChannels == 1)
    {
        for (size_t i = 0; i < frames; ++i)
            mix.left[i] = 0.5 * (mix.left[i] + mix.right[i]);
        mix.right.clear();
    }

    double peak = 0.0;
    for (const auto* channel : { &mix.left, &mix.right })
        for (const double x : *channel)
            peak = std::max (peak, std::abs (x));
    // -3 dB is a factor of about 0.708. A silent or empty mix has no peak to divide by and keeps a
    // scale of 1.
    const double scale = peak > 0.0 ? std::pow (10.0, -3.0 / 20.0) / peak : 1.0;

    const int outChannels = numChannels == 1 ? 1 : 2;
    for (int ch = 0; ch < outChannels; ++ch)
    {
        const auto& source = ch == 0 ? mix.left : mix.right;
        auto& out = clip.channels.emplace_back (frames);
        for (size_t i = 0; i < frames; ++i)
            out[i] = (float) (source[i] * scale);
    }
    return clip;
}
} // namespace ondeval::demo
