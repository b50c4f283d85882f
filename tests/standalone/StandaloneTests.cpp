// The TorvaFuzz app as a user runs it, without a screen or a sound card: under Xvfb, on its own
// and as a client of a JACK server running the dummy driver.
#include "../HostTestSupport.h"
#include "AppHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace
{
constexpr juce::uint32 ledLit = 0xffff3b2a, runningBar = 0xff1c1c1e, noDeviceBar = 0xffffb020;
constexpr int editorWidth = 720, editorHeight = 270;
constexpr double sampleRate = 48000.0;
constexpr int period = 1024;

/** Waits for the app's window to be mapped and painted, and captures it. */
juce::Image captureAppWindow (VirtualScreen& screen, ChildProcess& app, const std::function<bool (const juce::Image&)>& ready)
{
    juce::Image image;
    waitFor ([&] {
        if (! app.isRunning())
            return true;
        const auto shot = screen.captureWindow ("TorvaFuzz");
        if (! shot.isValid())
            return false;
        image = juce::Image (juce::Image::RGB, shot.width, shot.height, false);
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                image.setPixelAt (x, y, juce::Colour (shot.at (x, y)));
        return ready (image);
    }, std::chrono::seconds (30));
    return image;
}

bool showsThePedal (const juce::Image& image)
{
    return image.getWidth() == editorWidth && image.getHeight() > editorHeight
           && image.getPixelAt (548, 107) == juce::Colour (ledLit) && image.getPixelAt (2, 2) == juce::Colour (0xff2a2a2c);
}

void saveScreenshot (const juce::Image& image, const char* name)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** A JACK client of the test's own: plays a signal into the app and records what comes back. */
class LoopbackClient
{
public:
    LoopbackClient (const juce::AudioBuffer<float>& toPlay, int framesToRecord)
        : signal (toPlay)
    {
        recording.setSize (2, framesToRecord);
        recording.clear();
        client = jack_client_open ("torvafuzz-test", JackNoStartServer, nullptr);
        if (client == nullptr)
            return;
        for (int c = 0; c < 2; ++c)
        {
            outs[c] = jack_port_register (client, ("play_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            ins[c] = jack_port_register (client, ("record_" + std::to_string (c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }
        jack_set_xrun_callback (client, [] (void* self) { ++static_cast<LoopbackClient*> (self)->xrunCount; return 0; }, this);
        jack_set_process_callback (client, [] (jack_nframes_t n, void* self) { return static_cast<LoopbackClient*> (self)->process ((int) n); }, this);
        jack_activate (client);
    }

    ~LoopbackClient()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool isOpen() const { return client != nullptr; }

    /** Wires the app between this client's ports, and nothing else into the app. */
    bool connectThrough (const char* app)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto appIn = std::string (app) + ":in_" + std::to_string (c + 1);
            const auto appOut = std::string (app) + ":out_" + std::to_string (c + 1);
            jack_disconnect (client, ("system:capture_" + std::to_string (c + 1)).c_str(), appIn.c_str());
            jack_disconnect (client, appOut.c_str(), ("system:playback_" + std::to_string (c + 1)).c_str());
            if (jack_connect (client, jack_port_name (outs[c]), appIn.c_str()) != 0
                || jack_connect (client, appOut.c_str(), jack_port_name (ins[c])) != 0)
                return false;
        }
        return true;
    }

    /** Plays the signal from the next period on and records as long; false if the server
        missed a period (an xrun) meanwhile. */
    bool take()
    {
        const int before = xrunCount;
        const int number = ++takeRequested;
        if (! waitFor ([&] { return takeRunning.load() == number && recorded.load() >= recording.getNumSamples(); }, std::chrono::seconds (60)))
            return false;
        return xrunCount == before;
    }

    /** Runs the graph as fast as it goes, without the driver's clock: no period can be missed. */
    void setFreewheeling (bool on) { jack_set_freewheel (client, on ? 1 : 0); }

    juce::AudioBuffer<float> recording;

private:
    int process (int n)
    {
        if (const int wanted = takeRequested.load(); wanted != takeRunning.load())
        {
            played = 0;
            recorded = 0;
            takeRunning = wanted;
        }
        const bool running = takeRunning.load() > 0;
        for (int c = 0; c < 2; ++c)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (outs[c], (jack_nframes_t) n));
            const auto* in = static_cast<const float*> (jack_port_get_buffer (ins[c], (jack_nframes_t) n));
            for (int i = 0; i < n; ++i)
            {
                const int p = played + i, r = recorded + i;
                out[i] = running && p < signal.getNumSamples() ? signal.getSample (c, p) : 0.0f;
                if (running && r < recording.getNumSamples())
                    recording.setSample (c, r, in[i]);
            }
        }
        if (running)
        {
            played += n;
            recorded += n;
        }
        return 0;
    }

    std::atomic<int> xrunCount { 0 }, takeRequested { 0 }, takeRunning { 0 };

    const juce::AudioBuffer<float>& signal;
    jack_client_t* client = nullptr;
    jack_port_t* outs[2] {};
    jack_port_t* ins[2] {};
    int played = 0;
    std::atomic<int> recorded { 0 };
};

/** A guitar-like test signal: an attack at sample 0, a decaying chord and some noise. */
juce::AudioBuffer<float> guitarSignal (int length)
{
    juce::AudioBuffer<float> audio (2, length);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double chord = std::cos (2.0 * juce::MathConstants<double>::pi * 82.4 * t)
                                 + 0.6 * std::cos (2.0 * juce::MathConstants<double>::pi * (123.5 + c) * t);
            audio.setSample (c, i, (float) (0.4 * chord * std::exp (-3.0 * t)) + 0.02f * (random.nextFloat() - 0.5f));
        }
    return audio;
}

/** The same signal through the VST3 offline, after a second of silence so that the pedal has
    settled as it has in the running app. Latency kept. */
juce::AudioBuffer<float> offlineRender (const juce::AudioBuffer<float>& signal, int extra)
{
    auto plugin = TorvaFuzzHostTest::loadPlugin (sampleRate, period);
    if (plugin == nullptr)
        return {};
    plugin->prepareToPlay (sampleRate, period);
    const int lead = (int) sampleRate;
    juce::AudioBuffer<float> audio (2, lead + signal.getNumSamples() + extra + period);
    audio.clear();
    for (int c = 0; c < 2; ++c)
        audio.copyFrom (c, lead, signal, c, 0, signal.getNumSamples());
    juce::MidiBuffer midi;
    for (int start = 0; start + period <= audio.getNumSamples(); start += period)
    {
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, period);
        plugin->processBlock (view, midi);
    }
    juce::AudioBuffer<float> result (2, signal.getNumSamples() + extra);
    for (int c = 0; c < 2; ++c)
        result.copyFrom (c, 0, audio, c, lead, result.getNumSamples());
    return result;
}

int firstAbove (const juce::AudioBuffer<float>& audio, float threshold)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i)) > threshold)
            return i;
    return -1;
}
} // namespace

TEST (StandaloneApp, WithoutAnyAudioDeviceItOpensShowsThePedalAndSaysSo)
{
    TemporaryHome home;
    VirtualScreen screen (home.file ("xvfb.log"));
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";

    auto app = startApp (screen.name(), home, uniqueName ("torvafuzz-none"), false);
    const auto image = captureAppWindow (screen, *app, [] (const juce::Image& i) {
        return showsThePedal (i) && i.getPixelAt (4, editorHeight + 4) == juce::Colour (noDeviceBar);
    });
    ASSERT_TRUE (app->isRunning()) << app->ending() << "\n" << app->output();
    ASSERT_TRUE (image.isValid()) << "no window\n" << app->output();
    EXPECT_EQ (image.getWidth(), editorWidth);
    EXPECT_EQ (image.getPixelAt (548, 107), juce::Colour (ledLit));
    EXPECT_EQ (image.getPixelAt (4, editorHeight + 4), juce::Colour (noDeviceBar)) << app->output();
    // Dark lettering on the amber bar: the notice is written there.
    int ink = 0;
    for (int y = editorHeight; y < image.getHeight(); ++y)
        for (int x = 0; x < 400; ++x)
            ink += image.getPixelAt (x, y).getBrightness() < 0.3f ? 1 : 0;
    EXPECT_GT (ink, 100);
    EXPECT_NE (app->output().find ("TorvaFuzz: Nessun dispositivo audio"), std::string::npos) << app->output();
    saveScreenshot (image, "standalone-no-device.png");

    // The input is live from the first start; muting it is one click on "Muto ingresso".
    EXPECT_EQ (app->output().find ("ingresso muto"), std::string::npos);
    ASSERT_TRUE (screen.click ("TorvaFuzz", 440, editorHeight + 17));
    EXPECT_TRUE (waitFor ([&] { return app->output().find ("ingresso muto") != std::string::npos; }, std::chrono::seconds (60)))
        << app->output();

    // Still alive a moment later, and it leaves on SIGTERM.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_TRUE (app->isRunning()) << app->ending();
    EXPECT_TRUE (app->stop());
    // Closed by SIGTERM as by its close button: the mute is kept for the next start.
    EXPECT_TRUE (home.settings().loadFileAsString().contains ("name=\"shouldMuteInput\" val=\"1\""));
}

TEST (StandaloneApp, PlaysThroughAJackServerLikeTheOfflineRender)
{
    TemporaryHome home;
    VirtualScreen screen (home.file ("xvfb.log"));
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";

    JackServer jackd (uniqueName ("torvafuzz-test-"), home.file ("jackd.log"), period);
    ASSERT_TRUE (jackd.isRunning()) << jackd.output();

    auto app = startApp (screen.name(), home, jackd.getName(), true);
    const auto image = captureAppWindow (screen, *app, [] (const juce::Image& i) {
        return showsThePedal (i) && i.getPixelAt (4, editorHeight + 4) == juce::Colour (runningBar);
    });
    ASSERT_TRUE (app->isRunning()) << app->ending() << "\n" << app->output();
    ASSERT_TRUE (showsThePedal (image)) << app->output();
    EXPECT_EQ (image.getPixelAt (4, editorHeight + 4), juce::Colour (runningBar)) << app->output();
    EXPECT_NE (app->output().find ("TorvaFuzz: JACK: system"), std::string::npos) << app->output();
    saveScreenshot (image, "standalone-jack.png");

    const int length = 24000, extra = 8192;
    const auto signal = guitarSignal (length);
    const auto reference = offlineRender (signal, extra);
    ASSERT_EQ (reference.getNumSamples(), length + extra);
    const int inReference = firstAbove (reference, 1e-3f);
    ASSERT_GE (inReference, 0);

    // A server without real-time scheduling on a busy machine can miss a period (an xrun), and
    // the app then skips one: such a take is played again once the pedal has fallen silent. If
    // every take in real time is hit, a last one runs freewheeling, where no period is missed.
    LoopbackClient loop (signal, length + extra);
    ASSERT_TRUE (loop.isOpen());
    ASSERT_TRUE (loop.connectThrough ("TorvaFuzz"));
    int roundTrip = -1, takes = 0;
    bool clean = false, freewheeling = false;
    float worst = 0.0f;
    while (! clean && ! freewheeling)
    {
        std::this_thread::sleep_for (std::chrono::seconds (1));
        freewheeling = ++takes > 6;
        loop.setFreewheeling (freewheeling);
        clean = loop.take();
        loop.setFreewheeling (false);

        const int inRecording = firstAbove (loop.recording, 1e-3f);
        ASSERT_GE (inRecording, inReference) << "nothing came back through the app";
        roundTrip = inRecording - inReference;
        worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i + roundTrip < loop.recording.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (loop.recording.getSample (c, i + roundTrip) - reference.getSample (c, i)));
    }
    EXPECT_LE (worst, 1e-5f) << "after " << takes << " takes";

    auto plugin = TorvaFuzzHostTest::loadPlugin (sampleRate, period);
    plugin->prepareToPlay (sampleRate, period);
    const int pedalLatency = plugin->getLatencySamples();
    std::printf ("JACK dummy driver at %d Hz, %d-frame periods: the app's output lags the test client's by %d frames "
                 "(%.2f ms) plus the pedal's own %d; largest difference from the offline render %.3g (take %d%s)\n",
                 (int) sampleRate, period, roundTrip, 1000.0 * roundTrip / sampleRate, pedalLatency, (double) worst, takes,
                 freewheeling ? ", freewheeling" : ", real time");

    EXPECT_TRUE (app->isRunning()) << app->ending();
    EXPECT_TRUE (app->stop());
    EXPECT_TRUE (jackd.stop());
}
