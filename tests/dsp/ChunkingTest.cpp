// The stages work in chunks inside each call; how the host splits the audio
// into calls must not change a single bit while the controls stay put.

#include "dsp/Derez.h"
#include "dsp/DriveEffect.h"
#include "dsp/HeatChannel.h"
#include "dsp/TapeTransport.h"
#include "dsp/TapeWow.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kFs = 48000.0;
constexpr int kLength = 1500;

using Process = std::function<void (double* left, double* right, int n)>;
using Make = std::function<Process()>;

// Runs a fresh instance over the signal in calls of the given sizes, cycling through them.
std::vector<double> render (const Make& make, const std::vector<int>& sizes)
{
    // Processing overwrites these buffers, so each render builds its input again from the same
    // arguments; otherwise the outputs could not be compared.
    auto left = testsig::noise (kLength, 1.4, 7u);
    auto right = testsig::sine (kLength, 220.0, kFs, 0.9);
    const Process process = make();
    for (int done = 0, s = 0; done < kLength; ++s)
    {
        // The last call is cut to what is left. With { 100, 3 }, fourteen rounds cover 1442
        // samples and the next call gets 58 instead of 100. The list must not be empty, and its
        // sizes must add up to more than 0 or the loop never ends.
        const int n = std::min (sizes[(size_t) s % sizes.size()], kLength - done);
        process (left.data() + done, right.data() + done, n);
        done += n;
    }
    // Right goes behind left, giving 3000 values, so one comparison covers both channels.
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

struct Case
{
    std::string name;
    Make make;
};

// Each maker builds and prepares a new stage, then returns a function with the control values
// fixed inside it, so only the call sizes differ between renders.
std::vector<Case> cases()
{
    return {
        { "drive", [] {
              // std::function needs a copyable target, so the lambda holds the stage by
              // shared_ptr: copies share one state, which lives as long as the last of them.
              auto fx = std::make_shared<ondeval::DriveEffect>();
              fx->prepare (kFs);
              return Process ([fx] (double* l, double* r, int n) { fx->process (l, r, n, 0.8, 0.8); });
          } },
        { "drive at 0", [] {
              auto fx = std::make_shared<ondeval::DriveEffect>();
              fx->prepare (kFs);
              return Process ([fx] (double* l, double* r, int n) { fx->process (l, r, n, 0.0, 0.0); });
          } },
        { "heat, all sections", [] {
              // A HeatChannel handles one channel, so a stereo pair sits behind one pointer, each
              // prepared with its own index.
              auto heat = std::make_shared<std::array<ondeval::HeatChannel, 2>>();
              for (int ch = 0; ch < 2; ++ch)
              {
                  auto& h = (*heat)[(size_t) ch];
                  h.prepare (kFs, ch);
                  h.saturationAmount = 0.25;
                  // With noise on, bits can match only if two freshly prepared instances produce
                  // the same noise, however the calls are cut.
                  h.noiseAmount = 1.0;
                  h.toneAmount = 0.45;
                  h.ridingAmount = 0.35;
              }
              return Process ([heat] (double* l, double* r, int n) {
                  (*heat)[0].process (l, n);
                  (*heat)[1].process (r, n);
              });
          } },
        { "transport with hiss", [] {
              auto tp = std::make_shared<std::array<ondeval::TapeTransport, 2>>();
              for (auto& t : *tp)
              {
                  t.prepare (kFs, 512);
                  t.drive = 3.25;
                  t.emphasis = 0.375;
                  t.hissAmount = 0.03;
                  t.hissLevel = 1.0;
              }
              return Process ([tp] (double* l, double* r, int n) {
                  (*tp)[0].process (l, n);
                  (*tp)[1].process (r, n);
              });
          } },
        { "derez between its two rates", [] {
              auto fx = std::make_shared<ondeval::Derez>();
              fx->prepare (kFs, 512);
              // DerezTest finds only the 16 kHz path's image at 0.5 and only the 9 kHz path's at
              // 1.0; 0.8 lies between the two.
              return Process ([fx] (double* l, double* r, int n) { fx->processStereo (l, r, n, 0.8f, 0.8f); });
          } },
        { "wow", [] {
              auto wow = std::make_shared<ondeval::TapeWow>();
              wow->prepare (kFs);
              return Process ([wow] (double* l, double* r, int n) { wow->process (l, r, n, 1.0, 4.0, 4.0); });
          } },
    };
}
} // namespace

TEST (Chunking, HowTheAudioIsSplitIntoCallsChangesNoBit)
{
    const std::vector<std::vector<int>> splits { { 1 }, { 7, 33, 1 }, { 31, 32, 64 }, { 100, 3 } };
    for (const auto& c : cases())
    {
        // The reference is a single call of 1500 samples.
        const auto whole = render (c.make, { kLength });
        for (const auto& sizes : splits)
        {
            const auto split = render (c.make, sizes);
            // Comparing bytes is stricter than comparing values: 0.0 and -0.0 count as different,
            // while a NaN equals another with the same bits. The first call size is enough to name
            // the split in a failure, as 1, 7, 31 and 100 all differ.
            EXPECT_EQ (std::memcmp (whole.data(), split.data(), whole.size() * sizeof (double)), 0)
                << c.name << ", first call " << sizes[0] << " samples";
        }
    }
}
