// The TorvaFuzz app as a user runs it, without a screen or a sound card: under Xvfb, on its own
// and as a client of a JACK server running the dummy driver.
#include "AppJackSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

TEST (StandaloneApp, WithoutAnyAudioDeviceItOpensShowsThePedalAndSaysSo)
{
    TemporaryHome home;
    VirtualScreen screen (home.file ("xvfb.log"));
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";

    auto app = startApp (screen.name(), home, uniqueName ("torvafuzz-none"), false);
    const auto image = captureAppWindow (screen, *app, [] (const juce::Image& i) {
        return showsThePedal (i) && i.getPixelAt (4, statusBarTop + 4) == juce::Colour (noDeviceBar);
    });
    ASSERT_TRUE (app->isRunning()) << app->ending() << "\n" << app->output();
    ASSERT_TRUE (image.isValid()) << "no window\n" << app->output();
    EXPECT_EQ (image.getWidth(), windowWidth);
    EXPECT_EQ (image.getPixelAt (ledX, ledY), juce::Colour (ledLit));
    EXPECT_EQ (image.getPixelAt (4, statusBarTop + 4), juce::Colour (noDeviceBar)) << app->output();
    // Dark lettering on the amber bar: the notice is written there.
    int ink = 0;
    for (int y = statusBarTop; y < image.getHeight(); ++y)
        for (int x = 0; x < 400; ++x)
            ink += image.getPixelAt (x, y).getBrightness() < 0.3f ? 1 : 0;
    EXPECT_GT (ink, 100);
    EXPECT_NE (app->output().find ("TorvaFuzz: Nessun dispositivo audio"), std::string::npos) << app->output();
    saveScreenshot (image, "standalone-no-device.png");

    // The input is live from the first start; muting it is one click on "Muto ingresso".
    EXPECT_EQ (app->output().find ("ingresso muto"), std::string::npos);
    ASSERT_TRUE (screen.click ("TorvaFuzz", 440, statusBarTop + 17));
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
        return showsThePedal (i) && i.getPixelAt (4, statusBarTop + 4) == juce::Colour (runningBar);
    });
    ASSERT_TRUE (app->isRunning()) << app->ending() << "\n" << app->output();
    ASSERT_TRUE (showsThePedal (image)) << app->output();
    EXPECT_EQ (image.getPixelAt (4, statusBarTop + 4), juce::Colour (runningBar)) << app->output();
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
