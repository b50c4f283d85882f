// torvafuzz-lv2-host: renders a WAV file through an LV2 bundle with lilv, setting parameters
// with patch:Set messages, the way an LV2 host that is not JUCE drives the plug-in.
#include "Lv2Render.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Prints the command syntax to stderr and returns 2, which main passes back as its exit status for
// every malformed command line.
int usage()
{
    std::fprintf (stderr, "usage: torvafuzz-lv2-host BUNDLE.lv2 PLUGIN-URI INPUT.wav -o OUTPUT.wav [--set ID=VALUE]... [--block N]\n"
                          "Values are the parameter's own numbers: knobs 0 to 1, diodes 0 (Germanio) or 1 (Silicio), on 0 or 1.\n"
                          "The output is 32-bit float with the plug-in's latency trimmed.\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, float>> settings;
    std::string output;
    int block = 512;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option that takes a value but comes last is refused here, before argv[++i] would read
        // past argc.
        if ((arg == "-o" || arg == "--set" || arg == "--block") && i + 1 >= argc)
            return usage();
        if (arg == "-o")
            output = argv[++i];
        else if (arg == "--block")
            block = std::atoi (argv[++i]);
        else if (arg == "--set")
        {
            const std::string s = argv[++i];
            const auto eq = s.find ('=');
            char* end = nullptr;
            // strtof must consume everything after the '=', so "gain=0.5x" leaves end on 'x' and
            // is refused, as is "gain" with no '=' at all.
            const float value = eq == std::string::npos ? 0.0f : std::strtof (s.c_str() + eq + 1, &end);
            if (eq == std::string::npos || end == nullptr || *end != 0)
                return usage();
            settings.emplace_back (s.substr (0, eq), value);
        }
        else
            positional.push_back (arg);
    }
    // Exactly three positional arguments are needed, in the order bundle, plug-in URI, input; atoi
    // gives 0 for a non-number, so "--block x" fails the range check.
    if (positional.size() != 3 || output.empty() || block < 1 || block > 65536)
        return usage();

    const auto input = AudioFile::read (positional[2]);
    // A file that cannot be read comes back with no channels, which is the only failure check made
    // on the input.
    if (input.numChannels() == 0)
    {
        std::fprintf (stderr, "torvafuzz-lv2-host: cannot read %s\n", positional[2].c_str());
        return 1;
    }
    Lv2Host::World world (positional[0], positional[1]);
    if (world.plugin == nullptr)
    {
        std::fprintf (stderr, "torvafuzz-lv2-host: no plug-in <%s> in %s\n", positional[1].c_str(), positional[0].c_str());
        return 1;
    }
    // The instance runs at the input file's sample rate, with the same block length that render
    // uses afterwards.
    Lv2Host::Instance plugin (world, input.sampleRate, block);
    if (! plugin.isValid())
    {
        std::fprintf (stderr, "torvafuzz-lv2-host: the plug-in did not instantiate\n");
        return 1;
    }
    // Settings go out in command-line order, after instantiation and before any audio runs; a
    // repeated ID is simply sent again.
    for (const auto& [id, value] : settings)
        plugin.setParameter (id, value);

    const auto rendered = Lv2Host::render (plugin, input, block);
    if (! AudioFile::writeFloat (output, rendered))
    {
        std::fprintf (stderr, "torvafuzz-lv2-host: cannot write %s\n", output.c_str());
        return 1;
    }
    // The latency is read after the render; render has already trimmed that many samples from the
    // front of the output.
    std::printf ("%s: %d samples, latency %d\n", output.c_str(), rendered.numSamples(), plugin.latency());
    return 0;
}
