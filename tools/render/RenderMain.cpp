// torvafuzz-render: re-amps an audio file through a VST3, LV2 or CLAP plug-in (by default
// TorvaFuzz) from the command line, offline, with the plug-in's latency compensated.
#include "AudioFileInput.h"
#include "ClapPluginInstance.h"
#include "DemoRiff.h"
#include "HostedParameters.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// The usage text is printed to stdout when -h or --help raises a Failure with exit code 0 and no
// message.
constexpr const char* usageText =
    "usage: torvafuzz-render [options] INPUT.wav -o OUTPUT.wav\n"
    "       torvafuzz-render --list [--plugin PATH]\n"
    "       torvafuzz-render --write-demo OUTPUT.wav\n"
    "\n"
    "Renders a WAV or AIFF file (mono or stereo) through a VST3, LV2 or CLAP plug-in, offline.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE          the WAV file to write (required for rendering)\n"
    "  --set ID=VALUE             set a parameter by ID or host name, with the value as the\n"
    "                             host shows it: gain=0.8, diodes=Silicio, on=off (repeatable)\n"
    "  --plugin PATH              a .vst3 or .lv2 bundle or a .clap file (default: TorvaFuzz.vst3\n"
    "                             as built, else from ~/.vst3, /usr/lib/vst3 or /usr/local/lib/vst3)\n"
    "  --block N                  block size in samples, 1 to 65536 (default 512)\n"
    "  --format int24|float32     output sample format (default int24)\n"
    "  --no-latency-compensation  keep the plug-in's latency in the output\n"
    "  --list                     print every parameter with its range, default and value\n"
    "  --write-demo FILE          write the built-in demo riff (48 kHz, 24-bit) and exit\n"
    "  -q, --quiet                no progress bar and no summary\n"
    "  --version                  print the version and exit\n"
    "  -h, --help                 this text\n";

// Thrown by fail and by parse to unwind straight to main. Exit code 0 means print the message, or
// the usage text when it is empty, to stdout and succeed. Any other code prints the message to
// stderr after the tool's name.
struct Failure
{
    int exitCode;
    juce::String message;
};

// Argument errors pass 2; errors met while loading, reading or writing use the default 1.
[[noreturn]] void fail (const juce::String& message, int exitCode = 1) { throw Failure { exitCode, message }; }

// An empty juce::File in input, output, plugin or demo means the option was not given; parse
// replaces an empty plugin with defaultPlugin().
struct Options
{
    juce::File input, output, plugin, demo;
    juce::StringArray settings;
    // parse keeps this within 1 to 65536.
    int blockSize = 512;
    // 24 for int24, 32 for float32.
    int bitsPerSample = 24;
    bool compensate = true, list = false, quiet = false;
};

// Returns the first candidate that exists as a directory, since a VST3 bundle is a folder. When
// none exists it still returns the user's path, so loadPlugin reports "no plug-in at" that path.
juce::File defaultPlugin()
{
    // The bundle just built, else where VST3 hosts look: the user's folder, then the system's.
    const juce::File user = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/TorvaFuzz.vst3");
    for (const auto& candidate : { juce::File (TORVAFUZZ_BUILT_VST3), user, juce::File ("/usr/lib/vst3/TorvaFuzz.vst3"),
                                   juce::File ("/usr/local/lib/vst3/TorvaFuzz.vst3") })
        if (candidate.isDirectory())
            return candidate;
    return user;
}

// Walks argv once. A flag that takes a value consumes the next argument. -h and --version stop
// parsing at once, whatever came before them. Relative paths are resolved against the current
// directory.
Options parse (int argc, char** argv)
{
    Options o;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Fails with exit code 2 when the flag is the last argument. Otherwise it advances i, so the
    // loop does not read the value again as an argument.
    auto value = [&] (int& i, const juce::String& flag) -> juce::String {
        if (i + 1 >= argc)
            fail (flag + " needs a value", 2);
        return juce::String (argv[++i]);
    };
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "-h" || arg == "--help")
            throw Failure { 0, {} };
        if (arg == "--version")
            throw Failure { 0, "torvafuzz-render " TORVAFUZZ_VERSION };
        if (arg == "-o" || arg == "--output")
            o.output = cwd.getChildFile (value (i, arg));
        else if (arg == "--set")
            o.settings.add (value (i, arg));
        else if (arg == "--plugin")
            o.plugin = cwd.getChildFile (value (i, arg));
        else if (arg == "--block")
        {
            const auto text = value (i, arg);
            // Non-digit text, or a number above 65536, gives no value, which becomes 0 and fails
            // the check below. So do "0" and "-5"; "1024" gives 1024.
            o.blockSize = HostedParameters::parseWholeNumber (text, 65536).value_or (0);
            if (o.blockSize < 1)
                fail ("--block needs a whole number from 1 to 65536, not '" + text + "'", 2);
        }
        else if (arg == "--format")
        {
            const auto text = value (i, arg);
            if (text != "int24" && text != "float32")
                fail ("--format is int24 or float32, not '" + text + "'", 2);
            o.bitsPerSample = text == "int24" ? 24 : 32;
        }
        else if (arg == "--no-latency-compensation")
            o.compensate = false;
        else if (arg == "--list")
            o.list = true;
        else if (arg == "--write-demo")
            o.demo = cwd.getChildFile (value (i, arg));
        else if (arg == "-q" || arg == "--quiet")
            o.quiet = true;
        else if (arg.startsWith ("-") && arg != "-")
            fail ("unknown option " + arg + " (see --help)", 2);
        else if (o.input == juce::File())
            o.input = cwd.getChildFile (arg);
        else
            fail ("more than one input file given", 2);
    }
    if (o.plugin == juce::File())
        o.plugin = defaultPlugin();
    // The demo and list modes need neither an input nor an output.
    if (o.demo == juce::File() && ! o.list && (o.input == juce::File() || o.output == juce::File()))
        fail ("an input file and -o OUTPUT are needed (see --help)", 2);
    return o;
}

/** Writes through a temporary file beside the target and moves it into place only when
    everything was written, so a failed run never leaves a partial file under that name. */
class AtomicWavWriter
{
public:
    // The folder is checked first so the message names the real cause. createWriterFor takes the
    // stream over only when it succeeds, so the unique_ptr releases it only after writer is known
    // to be non-null. On failure the unique_ptr still deletes it.
    AtomicWavWriter (const juce::File& target, double rate, int channels, int bits)
        : destination (target), temporary (target, juce::TemporaryFile::useHiddenFile)
    {
        if (! target.getParentDirectory().isDirectory())
            fail ("cannot write " + target.getFullPathName() + ": no such folder");
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
            fail ("cannot write " + target.getFullPathName() + ": " + stream->getStatus().getErrorMessage());
        // No metadata and quality index 0.
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
        if (writer == nullptr)
            fail ("cannot write a " + juce::String (bits) + "-bit WAV at " + juce::String (rate) + " Hz");
        stream.release();
    }

    // If commit never ran, for example after a fail mid-render, the stream is closed here. The
    // TemporaryFile destructor then deletes the hidden file, leaving any existing target
    // untouched.
    ~AtomicWavWriter() { writer.reset(); } // before the temporary file goes

    // A count of 0 happens while latency samples are being skipped, and is not passed to the
    // writer.
    void write (const juce::AudioBuffer<float>& buffer, int start, int count)
    {
        if (count > 0 && ! writer->writeFromAudioSampleBuffer (buffer, start, count))
            fail ("cannot write " + destination.getFullPathName() + " (disk full?)");
    }

    void commit()
    {
        // Closing the writer completes the WAV header before the file is moved over the target.
        writer.reset(); // flushes and closes
        if (! temporary.overwriteTargetFileWithTemporary())
            fail ("cannot move the finished file to " + destination.getFullPathName());
    }

private:
    juce::File destination;
    juce::TemporaryFile temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

/** JUCE's LV2 host loads every bundle on its search path before the one it is given, and lilv
    keeps the first bundle it meets for a plug-in URI: an installed copy of the same plug-in
    (/usr/lib/lv2 beside ~/.lv2, or either beside a build) would stand in for the bundle asked
    for, or hide it. While the bundle loads, LV2_PATH names only the folder that holds it. */
class ScopedLv2Path
{
public:
    // The old value is copied into a std::string because setenv may invalidate the pointer getenv
    // returned. The destructor then restores it, or unsets the variable if there was none.
    explicit ScopedLv2Path (const juce::File& bundle)
        : previous (std::getenv ("LV2_PATH") != nullptr ? std::optional<std::string> (std::getenv ("LV2_PATH")) : std::nullopt)
    {
        setenv ("LV2_PATH", bundle.getParentDirectory().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedLv2Path()
    {
        if (previous)
            setenv ("LV2_PATH", previous->c_str(), 1);
        else
            unsetenv ("LV2_PATH");
    }

private:
    std::optional<std::string> previous;
};

/** JUCE's LV2 host first tries a bundle's path as a plug-in URI, and lilv complains about that,
    and about every file beside the bundle that is no bundle, on stderr; this tool's own message
    says what went wrong when nothing loads. */
class ScopedQuietStderr
{
public:
    ScopedQuietStderr()
    {
        // Flushing first sends output buffered before the swap to the real stderr.
        std::fflush (stderr);
        saved = dup (STDERR_FILENO);
        const int devNull = open ("/dev/null", O_WRONLY);
        // If dup failed, stderr is left as it was and the destructor does nothing.
        if (saved >= 0 && devNull >= 0)
            dup2 (devNull, STDERR_FILENO);
        if (devNull >= 0)
            close (devNull);
    }

    ~ScopedQuietStderr()
    {
        // Flushing again keeps anything written during the scope going to /dev/null rather than
        // surfacing after the restore.
        std::fflush (stderr);
        if (saved >= 0)
        {
            dup2 (saved, STDERR_FILENO);
            close (saved);
        }
    }

private:
    int saved = -1;
};

// CLAP files go through ClapPluginInstance and are prepared here. VST3 and LV2 bundles go through
// the matching JUCE format, and only the first plug-in type found is instantiated.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double rate, int block)
{
    if (! bundle.exists())
        fail ("no plug-in at " + bundle.getFullPathName());
    if (bundle.hasFileExtension ("clap"))
    {
        // Through the project's own CLAP host: JUCE has none.
        juce::String error;
        auto plugin = ClapPluginInstance::load (bundle, error);
        if (plugin == nullptr)
            fail ("cannot load plug-in " + bundle.getFullPathName() + ": " + error);
        plugin->prepareToPlay (rate, block);
        return plugin;
    }
    const bool isLv2 = bundle.hasFileExtension ("lv2");
    // Held in an optional so that LV2_PATH is narrowed only for LV2. It lasts until the function
    // returns, so createInstanceFromDescription also sees the narrowed path.
    std::optional<ScopedLv2Path> lv2Path;
    if (isLv2)
        lv2Path.emplace (bundle);
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;
    {
        // The stderr silence covers only the scan for types, so later errors still reach the user.
        std::optional<ScopedQuietStderr> quiet;
        if (isLv2)
        {
            quiet.emplace();
            format = std::make_unique<juce::LV2PluginFormat>();
        }
        else
        {
            format = std::make_unique<juce::VST3PluginFormat>();
        }
        format->findAllTypesForFile (types, bundle.getFullPathName());
    }
    if (types.isEmpty())
        fail ("cannot load plug-in " + bundle.getFullPathName() + ": not " + (isLv2 ? "an LV2 bundle" : "a VST3 module")
              + " this host can open");
    juce::String error;
    auto plugin = format->createInstanceFromDescription (*types[0], rate, block, error);
    if (plugin == nullptr)
        fail ("cannot load plug-in " + bundle.getFullPathName() + ": " + error);
    return plugin;
}

// Settings apply in command-line order, so a repeated ID ends at its last value. The key is
// trimmed, but the value text goes to parseValue as written. Every error exits with code 2.
void applySettings (juce::AudioPluginInstance& plugin, const juce::StringArray& settings)
{
    for (const auto& setting : settings)
    {
        if (! setting.contains ("="))
            fail ("--set takes ID=VALUE, not '" + setting + "'", 2);
        const auto key = setting.upToFirstOccurrenceOf ("=", false, false).trim();
        auto* parameter = HostedParameters::find (plugin, key);
        if (parameter == nullptr)
            fail ("unknown parameter '" + key + "' (see --list)", 2);
        juce::String error;
        const auto value = HostedParameters::parseValue (*parameter, setting.fromFirstOccurrenceOf ("=", false, false), error);
        if (! value)
            fail (error, 2);
        parameter->setValueNotifyingHost (*value);
    }
}

/** One block of silence, so that a hosted LV2 plug-in has written its latency port. */
void reportLatency (juce::AudioPluginInstance& plugin)
{
    // Sized to the larger of the input and output channel counts, so processBlock has every
    // channel either side uses. 512 matches the block size main prepares for listing.
    juce::AudioBuffer<float> silence (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 512);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
}

void listParameters (juce::AudioPluginInstance& plugin, const juce::File& bundle)
{
    const auto& description = plugin.getPluginDescription();
    // Shows the version when the description has one, else the format name.
    std::cout << plugin.getName() << " (" << description.manufacturerName
              << (description.version.isNotEmpty() ? ", version " + description.version : ", " + description.pluginFormatName)
              << ") from " << bundle.getFullPathName() << "\n"
              << "latency at 48 kHz: " << plugin.getLatencySamples() << " samples\n\n";
    // The columns are minimum widths; a longer name or range pushes the later columns right.
    std::printf ("%-6s %-8s %-24s %-10s %s\n", "index", "name", "range", "default", "value");
    int index = 0;
    for (auto* p : plugin.getParameters())
        std::printf ("%-6d %-8s %-24s %-10s %s\n", index++, p->getName (64).toRawUTF8(),
                     HostedParameters::describeRange (*p).toRawUTF8(), p->getText (p->getDefaultValue(), 64).toRawUTF8(),
                     p->getCurrentValueAsText().toRawUTF8());
}

juce::String decibels (float gain) { return juce::Decibels::toString (juce::Decibels::gainToDecibels (gain), 1); }

// Accumulates over every channel of each added range. count is the number of sample values, so a
// stereo block of 512 adds 1024.
struct Meter
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 count = 0;

    void add (const juce::AudioBuffer<float>& b, int start, int n)
    {
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = start; i < start + n; ++i)
            {
                const float x = b.getSample (c, i);
                peak = std::max (peak, std::abs (x));
                sumOfSquares += (double) x * x;
            }
        count += (juce::int64) n * b.getNumChannels();
    }

    juce::String describe() const
    {
        // With nothing added, RMS is 0 instead of a division by zero.
        const float rms = count > 0 ? (float) std::sqrt (sumOfSquares / (double) count) : 0.0f;
        return "peak " + decibels (peak) + ", RMS " + decibels (rms);
    }
};

// The buses are set before the parameters are applied and before prepareToPlay, so the plug-in
// prepares for the final layout. It is prepared again even when loadPlugin already prepared a CLAP
// plug-in.
void render (const Options& o)
{
    if (! o.input.existsAsFile())
        fail ("no such file: " + o.input.getFullPathName());
    auto input = AudioFileInput::open (o.input);
    if (! input.isOpen())
        fail (input.getError());
    if (input.getWarning().isNotEmpty())
        std::cerr << "torvafuzz-render: warning: " << input.getWarning() << std::endl;
    const int channels = input.getNumChannels();
    const double rate = input.getSampleRate();

    auto plugin = loadPlugin (o.plugin, rate, o.blockSize);
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // An LV2 plug-in's ports are fixed: a mono file goes through a stereo-only plug-in on both
    // inputs, and its left output is written.
    int processChannels = channels;
    // The stereo fallback is tried only for mono files; a stereo file the plug-in refuses fails.
    if (! plugin->setBusesLayout (layout))
    {
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());
        if (channels != 1 || ! plugin->setBusesLayout (stereo))
            fail ("the plug-in does not accept " + set.getDescription() + " audio");
        processChannels = 2;
    }
    applySettings (*plugin, o.settings);
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, o.blockSize);

    // A hosted LV2 plug-in reports its latency on a port that is read after each run, so the
    // latency is taken once the first block has been processed (a VST3's is known already).
    int latency = 0;
    // The length of the input in samples per channel. The loop writes exactly this many.
    const juce::int64 total = input.getLength();
    juce::int64 toSkip = 0;

    // The writer takes the file's channel count, not processChannels.
    AtomicWavWriter writer (o.output, rate, channels, o.bitsPerSample);
    juce::AudioBuffer<float> buffer (processChannels, o.blockSize);
    juce::MidiBuffer midi;
    Meter in, out;
    // Progress is shown only when stderr is a terminal and the input is longer than five seconds.
    const bool showProgress = ! o.quiet && isatty (STDERR_FILENO) && total > (juce::int64) rate * 5;
    int shownPercent = -1;
    const auto started = std::chrono::steady_clock::now();

    // The loop keeps going past the end of the input with silent blocks until total samples are
    // written. Take total 1000, block 512 and latency 100, compensated. Pass one writes 412,
    // skipping 100. Pass two writes 512. Pass three reads nothing and writes the last 76.
    for (juce::int64 read = 0, written = 0; written < total; read += o.blockSize)
    {
        buffer.clear();
        // n becomes 0 once read passes the input's end, leaving the cleared buffer as silence.
        const int n = (int) std::min<juce::int64> (o.blockSize, std::max<juce::int64> (0, total - read));
        if (n > 0)
        {
            input.read (buffer, n, read);
            if (processChannels > channels)
                buffer.copyFrom (1, 0, buffer, 0, 0, n);
            in.add (buffer, 0, n);
        }
        plugin->processBlock (buffer, midi);
        if (read == 0)
        {
            // Read only once, after the first block, so that an LV2 plug-in has reported it.
            latency = plugin->getLatencySamples();
            toSkip = o.compensate ? latency : 0;
        }

        // The first `latency` samples are the plug-in's delay; the input's zero tail flushes it.
        const int skip = (int) std::min<juce::int64> (toSkip, o.blockSize);
        toSkip -= skip;
        const int count = (int) std::min<juce::int64> (o.blockSize - skip, total - written);
        writer.write (buffer, skip, count);
        out.add (buffer, skip, count);
        written += count;

        // The denominator is floored at 1 so an empty input cannot divide by zero.
        const int percent = (int) (100 * written / std::max<juce::int64> (1, total));
        if (showProgress && percent != shownPercent)
        {
            shownPercent = percent;
            // A 40-character bar: 50% draws 20 '#' and 20 spaces.
            const int filled = percent * 40 / 100;
            std::fprintf (stderr, "\r[%s%s] %3d%%", std::string ((size_t) filled, '#').c_str(),
                          std::string ((size_t) (40 - filled), ' ').c_str(), percent);
            std::fflush (stderr);
        }
    }
    if (showProgress)
        std::fprintf (stderr, "\n");
    // The file reaches its name only after every sample has been written.
    writer.commit();
    plugin->releaseResources();

    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    if (! o.quiet)
        std::cout << o.output.getFullPathName() << ": " << total << " samples, " << channels << " ch, " << rate << " Hz\n"
                  << "  in:  " << in.describe() << "\n"
                  << "  out: " << out.describe() << "\n"
                  << "  latency " << latency << " samples (" << (o.compensate ? "compensated" : "kept") << "), "
                  << juce::String ((double) total / rate / std::max (elapsed, 1e-9), 1) << "x real time\n";
}

void writeDemo (const juce::File& target)
{
    const auto riff = TorvaFuzzDemo::makeRiff (48000.0);
    // A mono 24-bit file at 48 kHz, through the same temporary-file path as rendering.
    AtomicWavWriter writer (target, 48000.0, 1, 24);
    writer.write (riff, 0, riff.getNumSamples());
    writer.commit();
    std::cout << target.getFullPathName() << "\n";
}
} // namespace

int main (int argc, char** argv)
{
    // JUCE is initialised for the whole run, before any plug-in is loaded.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    try
    {
        const auto options = parse (argc, argv);
        // Writing the demo takes precedence over --list, which takes precedence over rendering.
        if (options.demo != juce::File())
            writeDemo (options.demo);
        else if (options.list)
        {
            // Loaded at 48 kHz, which the latency line in listParameters states.
            const auto plugin = loadPlugin (options.plugin, 48000.0, 512);
            applySettings (*plugin, options.settings);
            plugin->prepareToPlay (48000.0, 512);
            // Run before listing, so an LV2 plug-in's latency is known when it is printed.
            reportLatency (*plugin);
            listParameters (*plugin, options.plugin);
        }
        else
            render (options);
        return 0;
    }
    catch (const Failure& failure)
    {
        if (failure.exitCode == 0)
        {
            std::cout << (failure.message.isEmpty() ? juce::String (usageText) : failure.message + "\n");
            return 0;
        }
        std::cerr << "torvafuzz-render: " << failure.message << "\n";
        return failure.exitCode;
    }
}
