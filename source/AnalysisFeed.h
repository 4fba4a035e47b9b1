#pragma once

#include <array>
#include <memory>

namespace ondeval
{

// Levels of one analysis frame before the editor's follow-up smoothing, each 0..1.
struct FrameLevels
{
    float bass = 0.0f, mid = 0.0f, high = 0.0f;
    std::array<float, 60> spectrum {};
};

// Turns one frame of kFrameSize samples (rectangular window) into the three band levels and the
// sixty logarithmic bands, from the magnitudes of its unnormalised real transform.
// Construction and destruction plan and free the transform and belong off the audio thread;
// analyse() allocates nothing and takes no lock.
class AnalysisFeed
{
public:
    static constexpr int kFrameSize = 2048;
    static constexpr int kNumBins = kFrameSize / 2;
    static constexpr int kNumSpectrumBands = 60;

    AnalysisFeed();
    ~AnalysisFeed();

    AnalysisFeed (const AnalysisFeed&) = delete;
    AnalysisFeed& operator= (const AnalysisFeed&) = delete;

    FrameLevels analyse (const float* frame, double sampleRate) noexcept;

    // Magnitude of bin k (0..kNumBins - 1) of the last analysed frame.
    float magnitude (int k) const noexcept { return magnitudes[(size_t) k]; }

private:
    struct Transform;
    std::unique_ptr<Transform> transform;
    std::array<float, kNumBins> magnitudes {};

    // Band edges in bins, kept while the rate is unchanged.
    double edgesRate = 0.0;
    int bassEnd = 0, midEnd = 0;
    std::array<int, kNumSpectrumBands> lo {}, hi {};

    void updateEdges (double sampleRate) noexcept;
};

} // namespace ondeval
