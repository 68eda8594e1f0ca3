#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvo
{

class Modal;

/** The component that covers a modal's parent while the modal is shown: it
    paints a blurred snapshot of the parent (or a plain overlay colour) and the
    modal's drop shadow, and holds the modal as its child. Clicks on it do not
    reach the parent.

    Message thread only.
*/
class ModalWrapper : public juce::Component
{
public:
    explicit ModalWrapper (Modal&);
    ~ModalWrapper() override;

    /** Painted over the blurred snapshot; an opaque colour replaces the snapshot. */
    juce::Colour overlayColour { juce::Colour (0xff303038).withAlpha (0.5f) };

    /** The blur radius of the backdrop. */
    int blurRadius = 20;

    /** The modal's drop shadow. */
    juce::Point<int> shadowOffset { 0, 10 };
    int shadowRadius = 30;
    juce::Colour shadowColour { juce::Colours::black };

    /** Takes a new snapshot of the parent, without any shown modal in it. */
    void rebuildBackdrop();

    /** Drops the snapshot. */
    void clearBackdrop();

    /** The blurred snapshot, or an invalid image. */
    const juce::Image& getBackdrop() const noexcept { return backdrop; }

    void paint (juce::Graphics&) override;

private:
    Modal& modal;
    juce::Image backdrop;
    juce::Image shadow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalWrapper)
};

} // namespace Orvo
