#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvo
{

/** A keyboard-focus ring that follows the focused component.

    On every focus change the highlighter moves into the focused component's
    nearest viewport (or its top-level component) and surrounds it; it follows
    moves, resizes, visibility and enablement changes of the component and of
    its ancestors. The focused component may set the properties "focus" (margin,
    default 3), "focusLeft", "focusRight", "focusTop", "focusBottom" (extra
    margins) and "enableFocusHighlighter" (false hides the ring). Text editors,
    components named "Options", hidden, disabled and desktop components get no
    ring.

    Message thread only.
*/
class FocusHighlighter : public juce::Component,
                         private juce::FocusChangeListener,
                         private juce::ComponentListener
{
public:
    FocusHighlighter();
    ~FocusHighlighter() override;

    /** The component the ring now surrounds (or last surrounded), or nullptr. */
    juce::Component* getWatchedComponent() const { return watched.get(); }

    /** Places the ring for a newly focused component (nullptr for none). */
    void update (juce::Component* focused);

    void paint (juce::Graphics&) override;

protected:
    void enablementChanged() override;

private:
    void globalFocusChanged (juce::Component*) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentEnablementChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    bool shouldShowFor (juce::Component&) const;
    void stopListening();

    juce::WeakReference<juce::Component> watched;
    juce::Array<juce::WeakReference<juce::Component>> listenedTo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusHighlighter)
};

} // namespace Orvo
