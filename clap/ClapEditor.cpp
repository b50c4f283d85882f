/*
 * Wraps the processor's editor in an opaque black Holder component that JUCE places into a CLAP
 * host's X11 window. setParent moves the holder onto the desktop under the given window.
 * applyScale runs at construction, on each accepted setScale and after each reparenting; it scales
 * the editor by the host's scale divided by the platform's and resizes the holder to fit the
 * result. getSize multiplies the holder's size back by the platform scale.
 */
#include "ClapEditor.h"

#include <cmath>

namespace TorvaFuzzClap
{
/** The component on the desktop, sized to hold the (possibly scaled) editor. */
class EmbeddedEditor::Holder final : public juce::Component
{
public:
    Holder() { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

EmbeddedEditor::EmbeddedEditor (juce::AudioProcessor& processor)
    : holder (std::make_unique<Holder>()),
      editor (processor.createEditorIfNeeded())
{
    jassert (editor != nullptr);
    holder->addAndMakeVisible (*editor);
    applyScale();
}

EmbeddedEditor::~EmbeddedEditor()
{
    // The holder leaves the desktop first, then the editor is destroyed before the holder that
    // contains it.
    holder->removeFromDesktop();
    editor.reset();
    holder.reset();
}

double EmbeddedEditor::platformScale() const
{
    // Once on the desktop the peer's factor is used; before that, the primary display's, or 1 when
    // none is known.
    if (auto* peer = holder->getPeer())
        return peer->getPlatformScaleFactor();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr && display->scale > 0.0 ? display->scale : 1.0;
}

bool EmbeddedEditor::setScale (double scale)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (! (scale >= 0.25 && scale <= 8.0))
        return false;
    hostScale = scale;
    applyScale();
    return true;
}

void EmbeddedEditor::applyScale()
{
    // X11 hosts give the scale in physical pixels; JUCE scales by the platform's own factor
    // already, so the editor takes what remains.
    const double platform = platformScale();
    // A host scale of 2.0 on a platform at 1.25 gives the editor 1.6. Until the host sends a scale
    // the editor stays at 1.
    const auto scale = (float) (hostScale > 0.0 ? hostScale / platform : 1.0);
    editor->setScaleFactor (scale);
    const auto area = holder->getLocalArea (editor.get(), editor->getLocalBounds());
    holder->setSize (area.getWidth(), area.getHeight());
    editor->setTopLeftPosition (0, 0);
}

void EmbeddedEditor::getSize (uint32_t& width, uint32_t& height) const
{
    const double platform = platformScale();
    width = (uint32_t) std::lround (holder->getWidth() * platform);
    height = (uint32_t) std::lround (holder->getHeight() * platform);
}

bool EmbeddedEditor::setParent (unsigned long x11Window)
{
    if (x11Window == 0)
        return false;
    holder->setVisible (false);
    holder->removeFromDesktop();
    // An editor that takes no keyboard focus lets key presses pass through to the host's window.
    const int flags = editor->getWantsKeyboardFocus() ? 0 : juce::ComponentPeer::windowIgnoresKeyPresses;
    holder->addToDesktop (flags, reinterpret_cast<void*> (x11Window));
    applyScale();
    return holder->isOnDesktop();
}

void EmbeddedEditor::setVisible (bool shouldBeVisible) { holder->setVisible (shouldBeVisible); }
} // namespace TorvaFuzzClap
