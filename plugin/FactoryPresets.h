#pragma once

#include <array>

/** The pedal's factory presets: the one table that the LV2 bundle's presets.ttl and the VST3
    .vstpreset files are both generated from at build time. Each is a full set of the six
    parameters, in the values the host shows.

    The position in the table is part of each preset's identity: the LV2 preset URI is
    "<plug-in URI>:preset<position + 1>", and "Predefinito" keeps preset1, the URI the LV2
    wrapper always gave the pedal's single program. Add new presets at the end. */
namespace FactoryPresets
{
struct Preset
{
    const char* name; // shown by hosts (the .vstpreset file's name too); Italian, like the pedal's lettering
    int gain, bass, treble, level; // knob positions in the knobs' steps of 0.01: 15 is 0.15
    int diodes;                    // 0 Germanio, 1 Silicio
    bool on;
    const char* purpose; // one line for the README and the LV2 preset's comment
};

/** The value a knob holds at a step: the knobs snap to multiples of 0.01 in float arithmetic,
    so 15 steps hold 0.01f * 15 (0.14999999), not the nearest float to 0.15. */
constexpr float knobValue (int steps) { return 0.01f * (float) steps; }

/** The six parameter values of a preset, by parameter ID, as the pedal holds them. */
struct Values
{
    float gain, bass, treble, level, diodes, on;
};

constexpr Values valuesOf (const Preset& p)
{
    return { knobValue (p.gain), knobValue (p.bass), knobValue (p.treble), knobValue (p.level),
             (float) p.diodes, p.on ? 1.0f : 0.0f };
}

inline constexpr std::array<Preset, 8> all {{
    { "Predefinito", 50, 50, 50, 70, 0, true,
      "The pedal as it comes: germanium, every knob at noon, level at 0.7." },
    { "Spinta leggera", 15, 45, 60, 72, 0, true,
      "Low gain on germanium: a light push at the edge of break-up, for chords that stay clear." },
    { "Ritmica calda", 40, 65, 35, 70, 0, true,
      "Warm germanium rhythm: moderate gain, fuller bass, softened top." },
    { "Scuro e morbido", 70, 70, 10, 70, 0, true,
      "Dark and smooth: high germanium gain with the treble almost off, for round leads." },
    { "Germanio pieno", 100, 55, 50, 68, 0, true,
      "Germanium at full gain: the thickest, most compressed fuzz the pedal makes." },
    { "Silicio tagliente", 60, 35, 80, 46, 1, true,
      "Cutting silicon: tighter bass and a bright top that cuts through a band." },
    { "Assolo", 85, 50, 65, 50, 1, true,
      "Silicon lead: high gain, a little extra treble and a little louder, for sustained solo lines." },
    { "Muro di silicio", 100, 85, 40, 44, 1, true,
      "Wall of silicon: full gain and heavy bass, for riffs and chugs." },
}};
} // namespace FactoryPresets
