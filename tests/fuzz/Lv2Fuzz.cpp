// Fuzz target: the built LV2 plug-in as a hostile host drives it, through its descriptor and
// through lilv's state loading, with no JUCE on this side.
//
// Input layout: an instantiation byte (bit 0 no URID map, 1 no bounded-block-length feature,
// 2 no options, 3 no maximum block length, 4 that option as a Long, 5 as a Float, 6 optional
// control ports unconnected, 7 audio inputs unconnected), a rate byte (an index into `rates`),
// two block-length bytes (0xff then an index into `blockLengths`, else a 16-bit length), then
// operations until the input runs out: run a block with a control sequence built from the
// input, restore a state through the state interface, save and restore again, restore a
// Turtle state through lilv, deactivate and activate, connect or disconnect ports.
// Checks: no crash or sanitizer report; the notify port always a well-formed sequence within
// the capacity given, with no MIDI and only finite parameter values; nothing written past
// that capacity; finite audio for finite input; no NaN or infinity in a saved state; saving,
// restoring and saving again gives the same text.
#include "FuzzInput.h"
#include "FuzzTarget.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The bundle directory with a trailing slash; it becomes lilv's bundle URI and also the bundle
// path handed to every instantiate call.
const std::string bundlePath = TORVAFUZZ_LV2_PATH "/";
const std::string pluginUri = TORVAFUZZ_LV2_URI;

// Every check in the target ends here: the message goes to stderr and abort turns the failed check
// into a crash that the fuzzer records together with the input that caused it.
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "torvafuzz LV2 fuzz check failed: %s\n", what);
    std::abort();
}

// Hands out URIDs from 1 upward in order of first request. Zero is never returned, and asking
// twice for the same URI gives the same id. The feature's handle points at this object, so it must
// not move once the feature is handed out; it lives inside the single Loaded object.
class UridMap
{
public:
    UridMap()
    {
        feature.handle = this;
        // A captureless lambda converts to the plain function pointer the C interface expects, and
        // it recovers the map from the handle.
        feature.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); };
    }
    LV2_URID map (const std::string& uri)
    {
        // The size is read before emplace inserts, so a new URI gets size + 1. An existing one
        // keeps its id because emplace does not overwrite. Example: "a" gets 1, "b" gets 2, and
        // "a" again gets 1.
        const auto [it, added] = ids.emplace (uri, (LV2_URID) ids.size() + 1);
        return it->second;
    }
    LV2_URID_Map feature {};

private:
    std::map<std::string, LV2_URID> ids;
};

// Port indices looked up by symbol at start-up; UINT32_MAX marks a port the plug-in lacks, and
// connect then skips it.
struct Ports
{
    std::vector<uint32_t> audioIn, audioOut;
    uint32_t control = UINT32_MAX, notify = UINT32_MAX, latency = UINT32_MAX, freeWheeling = UINT32_MAX, enabled = UINT32_MAX;
};

// What stays loaded for the whole run: the library, lilv's world and the URIDs.
struct Loaded
{
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LilvWorld* world = nullptr;
    Ports ports;
    UridMap urids;
};
// Set once by LLVMFuzzerInitialize and never freed; Session dereferences it, so initialisation
// must come before the first input.
Loaded* loaded = nullptr;

// Sample rates the rate byte picks from modulo 14, from ordinary rates to zero, negative, NaN,
// infinity and extremes. Example: a byte of 20 gives index 6, which is -48000.
const double rates[] { 44100.0, 48000.0, 8000.0, 384000.0, 1.0, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), 1.0e9, 16.0 * 1024 * 1024 + 1, 1.0e-300, 22050.0, 96000.0 };
// Block lengths used only when the high length byte is 0xff; the low byte modulo 9 picks one,
// including values that do not fit in an int32 or a float exactly.
const int64_t blockLengths[] { 0, -1, 1, 1 << 20, (1 << 20) + 1, std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int64_t>::max(), 4096, 8192 };

// Both atom buffers are 256 KiB and each audio channel holds 8192 frames; blockFrames never asks
// for more than that.
constexpr size_t atomBytes = 1 << 18, bufferFrames = 8192;
// Fill byte for the notify buffer beyond its capacity; any byte that differs after a run shows a
// write past the capacity.
constexpr uint8_t untouched = 0xa5;

/** JUCE's base64 with its length prefix, as the plug-in saves its state. */
std::string encodeState (const std::vector<uint8_t>& bytes, const std::string& length)
{
    // Sixty-four symbols, one per 6-bit group.
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    // The prefix is whatever length text the caller passes, so it can disagree with the bytes that
    // follow.
    std::string out = length + ".";
    const size_t bits = bytes.size() * 8;
    // Bits are taken least significant first across the bytes, six per character, and the last
    // character may carry fewer. Example: the one byte 0x41 with length "1" gives "1.AA" (bits 0
    // to 5 are 1, bits 6 and 7 are 1).
    for (size_t bit = 0; bit < bits; bit += 6)
    {
        int value = 0;
        for (int i = 0; i < 6 && bit + (size_t) i < bits; ++i)
            value |= ((bytes[(bit + (size_t) i) / 8] >> ((bit + (size_t) i) % 8)) & 1) << i;
        out += alphabet[value];
    }
    return out;
}

std::vector<uint8_t> decodeState (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return {};
    // The output size comes from the leading decimal number, because strtoull stops at the dot.
    // Text with no number gives an empty result, and bits beyond that size are dropped.
    std::vector<uint8_t> out ((size_t) std::strtoull (text.c_str(), nullptr, 10));
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size(); ++i, bit += 6)
    {
        const char* found = std::strchr (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+", text[i]);
        // strchr also matches the terminating null, hence the *found check; characters outside the
        // alphabet decode as 0 but still use up six bits.
        const int value = found != nullptr && *found != 0 ? (int) (found - ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+") : 0;
        for (int b = 0; b < 6 && (bit + (size_t) b) / 8 < out.size(); ++b)
            out[(bit + (size_t) b) / 8] |= (uint8_t) (((value >> b) & 1) << ((bit + (size_t) b) % 8));
    }
    return out;
}

/** The framework's binary wrapper around XML text: magic, length, text, a zero. */
std::vector<uint8_t> binaryXml (const std::vector<uint8_t>& xml)
{
    // The length is stored as four little-endian bytes and counts the trailing zero. Example: 3
    // bytes of XML give a length of 4 and 12 bytes in all.
    std::vector<uint8_t> out { 'V', 'C', '2', '!' };
    const auto n = (uint32_t) xml.size() + 1;
    for (int i = 0; i < 4; ++i)
        out.push_back ((uint8_t) (n >> (8 * i)));
    out.insert (out.end(), xml.begin(), xml.end());
    out.push_back (0);
    return out;
}

/** The state text an operation asks for: honest, with a lying length, or not encoded at all. */
std::string stateText (FuzzInput& in)
{
    // Length prefixes passed on unchanged: negative, out of range, empty or with a leading space.
    static const char* const lies[] { "-1", "-2147483648", "4294967295", "2147483647", "0", "", "99999999999999999999", " 1" };
    const auto form = in.byte() % 5;
    // Up to 4095 payload bytes, fewer if the input runs out.
    auto payload = in.bytes (in.word (2) % 4096);
    switch (form)
    {
        // Plus 9 is the exact wrapped size: 4 magic, 4 length and 1 zero. Example: a 10-byte
        // payload declares 19.
        case 0: return encodeState (binaryXml (payload), std::to_string (payload.size() + 9));
        case 1: return encodeState (binaryXml (payload), lies[in.byte() % std::size (lies)]);
        // Correct length but with no binary wrapper around the bytes.
        case 2: return encodeState (payload, std::to_string (payload.size()));
        // Overstates the length by 0 to 255 bytes.
        case 3: return encodeState (payload, std::to_string (payload.size() + in.byte()));
        default: return std::string (payload.begin(), payload.end());
    }
}

// One session per input. It reads the input strictly in order and owns every buffer and feature
// the plug-in instance points into, so these outlive the handle, which the destructor cleans up.
class Session
{
public:
    // Shares the global URID map so ids agree with those lilv and the long-lived instance were
    // given; the atom buffers are held as 32768 uint64_t words for 8-byte alignment.
    Session (FuzzInput& input) : in (input), urids (loaded->urids)
    {
        atomIn.assign (atomBytes / 8, 0);
        atomOut.assign (atomBytes / 8, 0);
        for (auto& channel : audioIn)
            channel.assign (bufferFrames, 0.0f);
        for (auto& channel : audioOut)
            channel.assign (bufferFrames, 0.0f);
        lv2_atom_forge_init (&forge, &urids.feature);
    }

    void play()
    {
        const auto flags = in.byte();
        const double rate = rates[in.byte() % std::size (rates)];
        const auto hi = in.byte(), lo = in.byte();
        // With hi 0x02 and lo 0x00 the length is 512; with hi 0xff and lo 3 it is blockLengths[3],
        // 1 << 20, so 16-bit lengths from 0xff00 up cannot be asked for.
        const int64_t maxBlock = hi == 0xff ? blockLengths[lo % std::size (blockLengths)] : (int64_t) (hi << 8 | lo);
        // A null handle or a missing state interface ends the input; the destructor still cleans
        // up a handle that exists.
        if (! instantiate (flags, rate, maxBlock))
            return;

        // Outputs always start connected, audio inputs unless bit 7 is set and the optional
        // control ports unless bit 6 is set.
        connectAudio ((flags & 0x80) == 0, true);
        connectOptional ((flags & 0x40) == 0);
        connectAtoms (true, true);
        loaded->descriptor->activate (handle);
        // The length promised in the options, kept so blockFrames can run blocks at, over or well
        // past it.
        prepared = maxBlock;

        // Each operation reads at least one byte, so the loop ends; reads past the end give zeros,
        // so the last operation still completes.
        while (! in.done())
        {
            switch (in.byte() % 6)
            {
                case 0: runBlock(); break;
                case 1: restoreThroughInterface(); break;
                case 2: saveRestoreSave(); break;
                case 3: restoreThroughLilv(); break;
                // Ports stay connected across the deactivate and activate pair.
                case 4:
                    loaded->descriptor->deactivate (handle);
                    loaded->descriptor->activate (handle);
                    break;
                default:
                {
                    // Bits 0 and 1 pick the atom ports, bit 2 the optional ports, bits 3 and 4
                    // audio inputs and outputs.
                    const auto which = in.byte();
                    connectAtoms (which & 1, which & 2);
                    connectOptional (which & 4);
                    connectAudio (which & 8, which & 16);
                }
            }
        }
        // Pairs the activate left open by the loop; cleanup follows in the destructor.
        loaded->descriptor->deactivate (handle);
    }

    ~Session()
    {
        if (handle != nullptr)
            loaded->descriptor->cleanup (handle);
    }

private:
    // Builds the options list and the feature list from the flag bits. Both live in Session
    // members, so the pointers handed to instantiate stay valid for the whole session.
    bool instantiate (uint8_t flags, double rate, int64_t maxBlock)
    {
        const auto intType = urids.map (LV2_ATOM__Int), longType = urids.map (LV2_ATOM__Long), floatType = urids.map (LV2_ATOM__Float);
        // The same length in three widths; the casts change values that do not fit, such as the
        // int64 maximum.
        blockInt = (int32_t) maxBlock;
        blockLong = maxBlock;
        blockFloat = (float) maxBlock;
        // Bit 3 leaves the option out; otherwise bit 4 makes it a Long, then bit 5 a Float, and
        // the default is an Int.
        if (! (flags & 8))
        {
            if (flags & 0x10)
                options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int64_t), longType, &blockLong });
            else if (flags & 0x20)
                options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (float), floatType, &blockFloat });
            else
                options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockInt });
        }
        // The key-0 entry ends the list; it is pushed last, and options.data() is read only after
        // it, so no later growth of the vector can move the storage.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        mapFeature = { LV2_URID__map, &urids.feature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        if (! (flags & 1))
            features.push_back (&mapFeature);
        if (! (flags & 2))
            features.push_back (&boundedFeature);
        if (! (flags & 4))
            features.push_back (&optionsFeature);
        // The null entry ends the feature array as instantiate expects.
        features.push_back (nullptr);
        handle = loaded->descriptor->instantiate (loaded->descriptor, rate, bundlePath.c_str(), features.data());
        // extension_data is asked even when instantiate returned null; both results must be
        // non-null for the session to go on.
        state = static_cast<const LV2_State_Interface*> (loaded->descriptor->extension_data (LV2_STATE__interface));
        return handle != nullptr && state != nullptr;
    }

    void connect (uint32_t port, void* data)
    {
        if (port != UINT32_MAX)
            loaded->descriptor->connect_port (handle, port, data);
    }
    // Only the first two channels are wired. The flags record which outputs were given so that
    // runBlock checks only those.
    void connectAudio (bool inputs, bool outputs)
    {
        inputsConnected = inputs;
        outputsConnected = outputs;
        for (size_t c = 0; c < loaded->ports.audioIn.size() && c < 2; ++c)
            connect (loaded->ports.audioIn[c], inputs ? audioIn[c].data() : nullptr);
        for (size_t c = 0; c < loaded->ports.audioOut.size() && c < 2; ++c)
            connect (loaded->ports.audioOut[c], outputs ? audioOut[c].data() : nullptr);
    }
    // The optional ports point at session floats; enabled starts at 1.
    void connectOptional (bool on)
    {
        connect (loaded->ports.latency, on ? &latency : nullptr);
        connect (loaded->ports.freeWheeling, on ? &freeWheeling : nullptr);
        connect (loaded->ports.enabled, on ? &enabled : nullptr);
    }
    // notifyConnected decides whether runBlock inspects the notify buffer after a run.
    void connectAtoms (bool control, bool notify)
    {
        connect (loaded->ports.control, control ? atomIn.data() : nullptr);
        connect (loaded->ports.notify, notify ? atomOut.data() : nullptr);
        notifyConnected = notify;
    }

    // Event times can lie before, at or after the block, be negative or be extreme; codes 6 and 7
    // take a time of 0 to 255 from the input.
    int64_t frameTime (uint32_t frames)
    {
        switch (in.byte() % 8)
        {
            case 0: return 0;
            case 1: return (int64_t) frames - 1;
            case 2: return frames;
            case 3: return -1;
            case 4: return std::numeric_limits<int64_t>::min();
            case 5: return std::numeric_limits<int64_t>::max();
            default: return in.byte();
        }
    }

    /** One atom chosen by the input, for a patch:Set's value or a nested container. */
    void writeValue (int depth)
    {
        const auto type = in.byte() % 11;
        const auto bits = in.word (4);
        // Reinterprets the four input bytes as a float, so every bit pattern can occur, NaN and
        // infinity included.
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        switch (type)
        {
            case 0: lv2_atom_forge_float (&forge, f); break;
            case 1: lv2_atom_forge_float (&forge, std::numeric_limits<float>::quiet_NaN()); break;
            case 2: lv2_atom_forge_double (&forge, (double) f); break;
            case 3: lv2_atom_forge_int (&forge, (int32_t) bits); break;
            // The 32 input bits go into the upper half of the long.
            case 4: lv2_atom_forge_long (&forge, (int64_t) bits << 32); break;
            case 5: lv2_atom_forge_bool (&forge, bits & 1); break;
            case 6: lv2_atom_forge_string (&forge, "0.5", 3); break;
            case 7: lv2_atom_forge_urid (&forge, bits % 64); break;
            // Declares 0 to 15 body bytes but writes at most 4, so the declared size and the
            // written bytes can disagree.
            case 8: // a float atom that lies about its size
                lv2_atom_forge_atom (&forge, bits % 16, urids.map (LV2_ATOM__Float));
                lv2_atom_forge_write (&forge, &bits, bits % 16 < 4 ? bits % 16 : 4);
                break;
            default:
            {
                LV2_Atom_Forge_Frame frame;
                if (type == 9)
                    lv2_atom_forge_tuple (&forge, &frame);
                else
                    lv2_atom_forge_object (&forge, &frame, 0, bits % 64);
                // Caps nesting at 200: at depth 200 the count is at most 0 and the container stays
                // empty. A container gets one child only when the count is positive.
                const int levels = std::min<int> (in.byte(), 200 - depth);
                if (levels > 0)
                {
                    // Object bodies need a key before each value; tuple bodies do not.
                    if (type != 9)
                        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
                    writeValue (depth + 1);
                }
                lv2_atom_forge_pop (&forge, &frame);
            }
        }
    }

    void writePatchSet()
    {
        // Property names appended to the plug-in URI, including ones no parameter uses and an
        // empty one.
        static const char* const ids[] { "gain", "bass", "treble", "level", "diodes", "on", "nothing", "" };
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        // Bit 0 adds a subject, bit 1 makes it the plug-in rather than another URI, bit 2 leaves
        // out the property, bit 3 makes the property an int instead of a URID, and bit 4 leaves
        // out the value.
        const auto shape = in.byte();
        if (shape & 1)
        {
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__subject));
            lv2_atom_forge_urid (&forge, urids.map (shape & 2 ? pluginUri : "urn:elsewhere"));
        }
        if (! (shape & 4))
        {
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            if (shape & 8)
                lv2_atom_forge_int (&forge, 3);
            else
                lv2_atom_forge_urid (&forge, urids.map (pluginUri + ":" + ids[in.byte() % std::size (ids)]));
        }
        if (! (shape & 16))
        {
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            writeValue (0);
        }
        lv2_atom_forge_pop (&forge, &object);
    }

    void writeEvents (uint32_t frames)
    {
        const auto midi = urids.map (LV2_MIDI__MidiEvent);
        const auto count = in.byte();
        // Each note takes 24 bytes: an 8-byte time, an 8-byte atom header and 3 bytes padded to 8.
        // 10000 notes need 240000 bytes plus the 16-byte sequence header, within the 258048-byte
        // forge buffer.
        if (count == 0xff) // ten thousand notes in one block
        {
            for (int i = 0; i < 10000; ++i)
            {
                const uint8_t note[] { 0x90, (uint8_t) (i % 128), 100 };
                // The max with 1 avoids a modulo by zero when the block has no frames.
                lv2_atom_forge_frame_time (&forge, (int64_t) ((uint32_t) i % std::max<uint32_t> (frames, 1)));
                lv2_atom_forge_atom (&forge, sizeof (note), midi);
                lv2_atom_forge_write (&forge, note, sizeof (note));
            }
            return;
        }
        if (count == 0xfe) // one 16 KB SysEx
        {
            std::vector<uint8_t> sysex (16384, 0x22);
            sysex.front() = 0xf0;
            sysex.back() = 0xf7;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_atom (&forge, (uint32_t) sysex.size(), midi);
            lv2_atom_forge_write (&forge, sysex.data(), (uint32_t) sysex.size());
            return;
        }
        // Up to 31 ordinary events; a count of 40 gives 8.
        for (int i = 0; i < count % 32; ++i)
        {
            lv2_atom_forge_frame_time (&forge, frameTime (frames));
            switch (in.byte() % 5)
            {
                case 0: writePatchSet(); break;
                case 1:
                {
                    // A MIDI body of 0 to 255 input bytes; an empty one leaves a zero-size MIDI
                    // atom.
                    const auto body = in.bytes (in.byte());
                    lv2_atom_forge_atom (&forge, (uint32_t) body.size(), midi);
                    if (! body.empty())
                        lv2_atom_forge_write (&forge, body.data(), (uint32_t) body.size());
                    break;
                }
                case 2: // a body whose declared size need not match what follows
                {
                    const auto type = in.byte() % 4;
                    // A declared size of 0 to 65535, independent of the body length read next.
                    const auto declared = in.word (2);
                    const auto body = in.bytes (in.byte());
                    const char* types[] { LV2_ATOM__Object, LV2_MIDI__MidiEvent, LV2_ATOM__Sequence, LV2_ATOM__Blank };
                    lv2_atom_forge_atom (&forge, declared, urids.map (types[type]));
                    if (! body.empty())
                        lv2_atom_forge_write (&forge, body.data(), (uint32_t) body.size());
                    break;
                }
                // A time position whose every key gets an arbitrary value, of any type and
                // possibly non-finite.
                case 3:
                {
                    LV2_Atom_Forge_Frame object;
                    lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_TIME__Position));
                    for (const char* key : { LV2_TIME__frame, LV2_TIME__speed, LV2_TIME__beatsPerMinute, LV2_TIME__beatUnit,
                                             LV2_TIME__beatsPerBar, LV2_TIME__bar, LV2_TIME__beat })
                    {
                        lv2_atom_forge_key (&forge, urids.map (key));
                        writeValue (0);
                    }
                    lv2_atom_forge_pop (&forge, &object);
                    break;
                }
                default: writeValue (0);
            }
        }
    }

    uint32_t blockFrames()
    {
        const auto code = in.byte();
        const auto max = (uint64_t) std::max<int64_t> (prepared, 0);
        // Codes 0 to 4 give 0, 1, the promised length, one more, or twice it; any other code gives
        // code times 7. A negative promise counts as 0. Example: promised 512 and code 4 give
        // 1024; code 100 gives 700.
        const uint64_t frames = code == 0 ? 0 : code == 1 ? 1 : code == 2 ? max : code == 3 ? max + 1 : code == 4 ? 2 * max : code * 7u;
        // Clamped to the buffer length, so code 255 gives 1785 but twice a length of 8192 gives
        // 8192.
        return (uint32_t) std::min<uint64_t> (frames, bufferFrames);
    }

    void runBlock()
    {
        const auto frames = blockFrames();

        // The control sequence, its declared size possibly running on into zeros or old bytes.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomBytes - 4096);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        writeEvents (frames);
        lv2_atom_forge_pop (&forge, &sequence);
        auto* control = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
        // Adds 8 times a byte to the declared size, capped so the header plus the size ends at the
        // buffer end. Example: a byte of 3 adds 24 bytes.
        control->atom.size = std::min<uint32_t> (control->atom.size + 8u * in.byte(), atomBytes - sizeof (LV2_Atom));

        // The notify port: the capacity the host offers, or what the last run left (a host that
        // forgets to reset it); the rest of the buffer must stay as it is.
        static const uint32_t capacities[] { 0, 8, 16, 24, 64, 72, 88, 100, 4096, (uint32_t) atomBytes - 8 };
        const auto capacityCode = in.byte();
        auto* notify = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
        // A code of 11 modulo 12 keeps the size the last run left, if that run wrote a sequence;
        // every other code takes capacities[code % 10]. Example: code 23 keeps it, and code 11
        // with no sequence left gives 8.
        if (capacityCode % 12 != 11 || notify->atom.type != urids.map (LV2_ATOM__Sequence))
            notify->atom.size = capacities[capacityCode % std::size (capacities)];
        notify->atom.type = urids.map (LV2_ATOM__Chunk); // what is a sequence after the run was written by it
        const auto capacity = notify->atom.size;
        // The 8-byte header is always kept, even with a capacity of 0; everything after the
        // capacity is filled with the marker.
        const size_t keep = std::max<size_t> (capacity, sizeof (LV2_Atom));
        if (keep < atomBytes)
            std::memset (reinterpret_cast<uint8_t*> (atomOut.data()) + keep, untouched, atomBytes - keep);

        // A deterministic sine in [-0.5, 0.5] whose phase moves with blocksRun, written whether or
        // not the inputs are connected.
        for (size_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i)
                audioIn[c][i] = 0.5f * std::sin (0.01f * (float) (i + 7 * c + (size_t) blocksRun));
        ++blocksRun;

        loaded->descriptor->run (handle, frames);

        // Disconnected ports had no buffer handed over this block, so only connected ones are
        // checked.
        if (notifyConnected)
            checkNotify (capacity);
        if (outputsConnected)
            for (size_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < frames; ++i)
                    if (! std::isfinite (audioOut[c][i]))
                        fail ("non-finite output for finite input");
    }

    // If the plug-in wrote a sequence, it must fit the capacity with at least its 8-byte body
    // header, and every event must fit inside it. A buffer still typed Chunk is not walked, and
    // then only the header counts as used.
    void checkNotify (uint32_t capacity)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*> (atomOut.data());
        const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*> (bytes);
        size_t used = sizeof (LV2_Atom);
        if (seq->atom.type == urids.map (LV2_ATOM__Sequence))
        {
            if (sizeof (LV2_Atom) + (uint64_t) seq->atom.size > capacity || seq->atom.size < sizeof (LV2_Atom_Sequence_Body))
                fail ("notify sequence longer than its capacity");
            used += seq->atom.size;
            const auto* end = bytes + used;
            for (const auto* p = bytes + sizeof (LV2_Atom_Sequence); p < end;)
            {
                const auto* event = reinterpret_cast<const LV2_Atom_Event*> (p);
                // The header length is checked before body.size is read, so a truncated event is
                // never read past the sequence.
                if ((size_t) (end - p) < sizeof (LV2_Atom_Event) || (size_t) (end - p) - sizeof (LV2_Atom_Event) < event->body.size)
                    fail ("notify event runs past its sequence");
                if (event->body.type == urids.map (LV2_MIDI__MidiEvent))
                    fail ("MIDI echoed on the notify port");
                if (event->body.type == urids.map (LV2_ATOM__Object))
                {
                    const LV2_Atom* value = nullptr;
                    lv2_atom_object_get (reinterpret_cast<const LV2_Atom_Object*> (&event->body), urids.map (LV2_PATCH__value), &value, 0);
                    if (value != nullptr && value->type == urids.map (LV2_ATOM__Float)
                        && ! std::isfinite (reinterpret_cast<const LV2_Atom_Float*> (value)->body))
                        fail ("non-finite parameter value reported");
                }
                // Events sit at 8-byte boundaries: a 3-byte body advances 16 + 8 = 24 bytes.
                p += sizeof (LV2_Atom_Event) + lv2_atom_pad_size (event->body.size);
            }
        }
        // Bytes between the used part and the capacity may change; only those past both must still
        // hold the marker. Example: capacity 4096 and sequence size 40 are checked from 4096.
        for (size_t i = std::max<size_t> (used, capacity); i < atomBytes; ++i)
            if (bytes[i] != untouched)
                fail ("notify port written past its capacity");
    }

    // Drops one trailing zero so text saved with or without a terminator compares equal.
    static void storeInto (std::string& text, const void* value, size_t size)
    {
        text.assign (static_cast<const char*> (value), size);
        if (! text.empty() && text.back() == 0)
            text.pop_back();
    }

    std::string save()
    {
        // The store callback is a plain function pointer with only a handle, so the session and
        // the text travel together through it.
        struct Saved
        {
            Session* self;
            std::string text;
        } saved { this, {} };
        // Any key other than the state string, or any type other than String, fails. A later store
        // replaces the text, and if nothing is stored the result is empty.
        state->save (handle, [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) -> LV2_State_Status {
            auto& s = *static_cast<Saved*> (h);
            if (key != s.self->urids.map (pluginUri + ":StateString") || type != s.self->urids.map (LV2_ATOM__String))
                fail ("unexpected property saved");
            storeInto (s.text, value, size);
            return LV2_STATE_SUCCESS;
        }, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return saved.text;
    }

    /** The retrieve side of a restore: one value for the state string or the program key. */
    struct Offered
    {
        Session* self;
        LV2_URID key, type;
        std::vector<char> value; // exactly the bytes offered, so reading past them is caught
    };

    void restore (Offered& offered)
    {
        // Only the offered key gets a value; every other key reads as absent.
        state->restore (handle, [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            auto& o = *static_cast<Offered*> (h);
            if (key != o.key)
                return nullptr;
            *size = o.value.size();
            *type = o.type;
            *flags = LV2_STATE_IS_POD;
            return o.value.data();
        }, &offered, 0, nullptr);
    }

    void restoreThroughInterface()
    {
        // Bit 0 picks the program key instead of the state string, bits 1 and 2 the type, bit 3
        // appends a zero, and bit 4 keeps half, which may cut off that zero. Example: 11 bytes
        // plus the zero become 6.
        const auto shape = in.byte();
        static const char* const types[] { LV2_ATOM__String, LV2_ATOM__Chunk, LV2_ATOM__Int, LV2_ATOM__Float };
        Offered offered { this, urids.map (pluginUri + (shape & 1 ? ":Program" : ":StateString")),
                          urids.map (types[(shape >> 1) % 4]), {} };
        const auto text = stateText (in);
        offered.value.assign (text.begin(), text.end());
        if (shape & 8)
            offered.value.push_back (0);
        if (shape & 16)
            offered.value.resize (offered.value.size() / 2);
        restore (offered);
    }

    void saveRestoreSave()
    {
        const auto first = save();
        // Decodes the saved text back to its bytes to search its XML for non-finite spellings.
        const auto xml = decodeState (first);
        const std::string decoded (xml.begin(), xml.end());
        // Looks for the quoted spellings of NaN and infinity that a non-finite number would leave
        // in the XML.
        for (const char* bad : { "\"nan\"", "\"-nan\"", "\"inf\"", "\"-inf\"" })
            if (decoded.find (bad) != std::string::npos)
                fail ("non-finite value in a saved state");

        // Offers the saved text back with a terminating zero.
        Offered offered { this, urids.map (pluginUri + ":StateString"), urids.map (LV2_ATOM__String), {} };
        offered.value.assign (first.begin(), first.end());
        offered.value.push_back (0);
        restore (offered);
        // Restoring must lose nothing: a second save has to match the first byte for byte.
        if (save() != first)
            fail ("save, restore and save again differ");
    }

    void restoreThroughLilv()
    {
        std::string literal;
        const auto depth = in.byte();
        if (depth >= 0xf0) // absurd nesting of blank nodes where the string should be
        {
            // Bytes from 0xf0 up give 64 to 1024 nested blank nodes: 0xf0 gives 64 and 0xff gives
            // 1024.
            for (int i = 0; i < (depth - 0xef) * 64; ++i)
                literal += "[ <urn:x:nest> ";
            literal += "\"1\"";
            for (int i = 0; i < (depth - 0xef) * 64; ++i)
                literal += " ]";
        }
        else
        {
            literal = "\"";
            for (const char ch : stateText (in))
            {
                const auto c = (unsigned char) ch;
                char escaped[16];
                std::snprintf (escaped, sizeof (escaped), c >= 0x20 && c < 0x7f && c != '"' && c != '\\' ? "%c" : "\\u%04X", c);
                literal += escaped;
            }
            // An odd byte types the literal as an xsd:int instead of a plain string.
            literal += depth & 1 ? "\"^^<http://www.w3.org/2001/XMLSchema#int>" : "\"";
        }
        const auto turtle = "<urn:torvafuzz:state> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                            "  <http://lv2plug.in/ns/lv2core#appliesTo> <" + pluginUri + "> ;\n"
                            "  <http://lv2plug.in/ns/ext/state#state> [ <" + pluginUri + ":StateString> " + literal + " ] .\n";
        // Parsed with the session's map so the URIDs lilv hands to the plug-in match; text that
        // does not parse returns null and ends the operation.
        LilvState* loadedState = lilv_state_new_from_string (loaded->world, &urids.feature, turtle.c_str());
        if (loadedState == nullptr)
            return;
        // Wraps the existing handle in a hand-built instance with no library, so lilv reaches the
        // plug-in's state interface through the descriptor.
        LilvInstance instance { loaded->descriptor, handle, nullptr };
        lilv_state_restore (loadedState, &instance, nullptr, nullptr, 0, nullptr);
        lilv_state_free (loadedState);
    }

    FuzzInput& in;
    UridMap& urids;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
    int32_t blockInt = 0;
    // prepared keeps the promised block length for blockFrames.
    int64_t blockLong = 0, prepared = 0;
    float blockFloat = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    // uint64_t elements keep the atom buffers 8-byte aligned.
    std::vector<uint64_t> atomIn, atomOut;
    std::array<std::vector<float>, 2> audioIn, audioOut;
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    bool notifyConnected = false, inputsConnected = false, outputsConnected = false;
    // Advances the input sine's phase once per block.
    int blocksRun = 0;
    LV2_Atom_Forge forge {};
};

// Returns UINT32_MAX when the plug-in has no port with that symbol; the temporary node is freed
// either way.
uint32_t portIndex (const LilvPlugin* plugin, LilvWorld* world, const char* symbol)
{
    LilvNode* node = lilv_new_string (world, symbol);
    const auto* port = lilv_plugin_get_port_by_symbol (plugin, node);
    lilv_node_free (node);
    return port == nullptr ? UINT32_MAX : lilv_port_get_index (plugin, port);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    loaded = new Loaded;
    loaded->world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri (loaded->world, nullptr, bundlePath.c_str());
    lilv_world_load_bundle (loaded->world, bundle);
    lilv_node_free (bundle);
    LilvNode* uri = lilv_new_uri (loaded->world, pluginUri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (loaded->world), uri);
    lilv_node_free (uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no LV2 plug-in %s in %s: build TorvaFuzz_LV2 first\n", pluginUri.c_str(), bundlePath.c_str());
        // Without the built plug-in the process exits with status 77 and runs no inputs.
        std::exit (77);
    }

    auto& ports = loaded->ports;
    // Audio ports are kept in channel order and absent ones are skipped, so each list has zero to
    // two entries.
    for (const char* symbol : { "audio_in_1", "audio_in_2" })
        if (const auto index = portIndex (plugin, loaded->world, symbol); index != UINT32_MAX)
            ports.audioIn.push_back (index);
    for (const char* symbol : { "audio_out_1", "audio_out_2" })
        if (const auto index = portIndex (plugin, loaded->world, symbol); index != UINT32_MAX)
            ports.audioOut.push_back (index);
    // The atom ports carry the symbols "in" and "out".
    ports.control = portIndex (plugin, loaded->world, "in");
    ports.notify = portIndex (plugin, loaded->world, "out");
    ports.latency = portIndex (plugin, loaded->world, "latency");
    ports.freeWheeling = portIndex (plugin, loaded->world, "freeWheeling");
    ports.enabled = portIndex (plugin, loaded->world, "enabled");

    // The library stays loaded for good: the framework inside it keeps threads and singletons.
    char* library = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (plugin)), nullptr);
    // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps them out of the global
    // namespace.
    loaded->library = dlopen (library, RTLD_NOW | RTLD_LOCAL);
    lilv_free (library);
    auto* entry = loaded->library != nullptr ? reinterpret_cast<LV2_Descriptor_Function> (dlsym (loaded->library, "lv2_descriptor")) : nullptr;
    // Index 0 takes the first plug-in the binary describes.
    loaded->descriptor = entry != nullptr ? entry (0) : nullptr;
    if (loaded->descriptor == nullptr)
    {
        std::fprintf (stderr, "cannot load the LV2 binary: %s\n", dlerror());
        std::exit (1);
    }

    // One instance lives through the whole run, so the framework inside starts up (and starts
    // its message thread) once rather than for every input.
    static int32_t keeperBlock = 512;
    // Static, so the option, feature and handle storage the instance points into lasts for the
    // whole process; static initialisation also runs it only once.
    static LV2_Options_Option keeperOptions[] {
        { LV2_OPTIONS_INSTANCE, 0, loaded->urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          loaded->urids.map (LV2_ATOM__Int), &keeperBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    static LV2_Feature map { LV2_URID__map, &loaded->urids.feature }, options { LV2_OPTIONS__options, keeperOptions },
        bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    static const LV2_Feature* keeperFeatures[] { &map, &options, &bounded, nullptr };
    static LV2_Handle keeper = loaded->descriptor->instantiate (loaded->descriptor, 48000.0, bundlePath.c_str(), keeperFeatures);
    // Cleans up the long-lived instance at exit; loaded is never freed, so it is still there then.
    std::atexit ([] {
        if (keeper != nullptr)
            loaded->descriptor->cleanup (keeper);
    });
    return 0;
}

// Each input gets a fresh Session that is destroyed on return; every failed check aborts instead
// of returning.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzInput input (data, size);
    Session session (input);
    session.play();
    return 0;
}
