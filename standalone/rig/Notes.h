#pragma once

#include <string>

namespace rig
{

/** The equal-tempered note nearest a frequency, for a reference A4 the player chooses. */
struct Note
{
    static constexpr double lowestReference = 430.0, highestReference = 450.0, defaultReference = 440.0;

    int midiNote = 0;    // 69 is A4
    double cents = 0.0;  // how far the frequency lies above the note, -50 to 50

    /** The nearest note; a reference outside 430 to 450 Hz is taken at the nearer end. */
    static Note nearest (double frequency, double referenceA4);

    /** "Do", "Do♯", "Re", … "Si" (UTF-8). */
    std::string italianName() const;
    /** "C2", "C♯2", … "B6" (UTF-8), with the octave numbered as A4 = 440 Hz is. */
    std::string englishName() const;
};

} // namespace rig
