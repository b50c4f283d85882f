#include "AudioFileInput.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
/** Passes a stream through and remembers where it was last asked to seek. JUCE's readers do not
    say where a file's sample data starts, but reading the first frame seeks right there. */
class SeekRecordingStream final : public juce::InputStream
{
public:
    /** hiddenChunks: where the headers of chunks the readers need not see begin; their IDs read
        as an unknown one, so the readers step over them by their sizes. */
    SeekRecordingStream (std::unique_ptr<juce::InputStream> s, std::vector<juce::int64> hiddenChunks)
        : source (std::move (s)), hidden (std::move (hiddenChunks))
    {
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    int read (void* destination, int maxBytes) override
    {
        const auto start = source->getPosition();
        const int got = source->read (destination, maxBytes);
        for (const auto header : hidden)
            for (juce::int64 i = std::max (header, start); i < std::min (header + 4, start + got); ++i)
                static_cast<char*> (destination)[i - start] = "skip"[i - header];
        return got;
    }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override
    {
        lastSeek = position;
        return source->setPosition (position);
    }

    juce::int64 lastSeek = -1;

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> hidden;
};

/** The chunks of a RIFF (WAV) or AIFF file as far as they can be trusted: the sound part ends
    before the first chunk, other than the audio itself, that claims more bytes than the file
    (or its container) has left. JUCE's WAV reader sizes some chunks' buffers from their claims
    alone (4 GB for a 300-byte file), so it is only shown the part before such a chunk. An audio
    chunk that runs past the end is a recording cut short, which is measured later; nothing
    after it is looked at. */
struct Layout
{
    juce::int64 end = -1;        // the bytes JUCE is shown
    juce::int64 audioBody = -1;  // where the audio chunk's contents start, if there is one
    bool isChunked = false;      // a RIFF or AIFF file at all
    std::vector<juce::int64> hiddenChunks;  // metadata chunks, whose text JUCE need not read
    juce::String problem;        // a format JUCE's WAV reader cannot be shown, if any
};

/** JUCE's WAV reader builds a speaker layout for every channel the format names before anyone
    can refuse the count, with values outside its own enumeration for channels its mask leaves
    out: so only one or two channels, and a mask that names as many, are let through. */
juce::String checkWavFormat (const unsigned char* format, juce::int64 size)
{
    if (size < 16)
        return {};
    const int channels = juce::ByteOrder::littleEndianShort (format + 2);
    if (channels < 1 || channels > 2)
        return "has " + juce::String (channels) + " channels; only mono and stereo are supported";
    const auto tag = juce::ByteOrder::littleEndianShort (format);
    if (tag == 0xfffe && size >= 40)
        if (const auto mask = juce::ByteOrder::littleEndianInt (format + 20); mask != 0 && juce::countNumberOfBits (mask) != channels)
            return "names " + juce::String (juce::countNumberOfBits (mask)) + " speakers for its " + juce::String (channels) + " channels";
    return {};
}

// Enough for any real file's metadata; past it, chunks are shown as they are.
constexpr size_t maxHiddenChunks = 256;

Layout scanChunks (juce::InputStream& in, juce::int64 total)
{
    Layout layout;
    layout.end = total;
    unsigned char head[12] {};
    if (total < 12 || ! in.setPosition (0) || in.read (head, 12) != 12)
        return layout;
    const auto is = [] (const unsigned char* bytes, const char* tag) { return std::memcmp (bytes, tag, 4) == 0; };
    const bool riff = (is (head, "RIFF") || is (head, "RF64") || is (head, "BW64")) && is (head + 8, "WAVE");
    const bool aiff = is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC"));
    if (! riff && ! aiff)
        return layout;
    layout.isChunked = true;
    // The readers look no further than the container says it reaches.
    const juce::int64 container = riff ? juce::ByteOrder::littleEndianInt (head + 4) : juce::ByteOrder::bigEndianInt (head + 4);
    const auto limit = std::min<juce::int64> (total, 8 + container);
    // JUCE's reader takes a chunk wherever one starts before that end, even one whose header
    // runs past it, and reads what the file lacks as zeros: so does this scan.
    for (juce::int64 position = 12; position < limit;)
    {
        unsigned char chunk[8] {};
        if (! in.setPosition (position) || in.read (chunk, 8) != 8)
            break;
        const juce::int64 size = riff ? juce::ByteOrder::littleEndianInt (chunk + 4) : juce::ByteOrder::bigEndianInt (chunk + 4);
        if (riff && is (chunk, "fmt "))
        {
            unsigned char format[40] {};
            const auto wanted = (int) std::min<juce::int64> (size, 40);
            in.read (format, wanted);
            layout.problem = checkWavFormat (format, wanted);
            if (layout.problem.isNotEmpty())
                return layout;
        }
        // Only the format and the audio matter here. The rest is metadata (comments, markers,
        // broadcast and INFO texts) that JUCE would decode as UTF-8 whatever it holds.
        const bool needed = riff ? (is (chunk, "fmt ") || is (chunk, "data") || is (chunk, "ds64"))
                                 : (is (chunk, "COMM") || is (chunk, "SSND"));
        if (! needed && layout.hiddenChunks.size() < maxHiddenChunks)
            layout.hiddenChunks.push_back (position);
        if (is (chunk, riff ? "data" : "SSND"))
        {
            layout.audioBody = position + 8;
            if (position + 8 + size > total)
                return layout;
        }
        else if (position + 8 + size > limit)
        {
            layout.end = position;
            return layout;
        }
        position += 8 + size + (size & 1);
    }
    return layout;
}
} // namespace

AudioFileInput AudioFileInput::open (const juce::File& file)
{
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        stream.reset();
    return AudioFileInput (std::move (stream), file.getFileName());
}

AudioFileInput::AudioFileInput (std::unique_ptr<juce::InputStream> stream, const juce::String& name)
{
    if (stream == nullptr)
    {
        error = "cannot open " + name;
        return;
    }
    const auto layout = scanChunks (*stream, stream->getTotalLength());
    const auto streamBytes = layout.end;
    if (layout.problem.isNotEmpty())
    {
        error = name + " " + layout.problem;
        return;
    }
    stream->setPosition (0);
    auto recorder = std::make_unique<SeekRecordingStream> (
        std::make_unique<juce::SubregionStream> (stream.release(), 0, streamBytes, true), layout.hiddenChunks);
    auto& seeks = *recorder;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    reader.reset (formats.createReaderFor (std::move (recorder)));
    if (reader == nullptr)
    {
        error = "cannot read " + name + ": not a WAV or AIFF file this tool can read";
        return;
    }
    check (name);
    if (reader == nullptr)
        return;
    // Without an audio chunk JUCE's AIFF reader would read from where it never set.
    if (layout.isChunked && layout.audioBody < 0)
    {
        reader.reset();
        error = name + " holds no audio";
        return;
    }

    // Where the samples start: the seek that reading the first frame makes.
    seeks.lastSeek = -1;
    juce::AudioBuffer<float> firstFrame (getNumChannels(), 1);
    reader->read (&firstFrame, 0, 1, 0, true, true);
    dataStart = seeks.lastSeek;

    const juce::int64 bytesPerFrame = getNumChannels() * getBitsPerSample() / 8;
    const bool knownStart = dataStart >= std::max<juce::int64> (0, layout.audioBody) && (streamBytes < 0 || dataStart <= streamBytes);
    const juce::int64 held = ! knownStart ? 0 : streamBytes < 0 ? declared : (streamBytes - dataStart) / bytesPerFrame;
    length = std::min (declared, held);
    if (length == 0)
    {
        reader.reset();
        error = name + " holds none of the " + juce::String (declared) + " frames its header declares";
    }
    else if (length < declared)
        warning = name + " is cut short: its header declares " + juce::String (declared) + " frames, the file holds "
                  + juce::String (length) + "; rendering those";
}

void AudioFileInput::check (const juce::String& name)
{
    auto refuse = [this] (const juce::String& why) {
        error = why;
        reader.reset();
    };
    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    const int bits = (int) reader->bitsPerSample;
    // Both formats keep the channel count in 16 bits, which JUCE widens with their sign.
    if (channels < 1 || channels > 2)
        return refuse (name + " has " + juce::String (channels & 0xffff) + " channels; only mono and stereo are supported");
    if (! (rate >= lowestRate && rate <= highestRate))
        return refuse (name + " has an unsupported sample rate of " + juce::String (rate) + " Hz");
    // JUCE's readers copy only these sample widths; any other leaves the buffer unwritten.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return refuse (name + " has " + juce::String (bits) + "-bit samples; only 8, 16, 24 and 32-bit are supported");
    if (reader->usesFloatingPointData && bits != 32)
        return refuse (name + " has " + juce::String (bits) + "-bit floating-point samples; only 32-bit ones are supported");
    if (reader->lengthInSamples <= 0)
        return refuse (name + " holds no audio");
    declared = length = reader->lengthInSamples;
}

void AudioFileInput::read (juce::AudioBuffer<float>& buffer, int count, juce::int64 start)
{
    const int channels = getNumChannels();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, count);
    const int fromFile = (int) juce::jlimit<juce::int64> (0, count, length - start);
    if (fromFile > 0)
        reader->read (&buffer, 0, fromFile, start, true, channels > 1);
}
