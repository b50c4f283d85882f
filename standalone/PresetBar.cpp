/*
 * Drives the preset bar: a menu of factory presets and of the user's presets from PresetLibrary,
 * and a message label whose text also goes to tellTerminal. The six parameters in parameterIds, in
 * normalised 0 to 1 form, are the sound being compared. presetValues holds them as the current
 * preset set them, and a 5 Hz timer marks the name modified when any value differs by more than
 * 1e-5. becomeCurrent stores the name, the factory flag and the six values in the holder's
 * settings, which the constructor reads back at the next start.
 */
#include "PresetBar.h"

#include "FactoryPresets.h"
#include "PresetFiles.h"

#include "TerminalLine.h"

namespace
{
// This order is the order of Values and of every plain array built from a factory preset.
const char* const parameterIds[6] { "gain", "bass", "treble", "level", "diodes", "on" };

juce::String quoted (const juce::String& name) { return juce::String::fromUTF8 ("\xc2\xab") + name + juce::String::fromUTF8 ("\xc2\xbb"); }
juce::String ellipsis (const char* text) { return juce::String::fromUTF8 (text) + juce::String::fromUTF8 ("\xe2\x80\xa6"); }

// Searches the processor's parameters by ID on each call; on nullptr, callers leave that value
// alone, 0 in a fresh Values.
juce::RangedAudioParameter* parameter (juce::AudioProcessor& processor, const char* id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;
    return nullptr;
}
} // namespace

PresetBar::PresetBar (juce::StandalonePluginHolder& h, juce::File folder)
    : holder (h), library (std::move (folder), PresetFiles::vst3ComponentClassId())
{
    menuButton.setTooltip ("I preset: quelli di fabbrica e i tuoi, e come salvarli");
    menuButton.onClick = [this] { showMenu(); };
    addAndMakeVisible (menuButton);
    message.setFont (juce::FontOptions (13.0f));
    message.setJustificationType (juce::Justification::centredLeft);
    message.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (message);

    // The preset of the last run and the values it set, against which "modified" is judged.
    auto& settings = *holder.settings;
    // The name is stored URL-escaped by becomeCurrent, so it is unescaped here.
    const auto savedName = juce::URL::removeEscapeChars (settings.getValue ("presetName"));
    juce::StringArray savedValues;
    savedValues.addTokens (settings.getValue ("presetValues"), " ", {});
    // Saved values are used only with a name and exactly six tokens; otherwise the first factory
    // preset is the reference.
    if (savedName.isNotEmpty() && savedValues.size() == 6)
    {
        currentName = savedName;
        currentIsFactory = settings.getBoolValue ("presetFactory", false);
        for (size_t i = 0; i < presetValues.size(); ++i)
        {
            const auto v = savedValues[(int) i].getFloatValue();
            // Non-finite values become 0 and the rest are clamped to 0..1, so an edited settings
            // file cannot give an out-of-range reference.
            presetValues[i] = std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;
        }
    }
    else
    {
        currentName = juce::String::fromUTF8 (FactoryPresets::all[0].name);
        // Factory values are plain parameter values, converted to 0..1 through each parameter's
        // own range.
        const auto v = FactoryPresets::valuesOf (FactoryPresets::all[0]);
        const float plain[6] { v.gain, v.bass, v.treble, v.level, v.diodes, v.on };
        for (size_t i = 0; i < presetValues.size(); ++i)
            if (auto* p = parameter (*holder.processor, parameterIds[i]))
                presetValues[i] = p->convertTo0to1 (plain[i]);
    }
    // The button has no text yet, so refreshName sets it whatever the comparison finds.
    refreshName();
    say ("preset " + quoted (getShownName()), false);
    startTimerHz (5);
}

PresetBar::~PresetBar() { stopTimer(); }

void PresetBar::resized()
{
    auto area = getLocalBounds().reduced (8, 4);
    // The button takes 260 pixels of the inset area, then a 10-pixel gap, and the message the
    // rest.
    menuButton.setBounds (area.removeFromLeft (260));
    area.removeFromLeft (10);
    message.setBounds (area);
}

PresetBar::Values PresetBar::currentValues() const
{
    Values values {};
    for (size_t i = 0; i < values.size(); ++i)
        if (auto* p = parameter (*holder.processor, parameterIds[i]))
            values[i] = p->getValue();
    return values;
}

void PresetBar::setValues (const Values& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        if (auto* p = parameter (*holder.processor, parameterIds[i]))
            p->setValueNotifyingHost (values[i]);
}

void PresetBar::timerCallback() { refreshName(); }

void PresetBar::refreshName()
{
    const auto now = currentValues();
    bool differs = false;
    for (size_t i = 0; i < now.size(); ++i)
        differs = differs || std::abs (now[i] - presetValues[i]) > 1.0e-5f;
    // The text is set only when the mark changes, or while the button still has no text.
    if (differs != modified || menuButton.getButtonText().isEmpty())
    {
        modified = differs;
        menuButton.setButtonText (currentName + (modified ? " (modificato)" : ""));
    }
}

void PresetBar::becomeCurrent (const juce::String& name, bool factory)
{
    currentName = name;
    currentIsFactory = factory;
    // The reference is read back from the parameters, so a user preset loaded through
    // setStateInformation is judged by the values it actually set.
    presetValues = currentValues();
    modified = false;
    menuButton.setButtonText (name);
    auto& settings = *holder.settings;
    // Escaped, so that no name (one starting with "<", say) can read as a document in the settings.
    settings.setValue ("presetName", juce::URL::addEscapeChars (name, false));
    settings.setValue ("presetFactory", factory);
    juce::StringArray values;
    for (const auto v : presetValues)
        values.add (juce::String (v, 7));
    settings.setValue ("presetValues", values.joinIntoString (" "));
}

void PresetBar::say (const juce::String& text, bool problem)
{
    message.setText (text, juce::dontSendNotification);
    message.setColour (juce::Label::textColourId, problem ? juce::Colour (problemColour) : juce::Colour (0xffd8d8d8));
    tellTerminal (text, problem);
}

PresetLibrary::Listing PresetBar::listUserPresets()
{
    auto listing = library.list();
    for (const auto& problem : listing.problems) // each file that is not usable, once a run
        if (! reported.contains (problem))
        {
            reported.add (problem);
            say (problem, true);
        }
    return listing;
}

void PresetBar::showMenu()
{
    const auto listing = listUserPresets();

    juce::PopupMenu menu;
    menu.addSectionHeader ("Di fabbrica");
    for (size_t i = 0; i < FactoryPresets::all.size(); ++i)
    {
        const auto name = juce::String::fromUTF8 (FactoryPresets::all[i].name);
        // A factory item is ticked only while the current preset is a factory one of that name, so
        // a user preset with the same name is not mistaken for it.
        menu.addItem (name, true, currentIsFactory && name == currentName, [this, i] { chooseFactory (i); });
    }
    menu.addSectionHeader ("I tuoi");
    if (listing.names.isEmpty())
        menu.addItem (juce::String::fromUTF8 ("(nessuno: Salva come\xe2\x80\xa6 ne crea uno)"), false, false, nullptr);
    for (const auto& name : listing.names)
        menu.addItem (name, true, ! currentIsFactory && name == currentName, [this, name] { chooseUser (name); });
    menu.addSeparator();
    // Salva, Rinomina and Elimina are enabled only for a user preset whose file still exists.
    const bool own = ! currentIsFactory && library.exists (currentName);
    menu.addItem ("Salva", own, false, [this] { writePreset (currentName); });
    menu.addItem (ellipsis ("Salva come"), [this] { save (true); });
    menu.addItem (ellipsis ("Rinomina"), own, false, [this] {
        askName (ellipsis ("Rinomina"), currentName, [this] (juce::String name) { renameCurrent (name); });
    });
    menu.addItem ("Elimina", own, false, [this] { deleteCurrent(); });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (menuButton).withMinimumWidth (menuButton.getWidth()));
}

void PresetBar::step (int direction)
{
    juce::StringArray names;
    for (const auto& preset : FactoryPresets::all)
        names.add (juce::String::fromUTF8 (preset.name));
    const auto factoryCount = names.size();
    names.addArray (listUserPresets().names);
    int at = -1; // where the current preset is in the menu, if it still is
    // Only the half of the list that the current preset belongs to is searched, so a user preset
    // named like a factory one is found in its own half.
    for (int i = currentIsFactory ? 0 : factoryCount; i < (currentIsFactory ? factoryCount : names.size()) && at < 0; ++i)
        if (names[i] == currentName)
            at = i;
    // A preset no longer listed starts over at index 0; otherwise the index wraps both ways: with
    // 3 factory and 2 user presets, step (1) from index 4 gives (4 + 1 + 5) % 5 = 0, and step (-1)
    // from 0 gives 4.
    const int next = at < 0 ? 0 : (at + direction + names.size()) % names.size();
    if (next < factoryCount)
        chooseFactory ((size_t) next);
    else
        chooseUser (names[next]);
}

void PresetBar::save (bool asNew)
{
    // Saving in place happens only for an existing user preset; a factory or deleted one goes
    // through the name dialog, a factory name offered with " (mio)" added.
    if (! asNew && ! currentIsFactory && library.exists (currentName))
        return writePreset (currentName);
    askName (ellipsis ("Salva come"), currentIsFactory ? currentName + " (mio)" : currentName,
             [this] (juce::String name) { saveAs (name, false); });
}

void PresetBar::chooseFactory (size_t index)
{
    const auto v = FactoryPresets::valuesOf (FactoryPresets::all[index]);
    const float plain[6] { v.gain, v.bass, v.treble, v.level, v.diodes, v.on };
    Values values {};
    for (size_t i = 0; i < values.size(); ++i)
        if (auto* p = parameter (*holder.processor, parameterIds[i]))
            values[i] = p->convertTo0to1 (plain[i]);
    setValues (values);
    becomeCurrent (juce::String::fromUTF8 (FactoryPresets::all[index].name), true);
    say ("preset " + quoted (currentName), false);
}

void PresetBar::chooseUser (const juce::String& name)
{
    juce::MemoryBlock state;
    // On a failed load the sound and the current preset stay as they were.
    if (auto result = library.load (name, state); result.failed())
        return say (result.getErrorMessage(), true);
    // The state is applied before becomeCurrent, which then reads the six values it produced as
    // the new reference.
    holder.processor->setStateInformation (state.getData(), (int) state.getSize());
    becomeCurrent (name, false);
    say ("preset " + quoted (name), false);
}

void PresetBar::writePreset (const juce::String& name)
{
    juce::MemoryBlock state;
    holder.processor->getStateInformation (state);
    if (auto result = library.save (name, PresetFiles::vst3PresetFile (state, name)); result.failed())
        return say (result.getErrorMessage(), true);
    // The saved sound becomes the reference, so the modified mark goes.
    becomeCurrent (name, false);
    say ("salvato in " + library.fileFor (name).getFullPathName(), false);
}

void PresetBar::askName (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> then)
{
    // Assigning nameDialog destroys any earlier dialog the pointer still held.
    nameDialog = std::make_unique<juce::AlertWindow> (title, "Il nome del preset:", juce::MessageBoxIconType::NoIcon, this);
    nameDialog->addTextEditor ("name", initial);
    nameDialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    nameDialog->addButton ("Annulla", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The callback may come after the window has gone (the app closing with the dialog open).
    nameDialog->enterModalState (true, juce::ModalCallbackFunction::create ([this, safe = juce::Component::SafePointer<PresetBar> (this), then] (int result) {
                                     if (safe == nullptr || nameDialog == nullptr)
                                         return;
                                     // The text is read and trimmed before the window is
                                     // destroyed; an empty name still reaches then, where saveAs
                                     // or the library's rename judge it.
                                     const auto name = nameDialog->getTextEditorContents ("name").trim();
                                     nameDialog.reset();
                                     // Only result 1, from OK or the Return key, goes on.
                                     if (result == 1)
                                         then (name);
                                 }),
                                 false);
    // The name ready to be typed over.
    if (auto* editor = nameDialog->getTextEditor ("name"))
    {
        editor->setSelectAllWhenFocused (true);
        editor->grabKeyboardFocus();
        editor->selectAll();
    }
}

void PresetBar::saveAs (const juce::String& name, bool overwriteAsked)
{
    // The name is checked before anything is asked, so no overwrite question comes for a name that
    // cannot be saved.
    if (auto why = PresetLibrary::problemWithName (name); why.isNotEmpty())
        return say ("non salvato: " + why, true);
    if (library.exists (name) && ! overwriteAsked)
    {
        // confirmation holds the box while it is shown; the callback returns at once if the bar
        // has gone.
        confirmation = juce::AlertWindow::showScopedAsync (
            juce::MessageBoxOptions::makeOptionsOkCancel (juce::MessageBoxIconType::QuestionIcon, "Sovrascrivere?",
                                                          juce::String::fromUTF8 ("Esiste gi\xc3\xa0 un preset ") + quoted (name) + ". Sostituirlo con il suono di adesso?",
                                                          "Sovrascrivi", "Annulla", this),
            [this, safe = juce::Component::SafePointer<PresetBar> (this), name] (int result) {
                if (safe == nullptr)
                    return;
                if (result == 1)
                    saveAs (name, true);
                else
                    say ("non salvato: " + quoted (name) + juce::String::fromUTF8 (" \xc3\xa8 rimasto com'era"), false);
            });
        return;
    }
    writePreset (name);
}

void PresetBar::renameCurrent (const juce::String& to)
{
    if (auto result = library.rename (currentName, to); result.failed())
        return say ("non rinominato: " + result.getErrorMessage(), true);
    // becomeCurrent takes the values of now as the reference, so the old reference is put back
    // after it.
    const auto values = presetValues;
    becomeCurrent (to, false);
    presetValues = values; // the sound the preset holds is unchanged, and so is the mark
    refreshName();
    say ("rinominato in " + quoted (to), false);
}

void PresetBar::deleteCurrent()
{
    confirmation = juce::AlertWindow::showScopedAsync (
        juce::MessageBoxOptions::makeOptionsOkCancel (juce::MessageBoxIconType::QuestionIcon, "Eliminare?",
                                                      "Eliminare il preset " + quoted (currentName) + "? Il file va perso.",
                                                      "Elimina", "Annulla", this),
        [this, safe = juce::Component::SafePointer<PresetBar> (this)] (int result) {
            // Any answer but Elimina, or a bar that has gone, leaves the file in place.
            if (safe == nullptr || result != 1)
                return;
            // currentName and presetValues stay, and since the file is gone the next menu disables
            // Salva, Rinomina and Elimina for it.
            if (auto done = library.remove (currentName); done.failed())
                return say (done.getErrorMessage(), true);
            // The sound stays as it is, under a name that Salva come… can give a file again.
            say ("eliminato " + quoted (currentName), false);
        });
}
