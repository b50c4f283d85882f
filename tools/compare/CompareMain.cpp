// torvafuzz-compare: one picture that sets dry and processed audio side by side: the
// waveforms of a short excerpt and the long-term spectra.
#include "../common/PngFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
// Picture size in pixels. The layout in main uses 16 px margins, a 28 px legend, 300 px of
// waveforms and gaps of 8 and 12 px, which leaves 380 px of height for the spectra.
constexpr int width = 1200, height = 760;
// Frames are 2^12 = 4096 samples long. At 48 kHz one bin spans about 11.7 Hz, so the 20 Hz left
// edge of the spectrum plot falls near bin 2.
constexpr int fftOrder = 12;
// Colours are picked by track index modulo the array size, so the first file is grey and a sixth
// file reuses the first colour.
const juce::Colour palette[] { juce::Colour (0xff9aa0a6), juce::Colour (0xffe8453c), juce::Colour (0xfff2b134),
                               juce::Colour (0xff4fb0e8), juce::Colour (0xff7bd389) };

// One input file, reduced to a single channel at its own sample rate, filled by load and then
// analyse.
struct Track
{
    juce::String name;
    juce::AudioBuffer<float> mono;
    double rate = 0.0;
    std::vector<float> spectrumDb; // per FFT bin
};

// Returns false for an unreadable file, an empty one or one longer than 2^27 samples, which keeps
// the count within int and bounds the buffer. In each of these cases the track is left untouched.
bool load (const juce::File& file, Track& track)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 27))
        return false;
    const int n = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> all ((int) reader->numChannels, n);
    reader->read (&all, 0, n, 0, true, true);
    track.mono.setSize (1, n);
    track.mono.clear();
    // Channels are averaged, not summed: a stereo file adds each channel at gain 1/2, so identical
    // channels keep their level.
    for (int c = 0; c < all.getNumChannels(); ++c)
        track.mono.addFrom (0, 0, all, c, 0, n, 1.0f / (float) all.getNumChannels());
    track.rate = reader->sampleRate;
    track.name = file.getFileNameWithoutExtension();
    return true;
}

/** Welch-averaged power spectrum with a Hann window, in dB. */
void analyse (Track& track)
{
    constexpr int size = 1 << fftOrder;
    juce::dsp::FFT fft (fftOrder);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<double> power (size / 2 + 1, 0.0);
    // The transform works in place on a buffer twice the frame length. It is cleared and refilled
    // for every frame, and magnitudes come back in the first size / 2 + 1 entries.
    std::vector<float> frame (2 * size);
    int frames = 0;
    // Frames overlap by half, starting at 0, 2048, 4096 and so on. A file shorter than 4096
    // samples gives no frame at all.
    for (int start = 0; start + size <= track.mono.getNumSamples(); start += size / 2, ++frames)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy (track.mono.getReadPointer (0, start), track.mono.getReadPointer (0, start) + size, frame.begin());
        window.multiplyWithWindowingTable (frame.data(), size);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) frame[k] * frame[k];
    }
    // Smoothed over a sixth of an octave around each bin, so the curves read as shapes.
    track.spectrumDb.resize (power.size());
    for (size_t k = 1; k < power.size(); ++k)
    {
        // The window runs from k / 1.0595 to k × 1.0595, a twelfth of an octave each side, clamped
        // to bins 1 to size / 2. For k = 100 it averages bins 94 to 106 (13 bins); for k = 1 it
        // averages only bins 1 and 2.
        const auto lo = (size_t) std::max (1.0, std::floor ((double) k / 1.0595));
        const auto hi = (size_t) std::min ((double) power.size() - 1, std::ceil ((double) k * 1.0595));
        double sum = 0.0;
        for (size_t j = lo; j <= hi; ++j)
            sum += power[j];
        const double mean = sum / (double) (hi - lo + 1);
        // The mean power is divided by the frame count, held at least 1 so a file with no frames
        // gives zeros instead of dividing by zero. It is also divided by (size / 2)², which is 4
        // 194 304 here. The added 1e-14 keeps the logarithm finite, so silence reads as -140 dB.
        // Bin 0 keeps the value resize gave it, and drawSpectra skips it.
        track.spectrumDb[k] = (float) (10.0 * std::log10 (mean / std::max (1, frames) / (size * size / 4.0) + 1e-14));
    }
}

// area is a copy, so removing the title strip from it does not change the caller's rectangle.
void drawFrame (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title)
{
    g.setColour (juce::Colour (0xff1e1f22));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    g.setFont (juce::FontOptions (16.0f, juce::Font::bold));
    g.drawText (title, area.removeFromTop (26.0f).reduced (10.0f, 0.0f), juce::Justification::centredLeft);
}

// Seconds are turned into samples with each track's own rate, so files at different rates line up
// in time. At 48 kHz, from 1 s for 0.04 s gives samples 48000 to 49919.
void drawWaveforms (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<Track>& tracks, double fromSeconds, double seconds)
{
    drawFrame (g, area, "Waveforms, " + juce::String (seconds * 1000.0, 0) + " ms from " + juce::String (fromSeconds, 2)
                            + " s (one lane per file, common scale)");
    auto plot = area.withTrimmedTop (30.0f).reduced (14.0f, 6.0f);

    // One scale for every lane, so level differences show.
    float peak = 1e-6f;
    // The 1e-6 floor keeps the division below finite when every excerpt is silent.
    for (const auto& track : tracks)
    {
        const int first = juce::jlimit (0, track.mono.getNumSamples(), (int) (fromSeconds * track.rate));
        // first is clamped to the buffer, so count never exceeds what remains. A start past the
        // end gives 0, and that track adds nothing to the peak.
        const int count = juce::jmin ((int) (seconds * track.rate), track.mono.getNumSamples() - first);
        if (count > 0)
            peak = std::max (peak, track.mono.getMagnitude (0, first, count));
    }

    // The plot is 258 px high after trimming, so two files get 129 px lanes, 121 px after the 4 px
    // inset.
    const float laneHeight = plot.getHeight() / (float) tracks.size();
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        const auto& track = tracks[t];
        const auto lane = plot.withY (plot.getY() + laneHeight * (float) t).withHeight (laneHeight).reduced (0.0f, 4.0f);
        g.setColour (juce::Colours::white.withAlpha (0.15f));
        g.drawHorizontalLine ((int) lane.getCentreY(), lane.getX(), lane.getRight());

        const int first = juce::jlimit (0, track.mono.getNumSamples(), (int) (fromSeconds * track.rate));
        const int count = juce::jmin ((int) (seconds * track.rate), track.mono.getNumSamples() - first);
        // A path needs two points, and count - 1 is the divisor for x below.
        if (count < 2)
            continue;
        juce::Path path;
        for (int i = 0; i < count; ++i)
        {
            const float x = lane.getX() + lane.getWidth() * (float) i / (float) (count - 1);
            // A sample equal to the common peak reaches the lane's top edge and its negative the
            // bottom edge. Quieter files stay nearer the centre line.
            const float y = lane.getCentreY() - 0.5f * lane.getHeight() * track.mono.getSample (0, first + i) / peak;
            i == 0 ? path.startNewSubPath (x, y) : path.lineTo (x, y);
        }
        g.setColour (palette[t % std::size (palette)]);
        g.strokePath (path, juce::PathStrokeType (1.6f));
    }
}

// Frequency is logarithmic from 20 Hz to 20 kHz and level is linear from -110 to 0 dB. The plot
// leaves 44 px at each side for the dB labels and 16 px below for the frequency labels.
void drawSpectra (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<Track>& tracks)
{
    drawFrame (g, area, "Spectrum (average over the whole file)");
    auto plot = area.withTrimmedTop (30.0f).reduced (44.0f, 10.0f).withTrimmedBottom (16.0f);
    const float lowDb = -110.0f, highDb = 0.0f;
    // log10(1000) is the three decades from 20 Hz to 20 kHz, so 1 kHz lands at log10(50) / 3 ≈
    // 0.57 of the width.
    auto xFor = [&] (double hz) { return plot.getX() + plot.getWidth() * (float) (std::log10 (hz / 20.0) / std::log10 (1000.0)); };
    // Levels outside the range are clamped, so a -140 dB bin runs along the bottom edge.
    auto yFor = [&] (float db) { return plot.getBottom() - plot.getHeight() * (juce::jlimit (lowDb, highDb, db) - lowDb) / (highDb - lowDb); };

    g.setFont (juce::FontOptions (12.0f));
    for (const double hz : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.drawVerticalLine ((int) xFor (hz), plot.getY(), plot.getBottom());
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        // Frequencies of 1000 Hz and above are labelled in kilohertz without decimals, so 2000
        // reads "2k".
        g.drawText (hz >= 1000.0 ? juce::String (hz / 1000.0, 0) + "k" : juce::String (hz, 0),
                    juce::Rectangle<float> (xFor (hz) - 20.0f, plot.getBottom() + 2.0f, 40.0f, 14.0f), juce::Justification::centred);
    }
    // Grid lines fall at -110, -90 and so on up to -10. The next step, +10, is past 0, so no 0 dB
    // line is drawn.
    for (float db = lowDb; db <= highDb; db += 20.0f)
    {
        g.setColour (juce::Colours::white.withAlpha (0.12f));
        g.drawHorizontalLine ((int) yFor (db), plot.getX(), plot.getRight());
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.drawText (juce::String (db, 0) + " dB", juce::Rectangle<float> (area.getX() + 2.0f, yFor (db) - 7.0f, 40.0f, 14.0f),
                    juce::Justification::centredRight);
    }
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        const auto& track = tracks[t];
        juce::Path path;
        bool started = false;
        // Each track uses its own rate for the bin width, so files at 44.1 and 48 kHz still share
        // the frequency axis.
        const double binHz = track.rate / (1 << fftOrder);
        for (size_t k = 1; k < track.spectrumDb.size(); ++k)
        {
            const double hz = (double) k * binHz;
            // Bins outside the axis are skipped, and the path starts at the first bin inside it.
            if (hz < 20.0 || hz > 20000.0)
                continue;
            const float x = xFor (hz), y = yFor (track.spectrumDb[k]);
            started ? path.lineTo (x, y) : path.startNewSubPath (x, y);
            started = true;
        }
        g.setColour (palette[t % std::size (palette)]);
        // The first file is stroked thicker so it reads as the reference for the others.
        g.strokePath (path, juce::PathStrokeType (t == 0 ? 2.2f : 1.4f));
    }
}

// Entries run left to right: a 22 px swatch, the name in a box 12 px wider than its measured text,
// then 20 px of space. Nothing wraps, so long or many names run past the right edge.
void drawLegend (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<Track>& tracks)
{
    g.setFont (juce::FontOptions (15.0f));
    float x = area.getX();
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        g.setColour (palette[t % std::size (palette)]);
        g.fillRoundedRectangle (x, area.getCentreY() - 5.0f, 22.0f, 10.0f, 3.0f);
        g.setColour (juce::Colours::white.withAlpha (0.9f));
        const float w = (float) juce::GlyphArrangement::getStringWidthInt (juce::FontOptions (15.0f), tracks[t].name) + 12.0f;
        g.drawText (tracks[t].name, juce::Rectangle<float> (x + 28.0f, area.getY(), w, area.getHeight()), juce::Justification::centredLeft);
        x += 28.0f + w + 20.0f;
    }
}
} // namespace

int main (int argc, char** argv)
{
    // The JUCE runtime is set up for the whole of main, for the drawing and text classes used
    // below.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::File output;
    std::vector<Track> tracks;
    // The excerpt length is fixed at 40 ms; only its start can be set. A --from value that is not
    // a number gives 0.
    double from = 1.0, seconds = 0.04;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Files are loaded in the order they appear, wherever -o stands, so the first file named
    // becomes the grey, thicker reference.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "-o" && i + 1 < argc)
            output = cwd.getChildFile (argv[++i]);
        else if (arg == "--from" && i + 1 < argc)
            from = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--version")
        {
            // TORVAFUZZ_VERSION must expand to a string literal, since it is joined to the
            // neighbouring literals at compile time.
            std::cout << "torvafuzz-compare " TORVAFUZZ_VERSION "\n";
            return 0;
        }
        else if (arg == "-h" || arg == "--help" || arg.startsWith ("-"))
        {
            std::cout << "usage: torvafuzz-compare -o PICTURE.png [--from SECONDS] DRY.wav PROCESSED.wav [...]\n";
            // Anything starting with -h, and --help, exits 0. Any other option exits 2, including
            // -o or --from with no value after them.
            return arg.startsWith ("-h") || arg == "--help" ? 0 : 2;
        }
        else
        {
            Track track;
            if (! load (cwd.getChildFile (arg), track))
            {
                std::cerr << "torvafuzz-compare: cannot read " << arg << "\n";
                return 1;
            }
            analyse (track);
            tracks.push_back (std::move (track));
        }
    }
    if (output == juce::File() || tracks.empty())
    {
        std::cerr << "torvafuzz-compare: need -o PICTURE.png and at least one audio file\n";
        return 2;
    }

    juce::Image image (juce::Image::RGB, width, height, true);
    {
        // The Graphics context is scoped so drawing is finished before the image is written.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff121315));
        auto area = image.getBounds().toFloat().reduced (16.0f);
        drawLegend (g, area.removeFromTop (28.0f), tracks);
        area.removeFromTop (8.0f);
        drawWaveforms (g, area.removeFromTop (300.0f), tracks, from, seconds);
        area.removeFromTop (12.0f);
        // The spectra take whatever height is left below the waveforms.
        drawSpectra (g, area, tracks);
    }

    if (! writePngAtomically (image, output))
    {
        std::cerr << "torvafuzz-compare: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    std::cout << output.getFullPathName() << "\n";
    return 0;
}
