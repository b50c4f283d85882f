// How the app starts and ends: every signal a terminal or a session sends, a SIGKILL, two
// copies at once, no display, and its JACK server going away and coming back.
#include "AppHarness.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
// The status line the app prints when it finds no audio device; each test here that wants it
// passes a JACK server name under which no jackd is started, and hides ALSA, so this is what the
// app reports.
const std::string noDevice = "TorvaFuzz: Nessun dispositivo audio";

// Reads the settings file as text and looks for the mute value saved as 1; a missing file reads as
// empty, so this gives false.
bool savedMuted (const TemporaryHome& home) { return home.settings().loadFileAsString().contains ("name=\"shouldMuteInput\" val=\"1\""); }
} // namespace

TEST (StandaloneApp, EveryTerminalSignalClosesItAsTheCloseButtonDoes)
{
    // One screen serves all four signals, but each round gets a fresh home so that one round's
    // saved mute cannot make the next round pass.
    VirtualScreen screen ("/dev/null");
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";
    for (const int number : { SIGHUP, SIGINT, SIGQUIT, SIGTERM })
    {
        SCOPED_TRACE (strsignal (number));
        TemporaryHome home;
        auto app = startApp (screen.name(), home, uniqueName ("torvafuzz-none"), false);
        ASSERT_TRUE (waitForOutput (*app, noDevice)) << app->output();
        ASSERT_TRUE (clickMute (screen, *app));
        // The status line switching to the mute text shows that the click reached the app before
        // the signal is sent.
        ASSERT_TRUE (waitForOutput (*app, "ingresso muto", std::chrono::seconds (60))) << app->output();

        // Generous: closing saves the settings, which a loaded machine can take its time over.
        app->signal (number);
        EXPECT_TRUE (app->waitForExit (std::chrono::seconds (60)));
        // "exit 0" means the app caught the signal and shut down in order; a signal it did not
        // handle would end it as "signal N".
        EXPECT_EQ (app->ending(), "exit 0") << app->output();
        EXPECT_TRUE (savedMuted (home)) << "the mute clicked during the run is kept";
    }
}

TEST (StandaloneApp, AfterASigkillItRestartsWithWhatWasSavedLast)
{
    TemporaryHome home;
    VirtualScreen screen (home.file ("xvfb.log"));
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";
    auto app = startApp (screen.name(), home, uniqueName ("torvafuzz-none"), false);
    ASSERT_TRUE (waitForOutput (*app, noDevice)) << app->output();
    ASSERT_TRUE (clickMute (screen, *app));
    // Settings are saved a moment after each change, not only on closing.
    EXPECT_TRUE (waitFor ([&] { return savedMuted (home); }, std::chrono::seconds (60)));
    // SIGKILL gives the app no chance to save, so the mute can only come back from the save
    // already awaited above.
    app->signal (SIGKILL);
    ASSERT_TRUE (app->waitForExit (std::chrono::seconds (60)));

    // A second log keeps the first run's output apart, since startApp deletes the log it is given.
    auto again = startApp (screen.name(), home, uniqueName ("torvafuzz-none"), false, "again.log");
    EXPECT_TRUE (waitForOutput (*again, noDevice)) << again->output();
    EXPECT_NE (again->output().find ("ingresso muto"), std::string::npos) << again->output();
    // The file written before the kill must be read as sound, not set aside as damaged.
    EXPECT_EQ (again->output().find ("could not be used"), std::string::npos) << again->output();
    EXPECT_TRUE (again->stop());
    EXPECT_EQ (again->ending(), "exit 0");
}

TEST (StandaloneApp, WithoutADisplayItSaysSoAndStops)
{
    TemporaryHome home;
    // An empty string unsets DISPLAY; ":4242" names a display that no Xvfb in this test serves.
    for (const std::string display : { "", ":4242" })
    {
        SCOPED_TRACE ("DISPLAY=" + display);
        auto app = startApp (display, home, uniqueName ("torvafuzz-none"), false);
        EXPECT_TRUE (app->waitForExit (std::chrono::seconds (60)));
        EXPECT_EQ (app->ending(), "exit 1");
        EXPECT_EQ (app->output(), "TorvaFuzz: no X display to open the window on (is DISPLAY set?)\n");
        // The app must give up before it writes any settings.
        EXPECT_FALSE (home.settings().exists());
    }
}

TEST (StandaloneApp, TwoCopiesJoinTheSameJackServerAndBothCloseCleanly)
{
    TemporaryHome home;
    VirtualScreen screen (home.file ("xvfb.log"));
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";
    JackServer jackd (uniqueName ("torvafuzz-two-"), home.file ("jackd.log"), 1024);
    ASSERT_TRUE (jackd.isRunning()) << jackd.output();

    auto first = startApp (screen.name(), home, jackd.getName(), false, "first.log");
    ASSERT_TRUE (waitForOutput (*first, "TorvaFuzz: JACK: system")) << first->output();
    auto second = startApp (screen.name(), home, jackd.getName(), false, "second.log");
    ASSERT_TRUE (waitForOutput (*second, "TorvaFuzz: JACK: system")) << second->output();
    EXPECT_TRUE (JackServer::hasPort ("TorvaFuzz:in_1"));
    // Both copies ask for the same client name, and the test expects the second one under
    // "TorvaFuzz-01".
    EXPECT_TRUE (JackServer::hasPort ("TorvaFuzz-01:in_1"));

    EXPECT_TRUE (first->stop());
    EXPECT_TRUE (second->stop());
    EXPECT_EQ (first->ending(), "exit 0") << first->output();
    EXPECT_EQ (second->ending(), "exit 0") << second->output();
    EXPECT_TRUE (home.settings().loadFileAsString().contains ("<PROPERTIES>"));
    EXPECT_TRUE (jackd.stop());
}

// The server's end used to leave "JACK: system · 0 Hz · 0 campioni" on the status line now and
// then, and the app never rejoined a server that came back.
TEST (StandaloneApp, RejoinsItsJackServerWhenItComesBack)
{
    TemporaryHome home;
    VirtualScreen screen (home.file ("xvfb.log"));
    ASSERT_TRUE (screen.isOpen()) << "Xvfb did not start";
    JackServer jackd (uniqueName ("torvafuzz-back-"), home.file ("jackd.log"), 1024);
    ASSERT_TRUE (jackd.isRunning()) << jackd.output();
    auto app = startApp (screen.name(), home, jackd.getName(), false);
    ASSERT_TRUE (waitForOutput (*app, "TorvaFuzz: JACK: system")) << app->output();

    // The log grows over the whole run, so `times` counts every occurrence so far: in round 1 one
    // no-device line and two "JACK: system" lines (start plus rejoin), in round 2 two and three.
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        ASSERT_TRUE (jackd.stop());
        EXPECT_TRUE (waitForOutput (*app, noDevice, std::chrono::seconds (30), round)) << app->output();
        // A zero sample rate must never appear on the status line while the server is gone.
        EXPECT_EQ (app->output().find (" 0 Hz"), std::string::npos) << app->output();

        ASSERT_TRUE (jackd.start()) << jackd.output();
        EXPECT_TRUE (waitForOutput (*app, "TorvaFuzz: JACK: system", std::chrono::seconds (60), round + 1)) << app->output();
        // The port check shows that the app really registered its ports again, not only that it
        // printed the line.
        EXPECT_TRUE (waitFor ([] { return JackServer::hasPort ("TorvaFuzz:out_1"); }, std::chrono::seconds (30)));
    }
    EXPECT_TRUE (app->isRunning()) << app->ending();
    EXPECT_TRUE (app->stop());
    EXPECT_EQ (app->ending(), "exit 0") << app->output();
    EXPECT_TRUE (jackd.stop());
}
