// The tuner on synthesised plucked strings: how far off it reads, how soon it settles after the
// pick, and that it shows nothing when there is nothing to tune.
#include "Notes.h"
#include "PitchTracker.h"
#include "PluckedString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

using rig::PitchReading;
using rig::PitchTracker;

namespace
{
constexpr double lead = 0.2;       // silence before the pick
constexpr double sustained = 1.5;  // seconds after the pick that count as the sustained note
// The 150 ms limit serves twice: as the pass mark for settling, and as the start of the span in
// which the worst error is taken.
constexpr double settleLimit = 0.15;

/** Every reading, its atSample the input fed when it came out. */
std::vector<PitchReading> readAll (PitchTracker& tracker, const std::vector<float>& audio, int block = 256)
{
    std::vector<PitchReading> readings;
    for (size_t i = 0; i < audio.size(); i += (size_t) block)
    {
        // The last chunk may be shorter. For example, 1000 samples in blocks of 256 give 256, 256,
        // 256 and 232.
        const auto n = std::min ((size_t) block, audio.size() - i);
        tracker.process (audio.data() + i, (int) n);
        PitchReading r;
        // At most one reading is kept per block. A false return means the tracker has nothing new
        // to report since the last call.
        if (tracker.takeReading (r))
        {
            r.atSample = (int64_t) (i + n); // timed from when the window could show it
            readings.push_back (r);
        }
    }
    return readings;
}

// Positive when reading sharp. For example, 441 Hz against 440 Hz is about +3.93 cents.
double centsOff (const PitchReading& r, double frequency) { return 1200.0 * std::log2 (r.frequency / frequency); }

struct NoteResult
{
    // A settle time of 1e9 means "not settled"; it is also the value restored whenever a reading
    // misses.
    double worstCents = 0.0, settleSeconds = 1e9;
    int readings = 0;
    bool noteBeforePick = false;
};

NoteResult measure (double sampleRate, const rigtest::StringNote& note, unsigned seed)
{
    const double f = note.frequency();
    // The pluck lasts 1.7 s after a 0.2 s lead, peaking at 0.5, so the readings reach past the 1.5
    // s sustained span.
    const auto audio = rigtest::pluckedString (f, sampleRate, lead, 1.7, 0.5f, seed);
    PitchTracker tracker;
    tracker.prepare (sampleRate);
    NoteResult result;
    // At 48 kHz the pick lands at sample 9600.
    const auto pick = (int64_t) std::lround (lead * sampleRate);
    // Settled: the first reading of the last unbroken run within a cent, up to the end of the
    // sustained part.
    for (const auto& r : readAll (tracker, audio))
    {
        const double after = (double) (r.atSample - pick) / sampleRate;
        // Readings up to the pick only record whether any of them showed a note; a tuner that
        // shows one during the silence fails.
        if (after <= 0.0)
        {
            result.noteBeforePick = result.noteBeforePick || r.hasNote();
            continue;
        }
        if (after > sustained)
            break;
        const bool within = r.hasNote() && std::abs (centsOff (r, f)) <= 1.0;
        if (after >= settleLimit)
        {
            // A reading with no note counts as 1e9 cents, so losing the note after 150 ms fails
            // the cent test too.
            result.worstCents = std::max (result.worstCents, r.hasNote() ? std::abs (centsOff (r, f)) : 1e9);
            ++result.readings;
        }
        // If a reading is within at 0.05 s, outside at 0.08 s and within from 0.10 s on, the value
        // is reset to 1e9 at 0.08 s and then 0.10 s is kept. A time is recorded only while the
        // value is unset, which the test detects as greater than `sustained`.
        if (! within)
            result.settleSeconds = 1e9;
        else if (result.settleSeconds > sustained)
            result.settleSeconds = after;
    }
    return result;
}
} // namespace

TEST (Tuner, PluckedStringsFromE2ToE6ReadWithinACentAndSettleWithin150Milliseconds)
{
    std::printf ("Tuner: YIN on the input decimated to about 11-16 kHz, period refined at the farthest whole multiple.\n");
    std::printf ("Synthesised plucked strings; cents = worst error from 150 ms to %.1f s after the pick; settled = time\n", sustained);
    std::printf ("after the pick (in 256-sample blocks, as the readings come out) from which every reading is within 1 cent.\n");
    std::printf ("%-5s %9s", "note", "Hz");
    const double rates[] { 44100.0, 48000.0, 96000.0 };
    for (const double rate : rates)
        std::printf ("   %5.1f kHz: cents  settled", rate / 1000.0);
    std::printf ("\n");
    // The seed advances for each note and rate, so every run gets its own phases and pick noise.
    unsigned seed = 1;
    for (const auto& note : rigtest::guitarNotes)
    {
        std::printf ("%-5s %9.2f", note.name, note.frequency());
        for (const double rate : rates)
        {
            SCOPED_TRACE (std::string (note.name) + " at " + std::to_string ((int) rate) + " Hz");
            const auto result = measure (rate, note, seed++);
            std::printf ("   %17.2f %6.0f ms", result.worstCents, result.settleSeconds * 1000.0);
            EXPECT_LE (result.worstCents, 1.0);
            EXPECT_LE (result.settleSeconds, settleLimit);
            EXPECT_GT (result.readings, 50); // one every 20 ms
            EXPECT_FALSE (result.noteBeforePick);
        }
        std::printf ("\n");
    }
}

TEST (Tuner, ShowsNothingBelowTheThresholdForNoiseOrForBadSamples)
{
    const double rate = 48000.0;
    struct Case
    {
        const char* what;
        std::vector<float> audio;
    };
    std::vector<Case> cases;
    // 20·log10(0.000316) is about -70 dB.
    cases.push_back ({ "E2 picked at -70 dBFS", rigtest::pluckedString (82.41, rate, 0.0, 1.5, 0.000316f, 3) });
    cases.push_back ({ "E6 picked at -70 dBFS", rigtest::pluckedString (1318.5, rate, 0.0, 1.5, 0.000316f, 4) });
    std::vector<float> noise ((size_t) rate);
    std::mt19937 random (5);
    // A ±0.3 peak is about -10.5 dBFS.
    std::uniform_real_distribution<float> uniform (-0.3f, 0.3f);
    for (auto& s : noise)
        s = uniform (random);
    cases.push_back ({ "white noise at -10 dBFS", noise });
    std::vector<float> bad ((size_t) rate, std::numeric_limits<float>::quiet_NaN());
    // Every third sample is replaced, alternating infinity (0, 6, ...) and 3e38 (3, 9, ...); all
    // other samples stay NaN.
    for (size_t i = 0; i < bad.size(); i += 3)
        bad[i] = i % 2 == 0 ? std::numeric_limits<float>::infinity() : 3.0e38f;
    cases.push_back ({ "NaN, infinite and huge samples", bad });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PitchTracker tracker;
        tracker.prepare (rate);
        // Blocks of 100 give 480 calls over one second, well above the 30 readings required.
        const auto readings = readAll (tracker, c.audio, 100);
        EXPECT_GT (readings.size(), 30u);
        for (const auto& r : readings)
        {
            EXPECT_FALSE (r.hasNote()) << r.frequency << " Hz at sample " << r.atSample;
            EXPECT_TRUE (std::isfinite (r.level));
        }
        // And it tunes again at once afterwards.
        const auto after = readAll (tracker, rigtest::pluckedString (110.0, rate, 0.0, 0.6, 0.5f, 6), 100);
        ASSERT_FALSE (after.empty());
        EXPECT_TRUE (after.back().hasNote());
        EXPECT_NEAR (centsOff (after.back(), 110.0), 0.0, 1.0);
    }
}

TEST (Tuner, ReadsTheSameWhateverTheBlockLengths)
{
    // The rates run from far below to far above the ones the first test covers.
    for (const double rate : { 8000.0, 22050.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto audio = rigtest::pluckedString (196.0, rate, 0.05, 0.5, 0.5f, 7);
        PitchTracker whole, pieces;
        whole.prepare (rate);
        pieces.prepare (rate);
        const auto expected = readAll (whole, audio, (int) audio.size());
        std::vector<PitchReading> got;
        std::mt19937 random (8);
        for (size_t i = 0; i < audio.size();)
        {
            // Chunks are drawn from 0 to 700 samples, so zero-length calls occur too, and the
            // final chunk is cut to what remains.
            const auto n = std::min (audio.size() - i, (size_t) std::uniform_int_distribution<int> (0, 700) (random));
            pieces.process (audio.data() + i, (int) n);
            i += n;
            PitchReading r;
            if (pieces.takeReading (r))
                got.push_back (r);
        }
        // One block of the whole signal keeps only the last reading; the pieces saw them all.
        ASSERT_FALSE (got.empty());
        ASSERT_EQ (expected.size(), 1u);
        // Exact equality: the reading must not depend on how the input was split into blocks.
        EXPECT_EQ (got.back().level, expected.back().level);
        EXPECT_EQ (got.back().frequency, expected.back().frequency);
        EXPECT_NEAR (centsOff (got.back(), 196.0), 0.0, 1.0);
    }
}

TEST (TunerNotes, NamesTheNearestNoteForTheChosenA4)
{
    struct Case
    {
        double frequency, referenceA4;
        const char* italian;
        const char* english;
        double cents;
    };
    // Cents are taken against the note at the given A4. For A4 = 432, 1200·log2(440/432) = 31.77.
    // For A4 = 450, 1200·log2(440/450) = -38.91. The last A4 case gives 1200·log2(440/430) =
    // 39.80. At 452.9 Hz the tone is 50.03 cents above A4, so the next semitone is nearest at
    // -49.97.
    const Case cases[] {
        { 440.0, 440.0, "La", "A4", 0.0 },
        { 82.4069, 440.0, "Mi", "E2", 0.0 },
        { 1318.51, 440.0, "Mi", "E6", 0.0 },
        { 261.626, 440.0, "Do", "C4", 0.0 },
        { 277.183, 440.0, "Do\xe2\x99\xaf", "C\xe2\x99\xaf" "4", 0.0 },
        { 392.0, 440.0, "Sol", "G4", 0.0 },
        { 246.942, 440.0, "Si", "B3", 0.0 },
        { 432.0, 432.0, "La", "A4", 0.0 },
        { 440.0, 432.0, "La", "A4", 31.77 },
        { 440.0, 450.0, "La", "A4", -38.91 },
        { 440.0, 470.0, "La", "A4", -38.91 }, // A4 beyond 450 Hz is taken as 450
        { 440.0, 400.0, "La", "A4", 39.80 },  // and below 430 Hz as 430
        { 452.9, 440.0, "La\xe2\x99\xaf", "A\xe2\x99\xaf" "4", -49.97 },
        { 65.406, 440.0, "Do", "C2", 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.frequency) + " Hz, A4 = " + std::to_string (c.referenceA4));
        const auto note = rig::Note::nearest (c.frequency, c.referenceA4);
        EXPECT_EQ (note.italianName(), c.italian);
        EXPECT_EQ (note.englishName(), c.english);
        EXPECT_NEAR (note.cents, c.cents, 0.05);
    }
    // A NaN frequency yields MIDI note 0. A NaN reference still names 220 Hz as A3.
    EXPECT_EQ (rig::Note::nearest (std::numeric_limits<double>::quiet_NaN(), 440.0).midiNote, 0);
    EXPECT_EQ (rig::Note::nearest (220.0, std::numeric_limits<double>::quiet_NaN()).englishName(), "A3");
}
