// The built TorvaFuzz.lv2 as a careless or hostile lilv host drives it: saved states with
// lying lengths, non-finite parameter values, MIDI it never asked for and a notify port too
// small for what it has to say.
#include "Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
const std::string bundle = TORVAFUZZ_LV2_PATH;
const std::string pluginUri = TORVAFUZZ_LV2_URI;
constexpr int block = 256;

void runBlocks (Lv2Host::Instance& plugin, int count = 1)
{
    std::vector<float> left (block, 0.1f), right (block, -0.1f);
    for (int i = 0; i < count; ++i)
        plugin.run ({ left.data(), right.data() }, { left.data(), right.data() }, block);
}

/** A preset in Turtle whose state string is text, as a session file or preset would hold it. */
std::string turtleState (const std::string& text)
{
    return "<urn:torvafuzz:hostile> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
           "  <http://lv2plug.in/ns/lv2core#appliesTo> <" + pluginUri + "> ;\n"
           "  <http://lv2plug.in/ns/ext/state#state> [ <" + pluginUri + ":StateString> \"" + text + "\" ] .\n";
}

/** The state lilv saves from the instance, as text to compare. */
std::string savedState (Lv2Host::World& world, Lv2Host::Instance& plugin)
{
    LilvState* state = plugin.saveState();
    char* text = lilv_state_to_string (world.world, &world.urids.mapFeature, &world.urids.unmapFeature, state,
                                       "urn:torvafuzz:saved", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

/** What is wrong with the notify port after a run with the given capacity (empty if nothing),
    and how many events of each type it holds. */
struct NotifyCheck
{
    std::string fault;
    int midiEvents = 0, patchSets = 0;
};

NotifyCheck checkNotify (Lv2Host::World& world, const Lv2Host::Instance& plugin, uint32_t capacity)
{
    NotifyCheck result;
    const auto& buffer = plugin.notifyBuffer();
    const auto* bytes = reinterpret_cast<const uint8_t*> (buffer.data());
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (bytes);
    if (seq->atom.type != world.urids.map (LV2_ATOM__Sequence))
        return result; // nothing written (only allowed below an empty sequence's size)
    if (sizeof (LV2_Atom) + (uint64_t) seq->atom.size > capacity)
        return { "the sequence is longer than the capacity" };
    const auto* end = bytes + sizeof (LV2_Atom) + seq->atom.size;
    for (const auto* p = bytes + sizeof (LV2_Atom_Sequence); p < end;)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*> (p);
        if ((size_t) (end - p) < sizeof (LV2_Atom_Event) || (size_t) (end - p) - sizeof (LV2_Atom_Event) < event->body.size)
            return { "an event runs past the end of the sequence" };
        result.midiEvents += event->body.type == world.urids.map (LV2_MIDI__MidiEvent);
        result.patchSets += event->body.type == world.urids.map (LV2_ATOM__Object)
                            && reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == world.urids.map (LV2_PATCH__Set);
        p += sizeof (LV2_Atom_Event) + lv2_atom_pad_size (event->body.size);
    }
    return result;
}
} // namespace

// A session or preset whose state string starts with a length that does not fit the text used
// to make the host allocate gigabytes, or abort on std::bad_alloc. It is refused whole: the
// pedal keeps its settings and runs on.
TEST (Lv2HostileInput, StateStringWithALyingLengthIsRefusedAndTheSettingsStay)
{
    Lv2Host::World world (bundle, pluginUri);
    Lv2Host::Instance plugin (world, 48000.0, block);
    ASSERT_TRUE (plugin.isValid());
    plugin.setParameter ("gain", 0.8f);
    runBlocks (plugin);
    const auto before = savedState (world, plugin);

    const std::string honestBase64 = "AAAA"; // any characters: the length is what is checked
    for (const std::string length : { "-1", "-2147483648", "4294967295", "2147483647", "18446744073709551615", "4", "",
                                      " 3", "+3", "3e9" })
    {
        SCOPED_TRACE ("length \"" + length + "\"");
        ASSERT_TRUE (plugin.restoreStateFromString (turtleState (length + "." + honestBase64)));
        runBlocks (plugin);
        EXPECT_EQ (savedState (world, plugin), before);
    }

    // Text that is not the encoder's: no dot, bytes beyond ASCII.
    for (const std::string text : { "1234", "3.\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9" })
    {
        ASSERT_TRUE (plugin.restoreStateFromString (turtleState (text)));
        EXPECT_EQ (savedState (world, plugin), before);
    }
}

// The state the pedal saves still restores after all that, through lilv's loading as a host
// would use it, into another instance.
TEST (Lv2HostileInput, HonestStateRestoresAfterRefusedOnes)
{
    Lv2Host::World world (bundle, pluginUri);
    Lv2Host::Instance source (world, 48000.0, block), target (world, 48000.0, block);
    source.setParameter ("treble", 0.25f);
    source.setParameter ("diodes", 1.0f);
    runBlocks (source);
    const auto saved = savedState (world, source);

    ASSERT_TRUE (target.restoreStateFromString (turtleState ("-1.AAAA")));
    ASSERT_TRUE (target.restoreStateFromString (saved));
    runBlocks (target);
    EXPECT_EQ (savedState (world, target), saved);
}

// NaN or infinity in a patch:Set leaves every parameter as it was, so the next saved state is
// the same as before (no "nan" in it), and a finite value afterwards still works.
TEST (Lv2HostileInput, NonFinitePatchValuesLeaveTheParametersAlone)
{
    Lv2Host::World world (bundle, pluginUri);
    Lv2Host::Instance plugin (world, 48000.0, block);
    plugin.setParameter ("level", 0.3f);
    runBlocks (plugin);
    const auto before = savedState (world, plugin);

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        for (const char* id : { "gain", "bass", "treble", "level", "diodes", "on" })
            plugin.setParameter (id, bad);
        runBlocks (plugin);
        EXPECT_EQ (savedState (world, plugin), before) << bad;
    }

    plugin.setParameter ("level", 0.6f);
    runBlocks (plugin);
    EXPECT_NE (savedState (world, plugin), before);
}

// The pedal takes no MIDI and makes none: whatever arrives on the control port is not echoed,
// however much of it there is, and the notify port stays a well-formed sequence.
TEST (Lv2HostileInput, MidiOnTheControlPortIsNotEchoed)
{
    Lv2Host::World world (bundle, pluginUri);
    Lv2Host::Instance plugin (world, 48000.0, block);

    for (int i = 0; i < 10000; ++i)
        plugin.sendEvent (LV2_MIDI__MidiEvent, { 0x90, (uint8_t) (i % 128), 100 }, i % block);
    runBlocks (plugin);
    auto check = checkNotify (world, plugin, 16384 * 16);
    EXPECT_EQ (check.fault, "");
    EXPECT_EQ (check.midiEvents, 0);

    std::vector<uint8_t> sysex (16384, 0x11);
    sysex.front() = 0xf0;
    sysex.back() = 0xf7;
    plugin.sendEvent (LV2_MIDI__MidiEvent, sysex);
    plugin.setNotifyCapacity (8192);
    runBlocks (plugin);
    check = checkNotify (world, plugin, 8192);
    EXPECT_EQ (check.fault, "");
    EXPECT_EQ (check.midiEvents, 0);
}

// The pedal reports the parameters a restore changed on the notify port. With less room than
// that needs, it writes as many whole events as fit, never part of one, and never an event
// into a port too small for an empty sequence.
TEST (Lv2HostileInput, NotifyPortHoldsOnlyWholeEventsWithinItsCapacity)
{
    Lv2Host::World world (bundle, pluginUri);
    Lv2Host::Instance source (world, 48000.0, block);
    for (const char* id : { "gain", "bass", "treble", "level", "diodes" })
        source.setParameter (id, 1.0f);
    source.setParameter ("on", 0.0f);
    runBlocks (source);
    const auto changed = savedState (world, source);

    for (const uint32_t capacity : { 0u, 8u, 16u, 24u, 87u, 88u, 200u, 100000u })
    {
        SCOPED_TRACE ("capacity " + std::to_string (capacity));
        Lv2Host::Instance plugin (world, 48000.0, block);
        plugin.setNotifyCapacity (capacity);
        ASSERT_TRUE (plugin.restoreStateFromString (changed));
        runBlocks (plugin);
        const auto check = checkNotify (world, plugin, capacity);
        EXPECT_EQ (check.fault, "");
        // 16 bytes of sequence header, then 72 bytes per patch:Set.
        const int fits = capacity < 16 ? 0 : (int) std::min<uint32_t> (6, (capacity - 16) / 72);
        EXPECT_EQ (check.patchSets, fits);
    }
}
