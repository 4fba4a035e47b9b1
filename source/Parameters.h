#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace ondeval::params
{
inline constexpr int kNumParameters = 30;
inline constexpr float kGainDefault = 0.909f;

enum class Kind : int { floating, gain, flag, choice };

struct ParameterSpec
{
    const char* id;
    const char* name;
    Kind kind;
    float start, end, interval, skew;
    float defaultValue;
    bool automatable;
};

// clang-format off
inline constexpr std::array<ParameterSpec, kNumParameters> kParameterTable {{
    { "mix",            "Mix",             Kind::floating, 0.0f,   1.0f,     0.001f, 0.5f,                 0.16f,  false },
    { "dimension",      "Dimension",       Kind::floating, 0.5f,   5.0f,     0.01f,  0.6309297680854797f,  2.0f,   false },
    { "expanse",        "Expanse",         Kind::floating, 0.0f,   40.0f,    0.01f,  0.5f,                 5.0f,   false },
    { "timbre",         "Timbre",          Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.5f,   false },
    { "ascend",         "Ascend",          Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.1f,   false },
    { "descend",        "Descend",         Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.0f,   false },
    { "drive",          "Drive",           Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.2f,   true  },
    { "lumor",          "Lumor",           Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.701f, true  },
    { "shimmer",        "Shimmer",         Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.0f,   false },
    { "input_gain",     "Input",           Kind::gain,     0.0f,   1.0f,     0.0f,   1.0f,                 kGainDefault, false },
    { "output_gain",    "Output",          Kind::gain,     0.0f,   1.0f,     0.0f,   1.0f,                 kGainDefault, false },
    { "mod_depth",      "Mod Depth",       Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.5f,   false },
    { "mod_rate",       "Mod Rate",        Kind::floating, 0.0f,   10.0f,    0.01f,  0.4f,                 1.0f,   false },
    { "diffusion",      "Diffusion",       Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 1.0f,   false },
    { "damping",        "Damping",         Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.7f,   false },
    { "hpf_freq",       "HPF",             Kind::floating, 30.0f,  1000.0f,  1.0f,   0.35f,                150.0f, false },
    { "lpf_freq",       "LPF",             Kind::floating, 500.0f, 20000.0f, 1.0f,   0.35f,                6000.0f, false },
    { "early_mod",      "Early Mod",       Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.0f,   false },
    { "ducking_amount", "Ducking",         Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.0f,   false },
    { "tilt_eq",        "Tilt EQ",         Kind::floating, -12.0f, 12.0f,    0.01f,  1.0f,                 0.0f,   false },
    { "hiss",           "Hiss",            Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 1.0f,   false },
    { "saturation",     "Saturation",      Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 1.0f,   false },
    { "gate",           "Gate",            Kind::floating, -81.0f, 0.0f,     0.1f,   1.0f,                 -81.0f, false },
    { "wow_rate",       "Wow Rate",        Kind::floating, 0.0f,   4.0f,     0.001f, 0.1879018247127533f,  0.028f, false },
    { "wow_rnd",        "Wow Rnd",         Kind::floating, 0.0f,   4.0f,     0.001f, 0.5f,                 0.02f,  false },
    { "filter_path",    "Filter Path",     Kind::flag,     0.0f,   1.0f,     1.0f,   1.0f,                 0.0f,   false },
    { "lumor_path",     "Lumor Path",      Kind::flag,     0.0f,   1.0f,     1.0f,   1.0f,                 0.0f,   false },
    { "shimmer_path",   "Shimmer Path",    Kind::flag,     0.0f,   1.0f,     1.0f,   1.0f,                 0.0f,   false },
    { "derez",          "Derez",           Kind::floating, 0.0f,   1.0f,     0.001f, 1.0f,                 0.0f,   true  },
    { "char_order",     "Character Order", Kind::choice,   0.0f,   5.0f,     1.0f,   1.0f,                 0.0f,   true  },
}};
// clang-format on

// The single place where a parameter index turns into an id.
inline constexpr std::array<const char*, kNumParameters> kOrderedIds = [] {
    std::array<const char*, kNumParameters> ids {};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = kParameterTable[i].id;
    return ids;
}();


// The parameters' ids in the CLAP build: FNV-1a of the string id, so an id stays what it is for as
// long as the string does, and saved automation keeps finding its parameter.
constexpr std::uint32_t clapIdFor (std::string_view id)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : id)
    {
        hash ^= (std::uint8_t) c;
        hash *= 16777619u;
    }
    return hash;
}

inline constexpr std::array<std::uint32_t, kNumParameters> kClapIds = [] {
    std::array<std::uint32_t, kNumParameters> ids {};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = clapIdFor (kParameterTable[i].id);
    return ids;
}();

static_assert ([] {
    for (size_t i = 0; i < kClapIds.size(); ++i)
    {
        if (kClapIds[i] == 0xffffffffu) // CLAP's invalid id
            return false;
        for (size_t j = i + 1; j < kClapIds.size(); ++j)
            if (kClapIds[i] == kClapIds[j])
                return false;
    }
    return true;
}(), "every parameter needs a CLAP id of its own");

// The three character stages in the engine's numbering, and the six orders that char_order
// chooses between, as rows of stage numbers. The choice's texts are made from these.
inline constexpr std::array<const char*, 3> kStageNames { "Drive", "Lumor", "Derez" };
inline constexpr std::array<std::array<int, 3>, 6> kStageOrders { {
    { 0, 1, 2 },
    { 0, 2, 1 },
    { 1, 0, 2 },
    { 1, 2, 0 },
    { 2, 0, 1 },
    { 2, 1, 0 },
} };

// A parameter's default in its own units, looked up by id (0 for an id the table doesn't hold).
constexpr float defaultOf (std::string_view id)
{
    for (const auto& spec : kParameterTable)
        if (id == spec.id)
            return spec.defaultValue;
    return 0.0f;
}

// Index of an id in kOrderedIds (case-sensitive), or -1.
int indexFromId (const juce::String& id);

// Gain mapping of input_gain / output_gain: the lower three quarters of travel cover
// 0..0.909, the last quarter 0.909..1.0; values snap to 0.001.
float gainFromNormalised (float normalised);
float normalisedFromGain (float value);
float snapGain (float value);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace ondeval::params
