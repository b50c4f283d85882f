#include "PitchTracker.h"

#include <algorithm>
#include <cmath>

namespace rig
{
namespace
{
constexpr double pi = 3.14159265358979323846;
/** The YIN dip below which a lag counts as a period (the method's absolute threshold). */
constexpr double dipThreshold = 0.15;
/** A window whose best dip is no lower than this holds no note worth showing. */
constexpr double worstDip = 0.3;

/** The offset (-0.5 to 0.5) of the vertex of the parabola through three equally spaced values. */
double vertexOffset (double left, double centre, double right)
{
    const double curvature = left - 2.0 * centre + right;
    return curvature > 0.0 ? std::clamp (0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
}
} // namespace

void PitchTracker::prepare (double sampleRate)
{
    // An integer decimation to about 11 to 16 kHz keeps E6's first three harmonics and makes the
    // longest period about 230 samples.
    decimation = std::max (1, (int) std::floor (sampleRate / 11000.0));
    analysisRate = sampleRate / decimation;

    // Eighth-order Butterworth low-pass at 0.35 of the decimated rate, as four biquads.
    const double cutoff = 0.35 * analysisRate;
    const double w = 2.0 * pi * std::min (cutoff, 0.45 * sampleRate) / sampleRate;
    for (int k = 0; k < 4; ++k)
    {
        auto& f = lowPass[k];
        f = {};
        if (decimation == 1)
            continue; // nothing to fold back: left as a wire
        const double q = 1.0 / (2.0 * std::cos ((2 * k + 1) * pi / 16.0));
        const double alpha = std::sin (w) / (2.0 * q), cosw = std::cos (w), a0 = 1.0 + alpha;
        f.b0 = f.b2 = (1.0 - cosw) / 2.0 / a0;
        f.b1 = (1.0 - cosw) / a0;
        f.a1 = -2.0 * cosw / a0;
        f.a2 = (1.0 - alpha) / a0;
    }

    maxLag = (int) std::ceil (analysisRate / lowestFrequency) + 2;
    minLag = std::max (2, (int) std::floor (analysisRate / highestFrequency));
    window = maxLag;
    frameLength = window + maxLag;
    hop = std::max (1, (int) std::lround (hopSeconds * analysisRate));
    // The lags of one window are spread over the hop that follows it, and finished a little early.
    lagsPerStep = (maxLag + 1 + hop / 2) / std::max (1, hop / 2) + 1;

    history.assign ((size_t) frameLength, 0.0f);
    frame.assign ((size_t) frameLength, 0.0f);
    difference.assign ((size_t) maxLag + 1, 0.0);
    reset();
}

void PitchTracker::reset()
{
    for (auto& f : lowPass)
        f.z1 = f.z2 = 0.0;
    std::fill (history.begin(), history.end(), 0.0f);
    phase = writeAt = filled = sinceHop = 0;
    analysing = false;
    fed = frameEnd = 0;
    latest = {};
    fresh = false;
}

void PitchTracker::process (const float* samples, int count) noexcept
{
    if (history.empty())
        return;
    for (int i = 0; i < count; ++i)
    {
        // Non-finite or absurd input is heard as silence, so it cannot latch the filter.
        const float x = samples[i];
        const double y = lowPass[3].process (lowPass[2].process (lowPass[1].process (lowPass[0].process (
            std::fabs (x) < 1.0e4f ? (double) x : 0.0))));
        ++fed;
        if (++phase >= decimation)
        {
            phase = 0;
            push ((float) y);
        }
    }
}

void PitchTracker::push (float sample) noexcept
{
    history[(size_t) writeAt] = sample;
    writeAt = writeAt + 1 == frameLength ? 0 : writeAt + 1;
    filled = std::min (filled + 1, frameLength);

    if (analysing)
        computeLags (lagsPerStep);

    if (++sinceHop >= hop && filled == frameLength)
    {
        sinceHop = 0;
        if (analysing)
            computeLags (maxLag + 1); // only if the hop were too short for the spread
        // The newest frameLength samples, oldest first.
        std::copy (history.begin() + writeAt, history.end(), frame.begin());
        std::copy (history.begin(), history.begin() + writeAt, frame.begin() + (frameLength - writeAt));
        frameEnd = fed;
        nextLag = 0;
        analysing = true;
    }
}

void PitchTracker::computeLags (int count) noexcept
{
    const float* x = frame.data();
    for (; count > 0 && nextLag <= maxLag; --count, ++nextLag)
    {
        // Eight running sums side by side, which the compiler keeps in vector registers; a
        // window of a few hundred float squares loses nothing the tuner can see.
        const float* y = x + nextLag;
        float lanes[8] {};
        int j = 0;
        for (; j + 8 <= window; j += 8)
            for (int k = 0; k < 8; ++k)
            {
                const float e = x[j + k] - y[j + k];
                lanes[k] += e * e;
            }
        double sum = 0.0;
        for (; j < window; ++j)
            sum += (double) (x[j] - y[j]) * (x[j] - y[j]);
        for (const float lane : lanes)
            sum += lane;
        difference[(size_t) nextLag] = sum;
    }
    if (nextLag > maxLag)
    {
        analysing = false;
        finishAnalysis();
    }
}

void PitchTracker::finishAnalysis() noexcept
{
    PitchReading reading;
    reading.atSample = frameEnd;
    double energy = 0.0;
    for (int j = 0; j < window; ++j)
        energy += (double) frame[(size_t) j] * frame[(size_t) j];
    reading.level = (float) std::sqrt (energy / window);

    if (reading.level >= silenceLevel)
    {
        // The cumulative mean normalised difference d'(tau) = d(tau) tau / sum d(1..tau): the
        // first lag where it dips below the threshold, at the bottom of that dip, is the period.
        const auto& d = difference;
        double running = 0.0;
        int best = -1;
        double bestDip = 1.0e300;
        auto dip = [&] (int tau, double sumToTau) { return sumToTau > 0.0 ? d[(size_t) tau] * tau / sumToTau : 1.0; };
        int tau = 1;
        for (; tau < minLag; ++tau)
            running += d[(size_t) tau];
        for (; tau < maxLag; ++tau)
        {
            running += d[(size_t) tau];
            const double here = dip (tau, running);
            if (here < bestDip)
            {
                bestDip = here;
                best = tau;
            }
            if (here < dipThreshold)
            {
                // Walk down to the bottom of this dip.
                double sum = running;
                while (tau + 1 < maxLag)
                {
                    const double next = dip (tau + 1, sum + d[(size_t) tau + 1]);
                    if (next >= bestDip)
                        break;
                    sum += d[(size_t) tau + 1];
                    bestDip = next;
                    best = ++tau;
                }
                break;
            }
        }

        if (best > minLag && best < maxLag - 1 && bestDip < worstDip)
        {
            // Coarse period from the dip, then the dip of d at the farthest whole multiple of it.
            double sumTo = 0.0;
            for (int t = 1; t <= best - 2; ++t)
                sumTo += d[(size_t) t];
            const double left = dip (best - 1, sumTo + d[(size_t) best - 1]);
            const double centre = dip (best, sumTo + d[(size_t) best - 1] + d[(size_t) best]);
            const double right = dip (best + 1, sumTo + d[(size_t) best - 1] + d[(size_t) best] + d[(size_t) best + 1]);
            double period = best + vertexOffset (left, centre, right);

            // Refined on the dips of d at four times the last multiple, then at the farthest
            // one: each step's error is a quarter of the last, well inside half a period.
            for (int multiple = 1;;)
            {
                const int next = std::min (4 * multiple, (int) std::floor ((maxLag - 1.5) / period));
                if (next <= multiple)
                    break;
                int lag = (int) std::lround (next * period);
                for (int step = 0; step < 2; ++step) // the true dip is within a sample or two
                {
                    if (lag - 1 >= 1 && d[(size_t) lag - 1] < d[(size_t) lag])
                        --lag;
                    else if (lag + 1 <= maxLag - 1 && d[(size_t) lag + 1] < d[(size_t) lag])
                        ++lag;
                }
                lag = std::clamp (lag, 2, maxLag - 1);
                period = (lag + vertexOffset (d[(size_t) lag - 1], d[(size_t) lag], d[(size_t) lag + 1])) / next;
                multiple = next;
            }
            reading.frequency = analysisRate / period;
            reading.clarity = (float) std::clamp (1.0 - bestDip, 0.0, 1.0);
        }
    }
    latest = reading;
    fresh = true;
}

bool PitchTracker::takeReading (PitchReading& reading) noexcept
{
    if (! fresh)
        return false;
    reading = latest;
    fresh = false;
    return true;
}

} // namespace rig
