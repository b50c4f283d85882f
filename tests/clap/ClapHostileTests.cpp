// The built TorvaFuzz.clap as a careless or hostile host drives it: every case has a refusal or
// a defined behaviour.
#include "ClapTestSupport.h"

#include <cmath>
#include <limits>
#include <thread>

using namespace TorvaFuzzClapTest;

namespace
{
// Each block handed to process here has this many frames, and activated() promises blocks of 1 to
// this many, so no block is longer than the activation allows.
constexpr int block = 256;

// Creates an instance with the given host features and activates it at 48 kHz. Null stands for
// either failure, so callers need only one assertion.
std::unique_ptr<ClapHost::Instance> activated (ClapHost::HostFeatures features = {})
{
    auto plugin = create (features);
    if (plugin != nullptr && ! plugin->activate (48000.0, 1, block))
        return nullptr;
    return plugin;
}

/** Blocks of the take through the plug-in, with each block's events from eventsFor. */
juce::AudioBuffer<float> run (ClapHost::Instance& plugin, const juce::AudioBuffer<float>& input,
                              const std::function<void (int blockIndex, ClapHost::InputEvents&)>& eventsFor)
{
    // The output starts as a copy of the input because processing runs in place: the same channel
    // pointers go in as both input and output.
    juce::AudioBuffer<float> output (input);
    ClapHost::InputEvents events;
    // Each call processes exactly block frames from start. Callers therefore pass takes that are
    // whole multiples of block (8, 6 and 4 blocks here).
    for (int start = 0, index = 0; start < input.getNumSamples(); start += block, ++index)
    {
        // Cleared first, so a block carries only the events that eventsFor adds for its index, not
        // the ones left over from earlier blocks.
        events.clear();
        eventsFor (index, events);
        float* channels[] { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        plugin.process ({ channels[0], channels[1] }, { channels[0], channels[1] }, block, &events);
    }
    return output;
}

// The six pedal parameters and the host bypass, in CLAP ids. The first test sends every bad value
// to each of these seven.
const clap_id allIds[] { idOf ("gain"), idOf ("bass"), idOf ("treble"), idOf ("level"), idOf ("diodes"), idOf ("on"), bypassId };
} // namespace

TEST (ClapHostile, UnknownIdsAndValuesNoParameterCanHoldChangeNothing)
{
    const auto input = take (block * 8);
    // Two instances take the same input. Only plugin gets the hostile events, and its output must
    // still match untouched's exactly.
    auto plugin = activated();
    auto untouched = activated();
    ASSERT_TRUE (plugin != nullptr && untouched != nullptr);
    const auto before = plugin->saveState();

    // NaN, both infinities, values just outside 0 to 1, a huge value and a tiny negative one.
    // Every range is 0 to 1, so no parameter can hold any of these.
    const double bad[] { std::nan (""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         -0.01, 1.01, 1e300, -1e-300 };
    const auto output = run (*plugin, input, [&] (int, ClapHost::InputEvents& events) {
        for (const auto id : allIds)
            for (const double value : bad)
                events.addValue (17, id, value);
        // An id that no parameter has, then CLAP's invalid id.
        events.addValue (20, 12345u, 0.5);
        events.addValue (21, CLAP_INVALID_ID, 0.0);
        // A value event from another event space, one cut short, and a modulation (the
        // parameters are not modulatable).
        clap_event_param_value_t foreign {};
        // The header fields are size, time, space id, type and flags. Space 7 is not the core
        // space, so this must not be read as a core parameter value.
        foreign.header = { sizeof (foreign), 30, 7, CLAP_EVENT_PARAM_VALUE, 0 };
        foreign.param_id = idOf ("gain");
        foreign.value = 0.0;
        events.addRaw (&foreign, sizeof (foreign));
        auto cut = foreign;
        // The declared size covers only the header, so the param_id and value that follow lie
        // outside the event as it describes itself.
        cut.header = { sizeof (clap_event_header_t), 31, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        events.addRaw (&cut, sizeof (cut));
        clap_event_param_mod_t mod {};
        mod.header = { sizeof (mod), 32, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0 };
        mod.param_id = idOf ("gain");
        mod.amount = 0.5;
        events.addRaw (&mod, sizeof (mod));
    });

    // Compared against 0.0f, the outputs must be identical to the last bit, not merely close.
    EXPECT_EQ (maxDifference (output, run (*untouched, input, [] (int, ClapHost::InputEvents&) {})), 0.0f);
    // The saved state is also unchanged, so no bad value reached a parameter without showing in
    // the audio.
    EXPECT_EQ (plugin->saveState(), before);
    for (const auto id : allIds)
        for (const double value : bad)
        {
            char display[64] {};
            // A text is produced exactly when the value is finite. An out-of-range finite value
            // such as 1.01 still gets one, while NaN and the infinities are refused.
            EXPECT_EQ (plugin->params()->value_to_text (plugin->plugin, id, value, display, sizeof (display)), std::isfinite (value))
                << id << " " << value;
        }
    double value = 0.0;
    EXPECT_FALSE (plugin->params()->get_value (plugin->plugin, 12345u, &value));
    EXPECT_FALSE (plugin->params()->text_to_value (plugin->plugin, idOf ("gain"), nullptr, &value));
    // Each byte string is one the test names as not UTF-8, and parsing must refuse every one of
    // them.
    for (const char* notUtf8 : { "0\xe2\x82", "\x80", "\xff\xfe", "\xf4\x90\x80\x80" })
        EXPECT_FALSE (plugin->params()->text_to_value (plugin->plugin, idOf ("gain"), notUtf8, &value));
    // A 5000-digit string is refused rather than parsed into a number.
    EXPECT_FALSE (plugin->params()->text_to_value (plugin->plugin, idOf ("gain"), std::string (5000, '1').c_str(), &value));
}

TEST (ClapHostile, EventsOutOfOrderOrPastTheBlockTakeEffectAtOnceOrAtItsEnd)
{
    // Out of order: the later-listed event at 100 takes effect where the earlier one, at 300,
    // did. Past the block: at its end, so from the next block on.
    const auto input = take (block * 6);
    auto hostile = activated();
    auto orderly = activated();
    ASSERT_TRUE (hostile != nullptr && orderly != nullptr);
    const auto fromHostile = run (*hostile, input, [] (int index, ClapHost::InputEvents& events) {
        if (index == 1)
        {
            events.addValue (200, idOf ("gain"), 0.9);
            // It is listed after the gain event at 200 but stamped 100, so it is applied at 200,
            // where orderly puts it.
            events.addValue (100, idOf ("on"), 0.0);
            // Both times lie past the block's 256 frames (100000 and the largest uint32_t). They
            // take effect at the block's end, which is sample 0 of block 2 in orderly.
            events.addValue (100000, idOf ("diodes"), 1.0);
            events.addValue (UINT32_MAX, idOf ("level"), 0.2);
        }
    });
    const auto fromOrderly = run (*orderly, input, [] (int index, ClapHost::InputEvents& events) {
        if (index == 1)
        {
            events.addValue (200, idOf ("gain"), 0.9);
            events.addValue (200, idOf ("on"), 0.0);
        }
        if (index == 2)
        {
            events.addValue (0, idOf ("diodes"), 1.0);
            events.addValue (0, idOf ("level"), 0.2);
        }
    });
    // Exact equality shows that the reordering and the clamping to the block end give the same
    // output as the orderly timing.
    EXPECT_EQ (maxDifference (fromHostile, fromOrderly), 0.0f);
}

TEST (ClapHostile, ActivationNoHostCouldMeanIsRefusedAndProcessingWithoutBuffersFails)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    const double nan = std::nan (""), inf = std::numeric_limits<double>::infinity();
    struct Setup
    {
        double rate;
        uint32_t minFrames, maxFrames;
    };
    // In order, the refused setups are: zero, negative, NaN and infinite rates; a rate just above
    // 16 MHz; no frames; more than 2^20 frames; UINT32_MAX frames; and a minimum above the
    // maximum.
    for (const auto& s : { Setup { 0.0, 1, 512 }, Setup { -48000.0, 1, 512 }, Setup { nan, 1, 512 }, Setup { inf, 1, 512 },
                           Setup { 16.0e6 + 1.0, 1, 512 }, Setup { 48000.0, 1, 0 }, Setup { 48000.0, 1, (1u << 20) + 1 },
                           Setup { 48000.0, 1, UINT32_MAX }, Setup { 48000.0, 600, 512 } })
        EXPECT_FALSE (plugin->activate (s.rate, s.minFrames, s.maxFrames)) << s.rate << " " << s.maxFrames;

    std::vector<float> left (block, 0.25f), right (block, -0.25f);
    // None of the refused activations may leave the instance active, so processing still fails.
    EXPECT_EQ (plugin->process ({ left.data(), right.data() }, { left.data(), right.data() }, block), CLAP_PROCESS_ERROR)
        << "processing before activation";

    // The extremes that remain are odd but defined: 1 Hz and 16 MHz, and blocks longer than the
    // host promised.
    for (const double rate : { 1.0, 16.0e6 })
    {
        // 1 Hz and 16 MHz are accepted at the edges of the range. The 1000-frame blocks below are
        // longer than the 64 that activation announced.
        ASSERT_TRUE (plugin->activate (rate, 1, 64)) << rate;
        std::vector<float> l (1000, 0.5f), r (1000, -0.5f);
        EXPECT_EQ (plugin->process ({ l.data(), r.data() }, { l.data(), r.data() }, 1000), CLAP_PROCESS_CONTINUE);
        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << rate << " sample " << i;
        // Deactivated so that the next rate can be activated on the same instance.
        plugin->deactivate();
    }

    ASSERT_TRUE (plugin->activate (48000.0, 1, block));
    // Each of these output layouts lacks a writable stereo pair and is refused.
    EXPECT_EQ (plugin->process ({ left.data(), right.data() }, {}, block), CLAP_PROCESS_ERROR) << "no output";
    EXPECT_EQ (plugin->process ({ left.data(), right.data() }, { left.data() }, block), CLAP_PROCESS_ERROR) << "one output channel";
    EXPECT_EQ (plugin->process ({ left.data(), right.data() }, { left.data(), nullptr }, block), CLAP_PROCESS_ERROR)
        << "a missing output channel";
    // A zero-frame block is a valid call that does nothing.
    EXPECT_EQ (plugin->process ({ left.data(), right.data() }, { left.data(), right.data() }, 0), CLAP_PROCESS_CONTINUE);
    // No input at all is silence in.
    std::fill (left.begin(), left.end(), 1.0f);
    std::fill (right.begin(), right.end(), 1.0f);
    // With no input buffers the plug-in treats the input as silence. Only the last block's left
    // channel is checked, and its largest sample must be exactly 0.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ (plugin->process ({}, { left.data(), right.data() }, block), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (*std::max_element (left.begin(), left.end()), 0.0f);
}

TEST (ClapHostile, StateStreamsThatAreShortLongOrGarbageAreRefused)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    ClapHost::InputEvents events;
    events.addValue (0, idOf ("gain"), 0.8);
    plugin->flush (&events, nullptr);
    const auto good = plugin->saveState();
    ASSERT_TRUE (good.has_value());
    // This is the leading blob: its little-endian length field at offset 4 plus 9 bytes. For
    // example, a field reading 100 gives a 109-byte blob.
    const std::vector<uint8_t> blobOnly (good->begin(), good->begin() + (std::ptrdiff_t) blobSize (*good));

    auto target = create();
    ASSERT_NE (target, nullptr);
    events.clear();
    // The target starts from a different setting (treble 0.1), so any partly applied refused load
    // would change what it saves.
    events.addValue (0, idOf ("treble"), 0.1);
    target->flush (&events, nullptr);
    const auto before = target->saveState();

    std::vector<std::pair<const char*, std::vector<uint8_t>>> refused {
        { "empty", {} },
        { "short by a byte", { good->begin(), good->end() - 1 } },
        { "the blob short by a byte", { blobOnly.begin(), blobOnly.end() - 1 } },
        { "a byte too long", *good },
        { "the blob and a byte", blobOnly },
        { "garbage", std::vector<uint8_t> (64, 0x5a) },
        { "longer than any state", std::vector<uint8_t> (200000, 0x20) },
    };
    // Entries 3 and 4 are copies of good and of the blob; the appended zero makes each one byte
    // too long.
    refused[3].second.push_back (0);
    refused[4].second.push_back (0);
    auto marker = *good;
    // Flipping the lowest bit of the last byte breaks the section after the blob, which the label
    // calls the bypass section.
    marker.back() ^= 1;
    refused.emplace_back ("a broken bypass section", marker);
    auto text = *good;
    text[20] = 0;
    refused.emplace_back ("a zero byte inside the text", text);
    auto length = *good;
    // This changes the low byte of the little-endian length at offset 4, so the blob claims one
    // byte more than it has.
    length[4] += 1;
    refused.emplace_back ("a length field one too long", length);
    for (const auto& [name, bytes] : refused)
    {
        // The bytes are fed five at a time per read. After each refusal the saved state must equal
        // before, so nothing was half-loaded.
        EXPECT_FALSE (target->loadState (bytes, 5)) << name;
        EXPECT_EQ (target->saveState(), before) << name;
    }
    // A refused load never asks the host to rescan.
    EXPECT_EQ (target->rescans, 0);

    // Streams that fail or lie.
    struct Lying
    {
        int64_t answer;
    };
    // -1 reports a stream error, while 2^40 claims far more bytes than were asked for. Both read
    // and write must fail on either.
    for (const int64_t answer : { (int64_t) -1, (int64_t) 1 << 40 })
    {
        Lying lying { answer };
        // The read ignores its buffer and size and reports only the stored answer.
        clap_istream_t stream { &lying, [] (const clap_istream_t* s, void*, uint64_t) { return static_cast<Lying*> (s->ctx)->answer; } };
        EXPECT_FALSE (target->state()->load (target->plugin, &stream)) << answer;
        clap_ostream_t out { &lying, [] (const clap_ostream_t* s, const void*, uint64_t) { return static_cast<Lying*> (s->ctx)->answer; } };
        EXPECT_FALSE (target->state()->save (target->plugin, &out)) << answer;
    }
    EXPECT_FALSE (target->state()->load (target->plugin, nullptr));
    EXPECT_EQ (target->saveState(), before);

    // What is left is the real thing: the VST3's bytes and the LV2's blob alone.
    EXPECT_TRUE (target->loadState (blobOnly, 2));
    EXPECT_TRUE (target->loadState (*good, 7));
    EXPECT_EQ (target->saveState(), good);
}

TEST (ClapHostile, AHostWithoutExtensionsGetsAWorkingPedalWithoutAnEditor)
{
    ClapHost::HostFeatures none;
    // The host offers none of these extensions.
    none.params = none.latency = none.state = none.threadCheck = none.timers = none.gui = false;
    auto plugin = activated (none);
    ASSERT_NE (plugin, nullptr);
    // Without the host's gui extension the plug-in still exposes gui(), but it refuses every
    // window API and refuses to create an editor.
    EXPECT_FALSE (plugin->gui()->is_api_supported (plugin->plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (plugin->gui()->create (plugin->plugin, CLAP_WINDOW_API_X11, false));
    const auto input = take (block * 4);
    const auto output = run (*plugin, input, [] (int index, ClapHost::InputEvents& events) {
        if (index == 1)
            events.addValue (0, idOf ("gain"), 1.0);
    });
    // Gain at 1.0 from block 1 on must change the take by more than 0.01, so audio processing
    // works without the host extensions.
    EXPECT_GT (maxDifference (output, input), 0.01f);
    EXPECT_TRUE (plugin->saveState().has_value());

    // Floating windows and other window systems are refused by any host.
    auto full = create();
    ASSERT_NE (full, nullptr);
    EXPECT_TRUE (full->gui()->is_api_supported (full->plugin, CLAP_WINDOW_API_X11, false));
    // Only embedded X11 is supported: floating windows, Wayland and a null API are refused.
    EXPECT_FALSE (full->gui()->is_api_supported (full->plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (full->gui()->is_api_supported (full->plugin, CLAP_WINDOW_API_WAYLAND, false));
    EXPECT_FALSE (full->gui()->is_api_supported (full->plugin, nullptr, false));
}

TEST (ClapHostile, MainThreadCallsFromAnotherThreadAreRefused)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    const auto state = plugin->saveState();
    ASSERT_TRUE (state.has_value());
    // The flags start as true, so each expectation fails unless the call actually ran and returned
    // false.
    bool saved = true, loaded = true, activated = true;
    std::thread other ([&] {
        saved = plugin->saveState().has_value();
        loaded = plugin->loadState (*state);
        // This calls the plug-in's own activate entry directly from the second thread.
        activated = plugin->plugin->activate (plugin->plugin, 48000.0, 1, 512);
    });
    // Joined before the flags are read, so the three results are final.
    other.join();
    EXPECT_FALSE (saved);
    EXPECT_FALSE (loaded);
    EXPECT_FALSE (activated);
    // The refusals themselves made no host calls that the host records as coming from off the main
    // thread.
    EXPECT_TRUE (plugin->offMainThreadCalls.empty());
}
