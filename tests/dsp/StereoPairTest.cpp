// The paired paths run left and right side by side and share the vector-maths
// calls; each side must still come out bit for bit as when it runs alone, on
// every vector target.

#include "dsp/Derez.h"
#include "dsp/HeatChannel.h"
#include "dsp/TapeTransport.h"
#include "dsp/TapeWow.h"
#include "dsp/VectorMath.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kFs = 48000.0;
constexpr int kLength = 24000;

struct HeatControls
{
    double m, a, l, z;
};

struct HeatCase
{
    std::string name;
    HeatControls left, right;
    std::vector<double> inLeft, inRight;
};

// Maps the short control names to the channel's fields. The tables below fill HeatControls by
// position, so the order m, a, l, z must stay in step with them.
void set (ondeval::HeatChannel& h, const HeatControls& c)
{
    h.saturationAmount = c.m;
    h.noiseAmount = c.a;
    h.toneAmount = c.l;
    h.ridingAmount = c.z;
}

// Compares bytes, not values: 0.0 and -0.0 count as different, while NaNs with the same bits count
// as equal. The size check comes first because memcmp reads the length of a from both buffers.
bool sameBits (const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (double)) == 0;
}

// Switches the vector target for one scope and puts the former one back on exit, so later tests
// run on the target they would have had. The initialiser saves the old target before the
// constructor body changes it.
class TargetScope
{
public:
    explicit TargetScope (ondeval::vmath::Target t) : previous (ondeval::vmath::activeTarget()) { ondeval::vmath::setTarget (t); }
    ~TargetScope() { ondeval::vmath::setTarget (previous); }

private:
    ondeval::vmath::Target previous;
};
} // namespace

TEST (StereoPair, HeatPairGivesEachSideItsOwnBits)
{
    const auto loud = testsig::noise (kLength, 1.6, 3u);
    const auto quiet = testsig::sine (kLength, 110.0, kFs, 0.3);
    const std::vector<double> silence (kLength, 0.0);
    const std::vector<double> hot (kLength, 3.0);
    const HeatControls full { 0.25, 1.0, 0.45, 0.35 };

    // A hot constant into the riding section alone drives its darkening to the
    // limit and holds it there (the cached filter coefficient) while the other
    // side's moves; a loud side alone passes the knee.
    const std::vector<HeatCase> cases {
        { "all sections", full, full, loud, quiet },
        { "riding only", { 0, 0, 0, 0.35 }, { 0, 0, 0, 0.35 }, loud, quiet },
        { "saturation and noise", { 0.2, 0.6, 0, 0 }, { 0.2, 0.6, 0, 0 }, quiet, loud },
        { "left silent", full, full, silence, loud },
        { "right held dark, riding only", { 0, 0, 0, 0.35 }, { 0, 0, 0, 0.35 }, loud, hot },
        { "controls differ", full, { 0.1, 0.3, 0.2, 0.1 }, loud, quiet },
        { "all off", { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, loud, quiet },
    };

    // Repeats every case on each target this machine offers. The two versions are compared within
    // one target, so targets may differ from each other in their bits.
    for (const auto target : ondeval::vmath::availableTargets())
    {
        const TargetScope scope (target);
        for (const auto& c : cases)
        {
            // New channels for every case, so that no envelope or noise position carries over from
            // the one before.
            std::array<ondeval::HeatChannel, 2> alone, paired;
            for (int ch = 0; ch < 2; ++ch)
            {
                // The channel index makes left and right colour differently, so the lone and the
                // paired channel of a side must be prepared with the same one.
                alone[(size_t) ch].prepare (kFs, ch);
                paired[(size_t) ch].prepare (kFs, ch);
                set (alone[(size_t) ch], ch == 0 ? c.left : c.right);
                set (paired[(size_t) ch], ch == 0 ? c.left : c.right);
            }
            auto l1 = c.inLeft, r1 = c.inRight, l2 = c.inLeft, r2 = c.inRight;
            // Uneven calls, so chunks start at many offsets.
            for (int done = 0, s = 0; done < kLength; ++s)
            {
                // The lengths cycle through 17, 40, 63, 86 and 109, which is 315 samples per
                // round. After 76 rounds 60 samples remain, taken as 17, 40 and a final 3. Both
                // versions get the same lengths, so the way the signal is cut cannot cause a
                // difference.
                const int n = std::min (kLength - done, 17 + 23 * (s % 5));
                alone[0].process (l1.data() + done, n);
                alone[1].process (r1.data() + done, n);
                ondeval::HeatChannel::processPair (paired[0], paired[1], l2.data() + done, r2.data() + done, n);
                done += n;
            }
            // EXPECT lets the remaining cases and targets run after a mismatch, and the message
            // names the one that failed.
            EXPECT_TRUE (sameBits (l1, l2)) << c.name << ", left, " << ondeval::vmath::targetName (target);
            EXPECT_TRUE (sameBits (r1, r2)) << c.name << ", right, " << ondeval::vmath::targetName (target);
        }
    }
}

TEST (StereoPair, TransportPairGivesEachSideItsOwnBits)
{
    const auto loud = testsig::noise (kLength, 1.6, 5u);
    const auto quiet = testsig::sine (kLength, 330.0, kFs, 0.3);

    struct Controls
    {
        double drive, emphasis, hissAmount, hissLevel;
    };
    // The last case gives the sides different drive, emphasis and hiss, so a value taken from the
    // wrong side would change the bits.
    const std::vector<std::pair<Controls, Controls>> cases {
        { { 3.25, 0.375, 0.03, 1.0 }, { 3.25, 0.375, 0.03, 1.0 } },   // with hiss
        { { 1.5, 0.2, 0.0, 1.0 }, { 1.5, 0.2, 0.0, 1.0 } },           // without
        { { 3.25, 0.375, 0.03, 1.0 }, { 2.0, 0.1, 0.01, 0.5 } },      // controls differ
    };

    for (const auto target : ondeval::vmath::availableTargets())
    {
        const TargetScope scope (target);
        for (size_t k = 0; k < cases.size(); ++k)
        {
            std::array<ondeval::TapeTransport, 2> alone, paired;
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& c = ch == 0 ? cases[k].first : cases[k].second;
                // The list holds pointers, so the settings reach the transports themselves and not
                // copies. Both versions of a side get identical values.
                for (auto* t : { &alone[(size_t) ch], &paired[(size_t) ch] })
                {
                    t->prepare (kFs, 512);
                    t->drive = c.drive;
                    t->emphasis = c.emphasis;
                    t->hissAmount = c.hissAmount;
                    t->hissLevel = c.hissLevel;
                }
            }
            // The sides carry different signals, because with equal ones a mix-up between them
            // could go unnoticed.
            auto l1 = loud, r1 = quiet, l2 = loud, r2 = quiet;
            for (int done = 0, s = 0; done < kLength; ++s)
            {
                // The longest call is 109 samples, well within the 512 the transports were
                // prepared for.
                const int n = std::min (kLength - done, 17 + 23 * (s % 5));
                alone[0].process (l1.data() + done, n);
                alone[1].process (r1.data() + done, n);
                ondeval::TapeTransport::processPair (paired[0], paired[1], l2.data() + done, r2.data() + done, n);
                done += n;
            }
            EXPECT_TRUE (sameBits (l1, l2)) << "case " << k << ", left, " << ondeval::vmath::targetName (target);
            EXPECT_TRUE (sameBits (r1, r2)) << "case " << k << ", right, " << ondeval::vmath::targetName (target);
        }
    }
}

// Stages that run both sides as lanes of one recursion and treat the sides alike: swapping the
// inputs must swap the outputs bit for bit, so no lane reads the other side's state.
TEST (StereoPair, SymmetricStagesKeepEachSideInItsLane)
{
    using Stage = std::function<void (double*, double*, int)>;
    // Wraps a stage behind one call signature. Each call of make builds and prepares a new effect,
    // so two stages from the same case share no state.
    struct Case
    {
        const char* name;
        std::function<Stage()> make;
    };
    const Case cases[] = {
        { "derez", [] {
              // The lambda holds the effect through a shared_ptr, which keeps it alive after make
              // returns. It also keeps the lambda copyable, as std::function requires.
              auto fx = std::make_shared<ondeval::Derez>();
              fx->prepare (kFs, 512);
              return Stage ([fx] (double* l, double* r, int n) { fx->processStereo (l, r, n, 0.7f, 0.7f); });
          } },
        { "wow without drift", [] {
              auto fx = std::make_shared<ondeval::TapeWow>();
              fx->prepare (kFs);
              // The last argument, randomness, is 0 because the drift it scales differs per side
              // and would break the symmetry under test.
              return Stage ([fx] (double* l, double* r, int n) { fx->process (l, r, n, 1.0, 4.0, 0.0); });
          } },
    };

    const auto loud = testsig::noise (kLength, 1.6, 5u);
    const auto quiet = testsig::sine (kLength, 330.0, kFs, 0.3);
    for (const auto target : ondeval::vmath::availableTargets())
    {
        const TargetScope scope (target);
        for (const auto& c : cases)
        {
            // The second pair of buffers holds the same signals with the sides exchanged.
            auto l1 = loud, r1 = quiet, l2 = quiet, r2 = loud;
            const auto a = c.make(), b = c.make();
            for (int done = 0, s = 0; done < kLength; ++s)
            {
                const int n = std::min (kLength - done, 17 + 23 * (s % 5));
                a (l1.data() + done, r1.data() + done, n);
                b (l2.data() + done, r2.data() + done, n);
                done += n;
            }
            // Compared crosswise: l1 and r2 both started as the loud signal, r1 and l2 as the
            // quiet one.
            EXPECT_TRUE (sameBits (l1, r2)) << c.name << ", " << ondeval::vmath::targetName (target);
            EXPECT_TRUE (sameBits (r1, l2)) << c.name << ", " << ondeval::vmath::targetName (target);
        }
    }
}
