#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The account button at the top right: the account's picture in a circle, or
    a plain circle with a person's outline while there is no picture. A click
    opens the account menu (the owner's onClick).

    Message thread only.
*/
class GUI_Avatar : public juce::Button
{
public:
    GUI_Avatar();
    ~GUI_Avatar() override;

    /** Loads the picture from a file; a missing or unreadable file clears it. */
    void loadPicture (const juce::File& file);
    bool hasPicture() const noexcept { return picture.isValid(); }

    static constexpr int size = 49;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::Image picture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
