/*
 * Drives two objects owned by the holder: the take recorder, with a second recorder for the dry
 * input, and the file player. Buttons, and the shortcuts the window passes on, call
 * toggleRecording, chooseFile, openFile and togglePlaying. A 10 Hz timer then copies the
 * recorder's frame counts and the player's position into the two state labels. The take format and
 * the dry-input choice live in the PropertySet under "takeFormat" and "takeDryInput", and are read
 * each time a take starts. Each visible outcome is also written to the terminal, on stderr when
 * something failed.
 */
#include "TakeBar.h"

#include "RigPluginHolder.h"

#include "TerminalLine.h"

namespace
{
const juce::Colour ink (0xffd8d8d8);

// Negative values become zero and fractions are dropped. Minutes are unpadded and seconds have two
// digits, so 125.7 gives "2:05" and 3725 gives "62:05", since there is no hours field.
juce::String clock (double seconds)
{
    const int whole = (int) std::floor (juce::jmax (0.0, seconds));
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}
} // namespace

TakeBar::TakeBar (RigPluginHolder& h, juce::PropertySet* s) : holder (h), settings (s)
{
    // The button does not toggle itself; its text and colour are set by hand in toggleRecording
    // and finishTake.
    recordButton.setClickingTogglesState (false);
    recordButton.setTooltip ("Registra quello che suona l'app, dopo il pedale, in un file WAV (Ctrl+R)");
    recordButton.onClick = [this] { toggleRecording(); };
    recordOptions.setTooltip ("Formato del file e registrazione dell'ingresso pulito");
    recordOptions.onClick = [this] { showRecordMenu(); };
    openButton.setTooltip ("Un file WAV o AIFF da suonare attraverso il pedale al posto dell'ingresso (Ctrl+O)");
    openButton.onClick = [this] { chooseFile(); };
    playButton.setTooltip ("Suona o ferma il file (Ctrl+P)");
    playButton.onClick = [this] { togglePlaying(); };
    // Play stays disabled until openFile's callback reports a successful open.
    playButton.setEnabled (false);
    loopButton.setColour (juce::ToggleButton::textColourId, ink);
    loopButton.setColour (juce::ToggleButton::tickColourId, ink);
    loopButton.setColour (juce::ToggleButton::tickDisabledColourId, ink.withAlpha (0.6f));
    // Each click pushes the box's current state straight into the player.
    loopButton.onClick = [this] { holder.getFilePlayer().setLooping (loopButton.getToggleState()); };
    for (auto* label : { &recordState, &playState })
    {
        label->setFont (juce::FontOptions (13.0f));
        label->setColour (juce::Label::textColourId, ink);
        label->setMinimumHorizontalScale (0.6f);
    }
    for (auto* c : std::initializer_list<juce::Component*> { &recordButton, &recordOptions, &recordState, &openButton, &playButton, &loopButton, &playState })
        addAndMakeVisible (c);
    // Ten ticks a second keep the record time, the lost count and the play position current.
    startTimerHz (10);
}

TakeBar::~TakeBar()
{
    // The timer stops before the take is finished, so no tick reads the recorder while the bar is
    // being torn down. A take still running when the bar goes away is finished and reported.
    stopTimer();
    finishTake();
}

juce::File TakeBar::takeFolder() { return juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("TorvaFuzz"); }

void TakeBar::resized()
{
    // Fixed widths are taken from the left with small gaps between them; the play state label gets
    // the rest.
    auto area = getLocalBounds().reduced (8, 4);
    recordButton.setBounds (area.removeFromLeft (78));
    recordOptions.setBounds (area.removeFromLeft (22));
    area.removeFromLeft (6);
    recordState.setBounds (area.removeFromLeft (250));
    area.removeFromLeft (6);
    openButton.setBounds (area.removeFromLeft (80));
    area.removeFromLeft (4);
    playButton.setBounds (area.removeFromLeft (58));
    area.removeFromLeft (4);
    loopButton.setBounds (area.removeFromLeft (62));
    playState.setBounds (area);
}

void TakeBar::showRecordMenu()
{
    // With no settings store no menu is shown, since its choices are kept there.
    if (settings == nullptr)
        return;
    const bool asFloat = settings != nullptr && settings->getValue ("takeFormat") == "float32";
    const bool dry = settings != nullptr && settings->getBoolValue ("takeDryInput", false);
    juce::PopupMenu menu;
    // The two format items act as a pair. Only the exact value "float32" ticks the 32-bit item;
    // anything else, unset included, ticks 24 bit, as toggleRecording's default does.
    menu.addItem ("WAV a 24 bit", true, ! asFloat, [this] { settings->setValue ("takeFormat", "int24"); });
    menu.addItem ("WAV a 32 bit in virgola mobile", true, asFloat, [this] { settings->setValue ("takeFormat", "float32"); });
    menu.addSeparator();
    menu.addItem ("Registra anche l'ingresso pulito, in un secondo file", true, dry,
                  [this, dry] { settings->setValue ("takeDryInput", ! dry); });
    // The folder is created first so it can be opened even before the first take.
    menu.addItem ("Apri la cartella delle registrazioni", [] {
        takeFolder().createDirectory();
        takeFolder().startAsProcess();
    });
    // The menu is shown asynchronously; its item lambdas run later and capture this.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (recordOptions));
}

void TakeBar::toggleRecording()
{
    auto& recorder = holder.getTakeRecorder();
    // Pressing while a take runs ends it instead of starting another.
    if (recorder.isRecording())
        return finishTake();

    auto* device = holder.deviceManager.getCurrentAudioDevice();
    // With no device, a rate of 0 and channel counts of 0 go to start(), which rejects them with
    // its own message.
    const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    // Active channels are clamped to one or two. A device with six active outputs records stereo,
    // and one with a single output records mono.
    const int outputs = device != nullptr ? juce::jlimit (1, 2, device->getActiveOutputChannels().countNumberOfSetBits()) : 0;
    const int inputs = device != nullptr ? juce::jlimit (1, 2, device->getActiveInputChannels().countNumberOfSetBits()) : 0;
    const auto format = settings != nullptr && settings->getValue ("takeFormat") == "float32" ? TakeRecorder::Format::float32
                                                                                              : TakeRecorder::Format::int24;
    // The name carries the current time; getNonexistentSibling adds a suffix when two takes start
    // within the same second.
    const auto file = takeFolder().getChildFile (TakeRecorder::nameForNow()).getNonexistentSibling();
    // On failure the button keeps its idle look, and the error goes to the label in the problem
    // colour and to stderr.
    if (auto started = recorder.start (file, rate, outputs, format); started.failed())
    {
        recordState.setColour (juce::Label::textColourId, juce::Colour (problemColour));
        recordState.setText ("Non registro: " + started.getErrorMessage(), juce::dontSendNotification);
        return tellTerminal ("non registro: " + started.getErrorMessage(), true);
    }
    // The dry take is optional: if it fails, that is only reported and the main take keeps
    // running. Its file is the main file's name plus " (ingresso)", and it uses the input channel
    // count.
    if (settings != nullptr && settings->getBoolValue ("takeDryInput", false))
    {
        const auto dryFile = file.getSiblingFile (file.getFileNameWithoutExtension() + " (ingresso).wav").getNonexistentSibling();
        if (auto dry = holder.getDryRecorder().start (dryFile, rate, inputs, format); dry.failed())
            tellTerminal ("l'ingresso pulito non si registra: " + dry.getErrorMessage(), true);
    }
    // lostReported starts at zero for each take, so the timer reports this take's losses from
    // zero.
    lostReported = 0;
    recordButton.setButtonText ("Ferma");
    recordButton.setColour (juce::TextButton::buttonColourId, juce::Colour (recordingColour));
    recordState.setColour (juce::Label::textColourId, ink);
    tellTerminal ("registro in " + file.getFullPathName(), false);
    // One tick now lets the label show the running take at once, not up to 100 ms later.
    timerCallback();
}

void TakeBar::finishTake()
{
    auto& recorder = holder.getTakeRecorder();
    if (! recorder.isRecording())
        return;
    recorder.stop();
    holder.getDryRecorder().stop();
    // start() only succeeds with a rate above zero, so the division is defined. For example, 96000
    // frames at 48000 Hz is 2 s, shown as "0:02".
    const auto seconds = (double) recorder.getFramesTaken() / recorder.getSampleRate();
    auto text = "registrato " + clock (seconds) + " in " + recorder.getFile().getFullPathName();
    // Lost frames are named in the text and send the line to stderr instead of stdout.
    if (recorder.getFramesLost() > 0)
        text << " (persi " << recorder.getFramesLost() << " campioni: il disco non teneva il passo)";
    tellTerminal (text, recorder.getFramesLost() > 0);
    recordButton.setButtonText ("Registra");
    recordButton.removeColour (juce::TextButton::buttonColourId);
    // After stopping, the label keeps the last take's length and file name.
    recordState.setText (clock (seconds) + juce::String::fromUTF8 (" \xc2\xb7 ") + recorder.getFile().getFileName(), juce::dontSendNotification);
}

void TakeBar::chooseFile()
{
    // The chooser is kept as a member so the async dialog outlives this call; a new call replaces
    // the earlier one.
    chooser = std::make_unique<juce::FileChooser> ("Un file da suonare attraverso il pedale",
                                                   juce::File::getSpecialLocation (juce::File::userMusicDirectory), "*.wav;*.aif;*.aiff");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, [this] (const juce::FileChooser& c) {
        // A cancelled dialog returns an empty File, which is ignored.
        if (c.getResult() != juce::File())
            openFile (c.getResult());
    });
}

void TakeBar::openFile (const juce::File& file)
{
    auto* device = holder.deviceManager.getCurrentAudioDevice();
    // The label says the file is being read until the player's callback reports back.
    playState.setText ("Leggo " + file.getFileName() + juce::String::fromUTF8 ("\xe2\x80\xa6"), juce::dontSendNotification);
    // The player gets the device's current rate, or 0 when there is no device.
    holder.getFilePlayer().open (file, device != nullptr ? device->getCurrentSampleRate() : 0.0,
                                 [this, safe = juce::Component::SafePointer<TakeBar> (this), file] (juce::String problem) {
                                     // The SafePointer becomes null if the bar was deleted before
                                     // the callback ran, so nothing is touched then.
                                     if (safe == nullptr)
                                         return;
                                     if (problem.isNotEmpty())
                                     {
                                         playState.setColour (juce::Label::textColourId, juce::Colour (problemColour));
                                         playState.setText ("Non suono " + file.getFileName() + ": " + problem, juce::dontSendNotification);
                                         return tellTerminal ("non suono " + file.getFullPathName() + ": " + problem, true);
                                     }
                                     playState.setColour (juce::Label::textColourId, ink);
                                     // Only a successful open enables Play; a failed one leaves
                                     // the button as it was.
                                     playButton.setEnabled (true);
                                     tellTerminal ("file pronto: " + file.getFullPathName(), false);
                                     timerCallback();
                                 });
}

void TakeBar::togglePlaying()
{
    auto& player = holder.getFilePlayer();
    // Play stops if it is running, starts if a file is loaded, and otherwise nothing changes but
    // the refresh.
    if (player.isPlaying())
    {
        player.stop();
        tellTerminal ("file fermo", false);
    }
    else if (player.hasFile())
    {
        player.play();
        tellTerminal ("suono " + player.getFile().getFileName(), false);
    }
    timerCallback();
}

void TakeBar::timerCallback()
{
    auto& recorder = holder.getTakeRecorder();
    if (recorder.isRecording())
    {
        const auto lost = recorder.getFramesLost();
        auto text = juce::String::fromUTF8 ("\xe2\x97\x8f ") + clock ((double) recorder.getFramesTaken() / recorder.getSampleRate())
                    + juce::String::fromUTF8 (" \xc2\xb7 ") + recorder.getFile().getFileName();
        if (lost > 0)
            text << " (persi " << lost << " campioni)";
        // While no frame has been lost the label is a brightened recording red; after any loss it
        // turns to a brightened problem colour.
        recordState.setColour (juce::Label::textColourId, juce::Colour (lost > 0 ? problemColour : recordingColour).brighter (0.4f));
        recordState.setText (text, juce::dontSendNotification);
        // lostReported holds the count last reported, so stderr gets a line only when the loss
        // grows, not on every tick.
        if (lost > lostReported)
        {
            tellTerminal ("il disco non tiene il passo: persi " + juce::String (lost) + " campioni finora", true);
            lostReported = lost;
        }
    }
    auto& player = holder.getFilePlayer();
    playButton.setButtonText (player.isPlaying() ? "Ferma" : "Suona");
    // Without a file, playState keeps whatever openFile last wrote there, such as an error.
    if (player.hasFile())
        playState.setText (clock (player.getPosition()) + " / " + clock (player.getLength()) + juce::String::fromUTF8 (" \xc2\xb7 ") + player.getFile().getFileName(),
                           juce::dontSendNotification);
}
