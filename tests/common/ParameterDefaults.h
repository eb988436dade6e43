#pragma once

// The plug-in's 21 parameters in host order, as a host first sees them.
struct ParameterDefault
{
    const char* id;
    const char* name;
    float value;      // in the parameter's own unit (index for choices, 0/1 for the switch)
    const char* text; // what the host shows for the default
};

inline constexpr ParameterDefault parameterDefaults[] {
    { "haze", "haze", 0.45f, "45%" },
    { "rate", "rate", 0.4f, "0.40 Hz" },
    { "width", "width", 0.7f, "70%" },
    { "bloom", "bloom", 0.5f, "50%" },
    { "decay", "decay", 4.0f, "4.0 s" },
    { "shine", "shine", 0.5f, "50%" },
    { "interval", "interval", 2.0f, "+12" },
    { "tint", "tint", 0.0f, "even" },
    { "feed", "feed", 0.5f, "50%" },
    { "mix", "mix", 0.5f, "50%" },
    { "blend", "blend", 0.5f, "50%" },
    { "space", "space", 0.5f, "50%" },
    { "choir", "choir", 0.0f, "0%" },
    { "breathe", "breathe", 0.0f, "0%" },
    { "burn", "burn", 0.0f, "0%" },
    { "lowcut", "verb low cut", 20.0f, "20 Hz" },
    { "highcut", "verb high cut", 20000.0f, "20.00 kHz" },
    { "hazelowcut", "haze low cut", 20.0f, "20 Hz" },
    { "hazehighcut", "haze high cut", 20000.0f, "20.00 kHz" },
    { "mode", "mode", 0.0f, "off" },
    { "bypass", "bypass", 0.0f, "Off" },
};
