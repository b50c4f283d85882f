// Fuzz target: the built CLAP plug-in as a hostile host drives it, through the project's own CLAP
// host (tools/clap) and, for process and the streams, through the bare CLAP structures.
//
// Input layout: a host byte (bits 0-5 leave out the params, latency, state, thread-check, timer
// and gui extensions; bit 6 no input buffer; bit 7 input and output in separate buffers), a rate
// byte (an index into `rates`) and a block byte (an index into `blockLengths`) for activation,
// then operations until the input runs out: process a block with events built from the input,
// flush events, save and load the state (streams of any chunk size), load bytes from the input
// as a state, deactivate and activate again, run the host's main thread, ask for texts, reset.
// Checks: no crash or sanitizer report; finite output for finite input; a state that loads saves
// again as the same bytes, and saving, loading and saving gives the same bytes; no NaN or
// infinity in a saved state; values read back are finite and within their ranges.
#include "ClapHost.h"
#include "FuzzInput.h"
#include "FuzzTarget.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "torvafuzz CLAP fuzz check failed: %s\n", what);
    std::abort();
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
const double rates[] { 48000.0, 44100.0, 8000.0, 384000.0, 1.0, 0.0, -48000.0, nan, inf, 16.0e6, 16.0e6 + 1.0, 1e-300 };
const uint32_t blockLengths[] { 256, 1, 64, 512, 4096, 0, (1u << 20), (1u << 20) + 1, UINT32_MAX };
const double values[] { 0.0, 1.0, 0.5, 0.33, 0.999, -0.0, -0.01, 1.01, nan, inf, -inf, 1e300, 5e-324, 0.7 };
const clap_id ids[] { 3165055u, 3016415u, 1281885780u, 102865796u, 815807304u, 3551u, 0x62797073u, 0u, CLAP_INVALID_ID, 12345u };
constexpr uint32_t maxFrames = 8192;

std::unique_ptr<ClapHost::Module> module;
// An instance that lives for the whole run, as a host keeps one loaded: JUCE inside the plug-in
// then starts once, not once per input.
std::unique_ptr<ClapHost::Instance> resident;

ClapHost::HostFeatures featuresFrom (uint8_t bits)
{
    ClapHost::HostFeatures f;
    f.params = (bits & 1) == 0;
    f.latency = (bits & 2) == 0;
    f.state = (bits & 4) == 0;
    f.threadCheck = (bits & 8) == 0;
    f.timers = (bits & 16) == 0;
    f.gui = (bits & 32) == 0;
    return f;
}

/** One event built from the input: mostly parameter values, sometimes other events or bytes
    whose header lies about their size. */
void addEvent (FuzzInput& in, ClapHost::InputEvents& events)
{
    const uint8_t kind = in.byte();
    const uint32_t time = kind & 0x80 ? in.word (4) : in.word (1) * 4;
    const clap_id id = kind & 0x40 ? in.word (4) : ids[in.byte() % std::size (ids)];
    double value = values[in.byte() % std::size (values)];
    if (kind & 0x20)
    {
        const uint32_t bits = in.word (4);
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        value = f;
    }
    switch (kind & 3)
    {
        case 0:
        case 1:
            events.addValue (time, id, value);
            break;
        case 2:
        {
            clap_event_param_value_t event {};
            event.header = { (uint32_t) in.byte(), time, (uint16_t) (in.byte() & 1), (uint16_t) (in.byte() % 16), 0 };
            event.param_id = id;
            event.value = value;
            events.addRaw (&event, sizeof (event));
            break;
        }
        default:
        {
            clap_event_param_gesture_t event {};
            event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID,
                             (uint16_t) (in.byte() & 1 ? CLAP_EVENT_PARAM_GESTURE_BEGIN : CLAP_EVENT_PARAM_GESTURE_END), 0 };
            event.param_id = id;
            events.addRaw (&event, sizeof (event));
        }
    }
}

void checkSavedState (const std::vector<uint8_t>& bytes)
{
    // Every parameter's value is a finite number (children naming no parameter are kept as they
    // came, whatever they hold).
    const std::string text (bytes.begin(), bytes.end());
    for (const char* id : { "gain", "bass", "treble", "level", "diodes", "on" })
    {
        const std::string key = std::string ("<PARAM id=\"") + id + "\" value=\"";
        const auto at = text.find (key);
        if (at == std::string::npos)
            fail ("a saved state lacks a parameter");
        const double value = std::strtod (text.c_str() + at + key.size(), nullptr);
        if (! std::isfinite (value) || value < 0.0 || value > 1.0)
            fail ("a saved state holds a value no parameter can have");
    }
}

/** Save, load, save again: the same bytes; returns the state. */
std::vector<uint8_t> roundTrip (ClapHost::Instance& plugin, size_t chunk)
{
    const auto first = plugin.saveState (chunk);
    if (! first)
        return {};
    checkSavedState (*first);
    if (! plugin.loadState (*first, chunk))
        fail ("a saved state does not load");
    const auto second = plugin.saveState();
    if (! second || *second != *first)
        fail ("saving, loading and saving again changed the state");
    return *first;
}

struct Session
{
    explicit Session (FuzzInput& i) : in (i) {}

    void run()
    {
        const uint8_t hostBits = in.byte();
        plugin = std::make_unique<ClapHost::Instance> (*module, "it.brambatifx.torvafuzz", featuresFrom (hostBits));
        if (! plugin->isValid())
            fail ("the plug-in did not initialise");
        noInput = (hostBits & 64) != 0;
        separate = (hostBits & 128) != 0;
        activate();

        for (int operations = 0; ! in.done() && operations < 64; ++operations)
        {
            switch (in.byte() % 8)
            {
                case 0: process(); break;
                case 1: flush(); break;
                case 2: roundTrip (*plugin, 1 + in.byte()); break;
                case 3: loadBytes(); break;
                case 4: plugin->deactivate(); activate(); break;
                case 5: plugin->runMainThread(); break;
                case 6: texts(); break;
                default:
                    if (plugin->isActive())
                        plugin->plugin->reset (plugin->plugin);
            }
        }
        for (const auto& info : plugin->parameterInfo())
        {
            const auto v = plugin->value (info.id);
            if (! v || ! std::isfinite (*v) || *v < info.min_value || *v > info.max_value)
                fail ("a parameter reads back outside its range");
        }
        if (plugin->params() != nullptr)
            roundTrip (*plugin, 4096);
    }

    void activate()
    {
        const double rate = rates[in.byte() % std::size (rates)];
        block = blockLengths[in.byte() % std::size (blockLengths)];
        const bool accepted = plugin->activate (rate, 1, block);
        const bool sensible = rate > 0.0 && rate <= 16.0e6 && block >= 1 && block <= (1u << 20);
        if (accepted != sensible)
            fail ("activation accepted a setup no host could mean, or refused a sensible one");
        block = std::min (block, maxFrames);
    }

    void process()
    {
        const uint8_t shape = in.byte();
        uint32_t frames = shape & 0x80 ? in.word (2) % (maxFrames + 1) : block;
        ClapHost::InputEvents events;
        const int count = in.byte() % 24;
        for (int i = 0; i < count; ++i)
            addEvent (in, events);

        std::vector<float> left (frames + 1), right (frames + 1), inLeft (frames + 1), inRight (frames + 1);
        bool finite = true;
        for (uint32_t i = 0; i < frames; ++i)
        {
            const uint8_t b = in.done() ? (uint8_t) i : in.byte();
            float x = ((float) b - 128.0f) / 128.0f;
            if (b == 0xff && (shape & 1))
            {
                x = std::numeric_limits<float>::quiet_NaN();
                finite = false;
            }
            inLeft[i] = left[i] = x;
            inRight[i] = right[i] = -x;
        }
        const std::vector<const float*> inputs = noInput ? std::vector<const float*> {}
                                                 : separate ? std::vector<const float*> { inLeft.data(), inRight.data() }
                                                            : std::vector<const float*> { left.data(), right.data() };
        std::vector<float*> outputs { left.data(), right.data() };
        if (shape & 2)
            outputs.pop_back(); // a host that gives one output channel
        ClapHost::OutputEvents outEvents;
        outEvents.capacity = shape & 4 ? 0 : SIZE_MAX;
        const auto status = plugin->process (inputs, outputs, frames, &events, &outEvents);
        if (status == CLAP_PROCESS_CONTINUE && finite)
            for (uint32_t i = 0; i < frames; ++i)
                if (! std::isfinite (left[i]) || ! std::isfinite (right[i]))
                    fail ("non-finite output for finite input");
        if (left[frames] != 0.0f || right[frames] != 0.0f)
            fail ("written past the block");
    }

    void flush()
    {
        ClapHost::InputEvents events;
        const int count = in.byte() % 24;
        for (int i = 0; i < count; ++i)
            addEvent (in, events);
        ClapHost::OutputEvents outEvents;
        plugin->flush (&events, &outEvents);
    }

    void loadBytes()
    {
        const size_t chunk = 1 + in.byte();
        const auto bytes = in.bytes (in.word (2));
        if (! plugin->loadState (bytes, chunk))
            return;
        // Accepted: it was a state as some form saves it, and it saves back as one.
        roundTrip (*plugin, chunk);
    }

    void texts()
    {
        const auto* params = plugin->params();
        if (params == nullptr)
            return;
        const clap_id id = ids[in.byte() % std::size (ids)];
        char display[64];
        const uint32_t size = in.byte() % 65;
        params->value_to_text (plugin->plugin, id, values[in.byte() % std::size (values)], size > 0 ? display : nullptr, size);
        auto text = in.bytes (in.byte() % 32);
        text.push_back (0);
        double value = 0.0;
        if (params->text_to_value (plugin->plugin, id, reinterpret_cast<const char*> (text.data()), &value) && ! std::isfinite (value))
            fail ("a text gave a non-finite value");
    }

    FuzzInput& in;
    std::unique_ptr<ClapHost::Instance> plugin;
    uint32_t block = 256;
    bool noInput = false, separate = false;
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (! std::filesystem::exists (TORVAFUZZ_CLAP_PATH))
    {
        std::printf ("no %s in this build: skipped\n", TORVAFUZZ_CLAP_PATH);
        std::exit (77);
    }
    module = std::make_unique<ClapHost::Module> (TORVAFUZZ_CLAP_PATH);
    if (! module->isLoaded())
    {
        std::fprintf (stderr, "cannot load %s: %s\n", TORVAFUZZ_CLAP_PATH, module->error().c_str());
        std::exit (1);
    }
    resident = std::make_unique<ClapHost::Instance> (*module, "it.brambatifx.torvafuzz");
    // Gone before the plug-in's own static objects are (they were made after this program's).
    std::atexit ([] {
        resident.reset();
        module.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzInput input (data, size);
    Session session (input);
    session.run();
    return 0;
}
