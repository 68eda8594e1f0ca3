#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvo
{

/** A dimming panel over busy content: a large spinner and a message below it.

    The owner sets the text and colours, shows and hides the cover, and runs
    its timer at 60 Hz while the cover is in use; each tick repaints the
    spinner.

    Message thread only.
*/
class Cover : public juce::Component,
              public juce::Timer
{
public:
    /** The cover's spinner: an arc without track in the cover's foreground colour. */
    class Spinner : public juce::Component
    {
    public:
        explicit Spinner (Cover&);
        void paint (juce::Graphics&) override;

    private:
        Cover& cover;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
    };

    Cover();
    ~Cover() override;

    /** The radius of the bottom corners (the top corners are square). */
    float cornerRadius = 3.0f;

    /** The colour of the text and the spinner. */
    juce::Colour foregroundColour { 0xffff8040 };

    /** The panel's colour. */
    juce::Colour backgroundColour { 0xe0404040 };

    /** The message below the spinner. */
    juce::String text;

    /** The spinner child. */
    Spinner spinner { *this };

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Cover)
};

} // namespace Orvo
