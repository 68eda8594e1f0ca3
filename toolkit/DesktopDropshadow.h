#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvo
{

/** A soft shadow behind a desktop window (a popup menu, for example).

    The shadow is a window of its own, 11 pixels larger than its target on
    every side, kept directly behind it, with the target's visibility. Create
    it on the heap and let it go: it deletes itself when its target is deleted.
    Without a compositor the window may show opaque.

    Message thread only.
*/
class DesktopDropshadow : public juce::Component,
                          public juce::ComponentListener
{
public:
    /** The distance by which the shadow reaches beyond its target. */
    static constexpr int shadowMargin = 11;

    explicit DesktopDropshadow (juce::Component& target);
    ~DesktopDropshadow() override;

    /** The window this shadow belongs to, or nullptr once it is gone. */
    juce::Component* getTarget() const { return target.getComponent(); }

    void paint (juce::Graphics&) override;

    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront (juce::Component&) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

private:
    void followTarget();

    juce::Component::SafePointer<juce::Component> target;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopDropshadow)
};

} // namespace Orvo
