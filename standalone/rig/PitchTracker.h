#pragma once

#include <cstdint>
#include <vector>

namespace rig
{

/** One answer of the tuner: the pitch of the last analysis window, or none. */
struct PitchReading
{
    double frequency = 0.0; // Hz; 0 when no note is heard
    float clarity = 0.0f;   // 1 - the YIN dip at the period: 1 for a pure periodic tone
    float level = 0.0f;     // RMS of the analysed window, full scale = 1
    int64_t atSample = 0;   // input samples fed before the newest sample of the window
    bool hasNote() const { return frequency > 0.0; }
};

/** A chromatic tuner's pitch detector for a guitar's input: YIN (the cumulative mean
    normalised difference, de Cheveigné and Kawahara) on the input low-passed and decimated to
    about 11 to 16 kHz, with the period then refined on the difference function's dip at the
    farthest whole number of periods inside the window, where an interpolation error of a
    fraction of a sample is divided by that number.

    It runs on the audio thread: prepare() sizes everything; process() allocates nothing and
    does a fixed amount of work per input sample (the filter on every sample, a few lags of the
    difference function on every decimated one), so the analysis of one window is spread over
    the next hop rather than falling on one block. */
class PitchTracker
{
public:
    static constexpr double lowestFrequency = 50.0;    // below a seven-string's B1 and drop tunings
    static constexpr double highestFrequency = 1700.0; // above E6 on the 24th fret
    static constexpr double hopSeconds = 0.02;
    /** Below this RMS level (-54 dBFS) nothing is shown: a string that has died away, or hum. */
    static constexpr float silenceLevel = 0.002f;

    void prepare (double sampleRate);
    void reset();

    /** Feeds input samples; any newly finished reading is kept for takeReading(). */
    void process (const float* samples, int count) noexcept;

    /** The newest reading if one has finished since the last call. */
    bool takeReading (PitchReading& reading) noexcept;

    int getDecimation() const { return decimation; }
    double getAnalysisRate() const { return analysisRate; }

private:
    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
        double process (double x) noexcept
        {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    void push (float decimatedSample) noexcept;
    void computeLags (int count) noexcept;
    void finishAnalysis() noexcept;

    double analysisRate = 0.0;
    int decimation = 1, phase = 0;
    Biquad lowPass[4];

    int window = 0, maxLag = 0, minLag = 2, frameLength = 0, hop = 0, lagsPerStep = 1;
    std::vector<float> history; // ring of the newest frameLength decimated samples
    int writeAt = 0, filled = 0, sinceHop = 0;

    std::vector<float> frame;      // the window being analysed, oldest first
    std::vector<double> difference; // d(tau) for tau = 0..maxLag
    int nextLag = 0;                // the next lag of the frame to compute; > maxLag when done
    bool analysing = false;
    int64_t frameEnd = 0, fed = 0;

    PitchReading latest;
    bool fresh = false;
};

} // namespace rig
