#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The plug-in's 21 parameters, each declared once: id, display name, kind,
// range and default, choice texts and the snapshot field it fills. The
// processor's layout and snapshot, the value texts, the engine, the editor's
// controls and the tests all take them from here. Plain C++, depends on nothing.
namespace vorla
{
// Minimum, maximum and default in the parameter's own unit (for a choice its
// index, for a toggle 0 or 1).
struct ParamRange
{
    float min;
    float max;
    float defaultValue;
};

// How a parameter's range maps and how its value reads as text.
enum class ParamKind : uint8_t
{
    percent,   // linear, shown as a whole percentage
    rate,      // Hz on a logarithmic range, two decimals
    decay,     // seconds on a logarithmic range, one decimal
    tint,      // linear -1..1, shown as warm, even or cold
    frequency, // a cut frequency on a logarithmic range, in Hz or kHz
    choice,    // an index into the parameter's texts
    toggle     // off or on
};

// One block's parameter values, in layout order and each parameter's own unit;
// a fresh snapshot holds the defaults.
struct ParameterSnapshot
{
    float haze {}, rate {}, width {}, bloom {}, decay {}, shine {};
    int32_t interval {}; // 0 = +5, 1 = +7, 2 = +12 semitones
    float tint {}, feed {}, mix {}, blend {}, space {}, choir {}, breathe {}, burn {};
    float lowcut {}, highcut {}, hazelowcut {}, hazehighcut {};
    int32_t mode {}; // 0 off, 1 day, 2 night, 3 dusk
    bool bypass {};

    constexpr ParameterSnapshot() noexcept;
};

// Where a parameter's value lives in a snapshot: a float, an index or a flag.
struct SnapshotField
{
    float ParameterSnapshot::*value = nullptr;
    int32_t ParameterSnapshot::*index = nullptr;
    bool ParameterSnapshot::*flag = nullptr;

    constexpr SnapshotField (float ParameterSnapshot::*field) noexcept : value (field) {}
    constexpr SnapshotField (int32_t ParameterSnapshot::*field) noexcept : index (field) {}
    constexpr SnapshotField (bool ParameterSnapshot::*field) noexcept : flag (field) {}

    // The field's value as a float (an index or a flag as 0, 1, ...).
    constexpr float get (const ParameterSnapshot& s) const noexcept
    {
        return value != nullptr ? s.*value : (index != nullptr ? static_cast<float> (s.*index) : (s.*flag ? 1.0f : 0.0f));
    }
};

struct Parameter
{
    const char* id;   // the framework's parameter id and the saved state's name
    const char* name; // what hosts show
    ParamKind kind;
    ParamRange range;
    SnapshotField field;
    std::array<const char*, 4> choices {}; // a choice's texts, in index order
};

namespace params
{
    inline constexpr Parameter haze { "haze", "haze", ParamKind::percent, { 0.0f, 1.0f, 0.45f }, &ParameterSnapshot::haze };
    inline constexpr Parameter rate { "rate", "rate", ParamKind::rate, { 0.05f, 2.05f, 0.4f }, &ParameterSnapshot::rate };
    inline constexpr Parameter width { "width", "width", ParamKind::percent, { 0.0f, 1.0f, 0.7f }, &ParameterSnapshot::width };
    inline constexpr Parameter bloom { "bloom", "bloom", ParamKind::percent, { 0.0f, 1.0f, 0.5f }, &ParameterSnapshot::bloom };
    inline constexpr Parameter decay { "decay", "decay", ParamKind::decay, { 0.5f, 12.0f, 4.0f }, &ParameterSnapshot::decay };
    inline constexpr Parameter shine { "shine", "shine", ParamKind::percent, { 0.0f, 1.0f, 0.5f }, &ParameterSnapshot::shine };
    inline constexpr Parameter interval { "interval", "interval", ParamKind::choice, { 0.0f, 2.0f, 2.0f }, &ParameterSnapshot::interval,
                                          { "+5", "+7", "+12" } };
    inline constexpr Parameter tint { "tint", "tint", ParamKind::tint, { -1.0f, 1.0f, 0.0f }, &ParameterSnapshot::tint };
    inline constexpr Parameter feed { "feed", "feed", ParamKind::percent, { 0.0f, 1.0f, 0.5f }, &ParameterSnapshot::feed };
    inline constexpr Parameter mix { "mix", "mix", ParamKind::percent, { 0.0f, 1.0f, 0.5f }, &ParameterSnapshot::mix };
    inline constexpr Parameter blend { "blend", "blend", ParamKind::percent, { 0.0f, 1.0f, 0.5f }, &ParameterSnapshot::blend };
    inline constexpr Parameter space { "space", "space", ParamKind::percent, { 0.0f, 1.0f, 0.5f }, &ParameterSnapshot::space };
    inline constexpr Parameter choir { "choir", "choir", ParamKind::percent, { 0.0f, 1.0f, 0.0f }, &ParameterSnapshot::choir };
    inline constexpr Parameter breathe { "breathe", "breathe", ParamKind::percent, { 0.0f, 1.0f, 0.0f }, &ParameterSnapshot::breathe };
    inline constexpr Parameter burn { "burn", "burn", ParamKind::percent, { 0.0f, 1.0f, 0.0f }, &ParameterSnapshot::burn };
    inline constexpr Parameter lowcut { "lowcut", "verb low cut", ParamKind::frequency, { 20.0f, 20000.0f, 20.0f }, &ParameterSnapshot::lowcut };
    inline constexpr Parameter highcut { "highcut", "verb high cut", ParamKind::frequency, { 20.0f, 20000.0f, 20000.0f }, &ParameterSnapshot::highcut };
    inline constexpr Parameter hazelowcut { "hazelowcut", "haze low cut", ParamKind::frequency, { 20.0f, 20000.0f, 20.0f },
                                            &ParameterSnapshot::hazelowcut };
    inline constexpr Parameter hazehighcut { "hazehighcut", "haze high cut", ParamKind::frequency, { 20.0f, 20000.0f, 20000.0f },
                                             &ParameterSnapshot::hazehighcut };
    inline constexpr Parameter mode { "mode", "mode", ParamKind::choice, { 0.0f, 3.0f, 0.0f }, &ParameterSnapshot::mode,
                                      { "off", "day", "night", "dusk" } };
    inline constexpr Parameter bypass { "bypass", "bypass", ParamKind::toggle, { 0.0f, 1.0f, 0.0f }, &ParameterSnapshot::bypass };
} // namespace params

// Every parameter in layout order: the order hosts list them in.
inline constexpr std::array<const Parameter*, 21> parameterLayout {
    &params::haze, &params::rate, &params::width, &params::bloom, &params::decay, &params::shine, &params::interval,
    &params::tint, &params::feed, &params::mix, &params::blend, &params::space, &params::choir, &params::breathe,
    &params::burn, &params::lowcut, &params::highcut, &params::hazelowcut, &params::hazehighcut, &params::mode,
    &params::bypass
};

constexpr ParameterSnapshot::ParameterSnapshot() noexcept
{
    for (const auto* p : parameterLayout)
    {
        if (p->field.value != nullptr)
            this->*(p->field.value) = p->range.defaultValue;
        else if (p->field.index != nullptr)
            this->*(p->field.index) = static_cast<int32_t> (p->range.defaultValue);
        else
            this->*(p->field.flag) = p->range.defaultValue >= 0.5f;
    }
}

// The snapshot with every value in its parameter's domain, so that nothing
// downstream checks it again: a NaN float gives the default, any other is
// limited to the range; an index beyond the range (negative ones count as
// beyond) gives the default.
ParameterSnapshot sanitised (const ParameterSnapshot& snapshot) noexcept;

namespace detail
{
    constexpr bool sameText (const char* a, const char* b) noexcept
    {
        for (; *a != 0 && *a == *b; ++a, ++b) {}
        return *a == *b;
    }

    // Two parameters sharing an id or a snapshot field would overwrite each other.
    constexpr bool layoutIsConsistent() noexcept
    {
        for (size_t i = 0; i < parameterLayout.size(); ++i)
            for (size_t j = i + 1; j < parameterLayout.size(); ++j)
            {
                const auto& a = *parameterLayout[i];
                const auto& b = *parameterLayout[j];
                if (sameText (a.id, b.id))
                    return false;
                if ((a.field.value != nullptr && a.field.value == b.field.value)
                    || (a.field.index != nullptr && a.field.index == b.field.index)
                    || (a.field.flag != nullptr && a.field.flag == b.field.flag))
                    return false;
            }
        return true;
    }
} // namespace detail

static_assert (detail::layoutIsConsistent(), "every parameter has an id and a snapshot field of its own");
} // namespace vorla
