// The thirty parameters as a CLAP host lists them: ids that saved automation can rely on, ranges,
// flags, texts that match the VST3's, and values that host events set.
#include "ClapProbe.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <set>

namespace probe
{
namespace
{
using ondeval::params::Kind;

// CLAP 1.2 marks a choice with this flag; the 1.1 headers don't name it.
constexpr uint32_t kParamIsEnum = 1u << 16;

uint32_t expectedFlags (const ParameterRow& row)
{
    const bool stepped = row.kind == Kind::flag || row.kind == Kind::choice;
    return (row.automatable ? (uint32_t) CLAP_PARAM_IS_AUTOMATABLE : 0u) | (stepped ? (uint32_t) CLAP_PARAM_IS_STEPPED : 0u);
}

// How far a value read back from its own text may be off: one step of the parameter (the gain
// kind snaps to 0.001).
double stepOf (const ParameterRow& row)
{
    return (row.interval > 0.0f ? row.interval : 0.001) + 1.0e-6;
}

// A value inside the range, on its step grid (none for a flag, which has two values only).
std::optional<double> middleOf (const ParameterRow& row)
{
    switch (row.kind)
    {
        case Kind::flag:
            return std::nullopt;
        case Kind::choice:
            return 2.0;
        case Kind::gain:
            return 0.5;
        case Kind::floating:
            break;
    }
    const juce::NormalisableRange<float> range (row.start, row.end, row.interval, row.skew);
    return (double) range.snapToLegalValue (range.convertFrom0to1 (0.37f));
}

std::vector<clap_param_info> infosOf (Instance& inst, const clap_plugin_params& params)
{
    std::vector<clap_param_info> infos;
    for (uint32_t i = 0; i < params.count (inst.plugin) && i < 100; ++i)
    {
        clap_param_info info {};
        check (params.get_info (inst.plugin, i, &info), "parameter info " + juce::String (i));
        infos.push_back (info);
    }
    return infos;
}

void checkInfos (const std::vector<clap_param_info>& infos)
{
    std::set<clap_id> unique;
    for (size_t index = 0; index < infos.size() && index < (size_t) kNumParameters; ++index)
    {
        const auto& info = infos[index];
        const auto& row = ondeval::params::kParameterTable[index];
        const auto where = "parameter " + juce::String ((int) index) + " (" + row.name + "): ";
        unique.insert (info.id);

        check (info.id != CLAP_INVALID_ID, where + "a valid id");
        check (info.id == clapIdOf (row.id), where + "id " + juce::String (clapIdOf (row.id)) + " as saved automation knows it (found "
                                                  + juce::String (info.id) + ")");
        check (std::strcmp (info.name, row.name) == 0, where + "named " + row.name + " (found " + juce::String (info.name) + ")");
        check (info.module[0] == '\0', where + "no module");
        check (info.cookie != nullptr, where + "a cookie");

        const double tolerance = 1.0e-6 * (row.end - row.start);
        check (juce::exactlyEqual (info.min_value, (double) row.start) && juce::exactlyEqual (info.max_value, (double) row.end),
               where + "range " + juce::String (row.start) + ".." + juce::String (row.end) + " (found "
                   + juce::String (info.min_value) + ".." + juce::String (info.max_value) + ")");
        check (std::abs (info.default_value - (double) row.defaultValue) <= tolerance,
               where + "default " + juce::String (row.defaultValue) + " (found " + juce::String (info.default_value) + ")");

        const auto expected = expectedFlags (row);
        const bool flagsMatch = info.flags == expected || (row.kind == Kind::choice && info.flags == (expected | kParamIsEnum));
        check (flagsMatch, where + "flags " + juce::String (expected) + " (found " + juce::String (info.flags) + ")");
    }
    check (unique.size() == infos.size(), "parameter ids are unique");
}

// For each parameter, a few values as text: CLAP's text is the VST3's for the same normalised
// value, and reads back to the value.
void checkTexts (Instance& inst, const clap_plugin_params& params, juce::AudioPluginInstance& vst3)
{
    for (const auto& row : ondeval::params::kParameterTable)
    {
        auto* vst3Param = vst3Parameter (vst3, row.name);
        if (vst3Param == nullptr)
            continue;
        const auto id = clapIdOf (row.id);

        struct Case
        {
            const char* what;
            double plain;
            float normalised;
        };
        std::vector<Case> cases { { "its minimum", row.start, 0.0f },
                                  { "its default", row.defaultValue, vst3Param->getDefaultValue() },
                                  { "its maximum", row.end, 1.0f } };
        if (const auto middle = middleOf (row))
            cases.push_back ({ "a middle value", *middle, normalisedOf (row, *middle) });

        for (const auto& c : cases)
        {
            const auto where = juce::String (row.name) + " at " + c.what + " (" + juce::String (c.plain) + "): ";
            char buffer[256] {};
            const bool written = params.value_to_text (inst.plugin, id, c.plain, buffer, sizeof (buffer));
            const auto clapText = juce::String (juce::CharPointer_UTF8 (buffer));
            const auto vst3Text = vst3Param->getText (c.normalised, 1024);
            check (written && clapText == vst3Text, where + "text \"" + vst3Text + "\" as the VST3 shows (found \"" + clapText + "\")");

            double back = 0.0;
            const bool read = params.text_to_value (inst.plugin, id, buffer, &back);
            check (read && std::abs (back - c.plain) <= stepOf (row),
                   where + "its text reads back to it (found " + (read ? juce::String (back) : juce::String ("no value")) + ")");
        }
    }
}

// Text a host passes from a Latin-1 field, a script or a project file is bytes, not UTF-8: each is
// refused or read as a value in range, and none is read past its end (JUCE's own conversion of
// "\xC0A..." wrote past its allocation and took the host down).
void checkHostileTexts (Instance& inst, const clap_plugin_params& params)
{
    const std::pair<const char*, std::string> cases[] {
        { "a lead byte before a letter", "\xc0" "A" },
        { "a lead byte before 3000 letters", "\xc0" + std::string (3000, 'A') },
        { "a lead byte before 16 letters", "\xc0" + std::string (15, 'A') },
        { "a cut three-byte sequence", "50\xe2\x82" },
        { "a lone continuation byte", "\x80" "50" },
        { "an overlong slash", "\xc0\xaf" },
        { "Latin-1 \"a grave 50\"", "\xe0 50" },
        { "64 kB of digits", std::string (65536, '7') },
        { "valid UTF-8 letters and a number", "\xc3\xa0 50" },
        { "a plain number", "0.5" },
    };
    for (const auto& row : ondeval::params::kParameterTable)
        for (const auto& [what, bytes] : cases)
        {
            std::vector<char> text (bytes.begin(), bytes.end());
            text.push_back (0);
            double value = std::numeric_limits<double>::quiet_NaN();
            if (params.text_to_value (inst.plugin, clapIdOf (row.id), text.data(), &value))
                check (std::isfinite (value) && value >= row.start && value <= row.end,
                       juce::String (row.name) + ": " + what + " is refused or read in range (found " + juce::String (value) + ")");
        }
}

// A value event in a flush sets the value that get_value reports, events for unknown ids are
// passed over, and nothing comes back to the host that sent them.
void checkValuesThroughFlush (Instance& inst)
{
    std::vector<OutEvent> echoed;
    for (const auto& row : ondeval::params::kParameterTable)
    {
        const auto id = clapIdOf (row.id);
        const double value = middleOf (row).value_or ((double) row.end);
        const auto tolerance = 1.0e-5 * (row.end - row.start);

        auto out = flushValues (inst, { { 0x7eadbeefu, 0.5 }, { id, value } });
        echoed.insert (echoed.end(), out.begin(), out.end());
        const auto got = valueOf (inst, id);
        check (got && std::abs (*got - value) <= tolerance, juce::String (row.name) + ": get_value after a flush gives " + juce::String (value)
                                                                + " (found " + (got ? juce::String (*got) : juce::String ("nothing")) + ")");

        out = flushValues (inst, { { id, (double) row.defaultValue } });
        echoed.insert (echoed.end(), out.begin(), out.end());
        const auto back = valueOf (inst, id);
        check (back && std::abs (*back - (double) row.defaultValue) <= tolerance, juce::String (row.name) + ": back at its default");
    }
    serveMainThread (100);
    const auto late = flushValues (inst, {});
    echoed.insert (echoed.end(), late.begin(), late.end());
    echoed.insert (echoed.end(), inst.host.flushedEvents.begin(), inst.host.flushedEvents.end());
    check (echoed.empty(), "the host's own value events are not echoed back (" + juce::String ((int) echoed.size()) + " events came back)");
}
} // namespace

void checkParameters (Vst3Plugin& vst3)
{
    std::vector<clap_id> firstIds;
    {
        auto instance = newInstance();
        const auto* params = instance != nullptr ? instance->extension<clap_plugin_params> (CLAP_EXT_PARAMS) : nullptr;
        check (params != nullptr, "the plug-in has parameters");
        if (params == nullptr)
            return;
        auto& inst = *instance;

        const auto infos = infosOf (inst, *params);
        check (infos.size() == (size_t) kNumParameters, "thirty parameters (found " + juce::String ((int) infos.size()) + ")");
        checkInfos (infos);
        for (const auto& info : infos)
            firstIds.push_back (info.id);

        clap_param_info past {};
        check (! params->get_info (inst.plugin, (uint32_t) infos.size(), &past), "no parameter info past the last");
        double unused = 0.0;
        char buffer[64] {};
        check (! params->get_value (inst.plugin, 0x7eadbeefu, &unused), "get_value refuses an unknown id");
        check (! params->value_to_text (inst.plugin, 0x7eadbeefu, 0.5, buffer, sizeof (buffer)), "value_to_text refuses an unknown id");

        if (auto vst3Instance = vst3.instantiate())
            checkTexts (inst, *params, *vst3Instance);
        checkHostileTexts (inst, *params);
        checkValuesThroughFlush (inst);
        finish (inst, "parameters");
    }

    // A new instance lists the same ids.
    if (auto again = newInstance())
    {
        std::vector<clap_id> ids;
        if (const auto* params = again->extension<clap_plugin_params> (CLAP_EXT_PARAMS))
            for (const auto& info : infosOf (*again, *params))
                ids.push_back (info.id);
        check (ids == firstIds, "a new instance lists the same parameter ids");
        finish (*again, "parameters, second instance");
    }
}
} // namespace probe
