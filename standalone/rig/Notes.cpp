/*
 * Finds the equal-tempered MIDI note nearest a frequency, and its offset in cents, against an A4
 * reference clamped to 430–450 Hz. Names come from two twelve-entry tables indexed by pitch class,
 * with index 0 as C/Do.
 */
#include "Notes.h"

#include <algorithm>
#include <cmath>

namespace rig
{
namespace
{
const char* const italian[12] { "Do", "Do\xe2\x99\xaf", "Re", "Re\xe2\x99\xaf", "Mi", "Fa", "Fa\xe2\x99\xaf", "Sol", "Sol\xe2\x99\xaf", "La", "La\xe2\x99\xaf", "Si" };
const char* const english[12] { "C", "C\xe2\x99\xaf", "D", "D\xe2\x99\xaf", "E", "F", "F\xe2\x99\xaf", "G", "G\xe2\x99\xaf", "A", "A\xe2\x99\xaf", "B" };

// The second modulo keeps negative notes in range: -1 maps to 11.
int pitchClass (int midiNote) { return ((midiNote % 12) + 12) % 12; }
} // namespace

Note Note::nearest (double frequency, double referenceA4)
{
    Note note;
    // A zero, negative, NaN or infinite frequency returns the default note 0 with 0 cents.
    if (! (frequency > 0.0) || ! std::isfinite (frequency))
        return note;
    const double reference = std::clamp (std::isfinite (referenceA4) ? referenceA4 : defaultReference, lowestReference, highestReference);
    // Example: 445 Hz against 440 gives 69 + 12·log2(1.01136), about 69.196, so the note is 69 at
    // about +19.6 cents.
    const double semitones = 69.0 + 12.0 * std::log2 (frequency / reference);
    note.midiNote = (int) std::lround (semitones);
    note.cents = 100.0 * (semitones - note.midiNote);
    return note;
}

std::string Note::italianName() const { return italian[pitchClass (midiNote)]; }

std::string Note::englishName() const
{
    // Subtracting the pitch class first makes the division exact for negative notes as well: 60
    // gives octave 4 (C4), 69 gives A4, and -1 gives B-2.
    const int octave = (midiNote - pitchClass (midiNote)) / 12 - 1;
    return english[pitchClass (midiNote)] + std::to_string (octave);
}

} // namespace rig
