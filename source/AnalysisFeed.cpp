#include "AnalysisFeed.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace ondeval
{

namespace
{
// FFTW's planner is not thread-safe, and hosts create and destroy instances from several threads;
// other code in the host's process may plan with the same library at the same time. FFTW's own
// switch serialises every planner call made through the library; the mutex covers our calls
// until the switch is on.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
}

float toLevel (float x) noexcept
{
    return std::clamp (x, 0.0f, 1.0f);
}
} // namespace

struct AnalysisFeed::Transform
{
    float* input = nullptr;
    fftwf_complex* output = nullptr;
    fftwf_plan plan = nullptr;

    Transform()
    {
        input = fftwf_alloc_real (kFrameSize);
        output = fftwf_alloc_complex (kNumBins + 1);
        std::memset (input, 0, sizeof (float) * kFrameSize);
        makePlannerThreadSafe();
        const std::lock_guard<std::mutex> lock (plannerMutex());
        plan = fftwf_plan_dft_r2c_1d (kFrameSize, input, output, FFTW_ESTIMATE);
    }

    ~Transform()
    {
        {
            const std::lock_guard<std::mutex> lock (plannerMutex());
            fftwf_destroy_plan (plan);
        }
        fftwf_free (output);
        fftwf_free (input);
    }
};

AnalysisFeed::AnalysisFeed() : transform (std::make_unique<Transform>()) {}

AnalysisFeed::~AnalysisFeed() = default;

void AnalysisFeed::updateEdges (double sampleRate) noexcept
{
    edgesRate = sampleRate;

    const float w = (float) sampleRate * 0.00048828125f;
    bassEnd = (int) (300.0f / w);
    midEnd = std::min ((int) (2000.0f / w), kNumBins);

    const float c = 3.6888795f; // ln 40 in single precision
    const float span = std::log (0.5f * (float) sampleRate) - c;
    for (int b = 0; b < kNumSpectrumBands; ++b)
    {
        const float fLo = std::exp (span * (float) b / 60.0f + c);
        const float fHi = std::exp ((float) (b + 1) * span / 60.0f + c);
        // At very low rates the upper bands start past the last bin: they read that bin alone.
        lo[(size_t) b] = std::clamp ((int) std::min (fLo / w, (float) kNumBins), 1, kNumBins - 1);
        hi[(size_t) b] = std::clamp ((int) std::min (fHi / w, (float) kNumBins), lo[(size_t) b], kNumBins - 1);
    }
}

FrameLevels AnalysisFeed::analyse (const float* frame, double sampleRate) noexcept
{
    if (std::islessgreater (sampleRate, edgesRate))
        updateEdges (sampleRate);

    std::memcpy (transform->input, frame, sizeof (float) * kFrameSize);
    fftwf_execute (transform->plan);

    const fftwf_complex* bins = transform->output;
    for (int k = 0; k < kNumBins; ++k)
        magnitudes[(size_t) k] = std::sqrt (bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]);

    // Bin 0 and the upper half take no part.
    float sums[3] {};
    int counts[3] {};
    for (int k = 1; k < kNumBins; ++k)
    {
        const int band = k < bassEnd ? 0 : (k < midEnd ? 1 : 2);
        sums[band] += magnitudes[(size_t) k];
        ++counts[band];
    }

    float bandLevel[3] {};
    for (int b = 0; b < 3; ++b)
    {
        const float mean = counts[b] > 0 ? sums[b] / (float) counts[b] : sums[b];
        bandLevel[b] = toLevel (mean * 0.04f * 5.0f);
    }

    FrameLevels levels;
    levels.bass = bandLevel[0];
    levels.mid = bandLevel[1];
    levels.high = bandLevel[2];

    for (size_t b = 0; b < (size_t) kNumSpectrumBands; ++b)
    {
        float sum = 0.0f;
        for (int k = lo[b]; k <= hi[b]; ++k)
            sum += magnitudes[(size_t) k];
        levels.spectrum[b] = toLevel (sum / (float) (hi[b] - lo[b] + 1) * 0.25f);
    }
    return levels;
}

} // namespace ondeval
