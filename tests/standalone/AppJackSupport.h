#pragma once

// What the app's tests through JACK share: the window read back from the screen, a JACK client
// of the test's own that plays into the app and records what comes back, a guitar-like signal
// and its offline render through the VST3.
#include "../HostTestSupport.h"
#include "AppHarness.h"
#include "WindowImage.h"

#include <atomic>

inline constexpr juce::uint32 ledLit = 0xffff3b2a, runningBar = 0xff1c1c1e, noDeviceBar = 0xffffb020;
inline constexpr double sampleRate = 48000.0;
inline constexpr int period = 1024;

/** Waits for the app's window to be mapped and painted, and captures it. */
inline juce::Image captureAppWindow (VirtualScreen& screen, ChildProcess& app, const std::function<bool (const juce::Image&)>& ready)
{
    return captureWindowWhen (screen, "TorvaFuzz", ready, [&] { return app.isRunning(); });
}

inline bool showsThePedal (const juce::Image& image)
{
    return image.getWidth() == windowWidth && image.getHeight() > statusBarTop
           && image.getPixelAt (ledX, ledY) == juce::Colour (ledLit) && image.getPixelAt (2, pedalTop + 2) == juce::Colour (0xff2a2a2c);
}

inline void saveScreenshot (const juce::Image& image, const char* name)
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
inline juce::AudioBuffer<float> guitarSignal (int length)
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
inline juce::AudioBuffer<float> offlineRender (const juce::AudioBuffer<float>& signal, int extra)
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

inline int firstAbove (const juce::AudioBuffer<float>& audio, float threshold)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i)) > threshold)
            return i;
    return -1;
}

/** A private home, a virtual screen and a JACK server of the test's own, and the app started in
    them (with the given command-line arguments). */
struct AppOnJack
{
    TemporaryHome home;
    VirtualScreen screen { home.file ("xvfb.log") };
    JackServer jackd;
    std::unique_ptr<ChildProcess> app;

    explicit AppOnJack (const char* serverStem) : jackd (uniqueName (serverStem), home.file ("jackd.log"), period) {}

    /** Starts the app and waits until its status line shows the server; empty if all went
        well, or what did not. */
    std::string start (const std::vector<std::string>& arguments = {})
    {
        if (! screen.isOpen())
            return "Xvfb did not start";
        if (! jackd.isRunning())
            return "jackd did not start:\n" + jackd.output();
        app = startApp (screen.name(), home, jackd.getName(), false, "app.log", arguments);
        return waitForOutput (*app, "TorvaFuzz: JACK: system") ? std::string() : "the app did not join the server:\n" + app->output();
    }
};
