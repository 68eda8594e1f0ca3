#pragma once

#include "app/PelioApplication.h"
#include "services/JsonFile.h"

/**
    The application's only top-level window. It owns the application settings
    and the main component, keeps its size within limits, restores its place
    from the settings and saves it when it goes. Its close button asks the
    application to quit, which may ask the user first.

    Message thread only.
*/
class PelioApplication::MainWindow : public juce::DocumentWindow,
                                     private juce::ComponentMovementWatcher
{
public:
    MainWindow (const juce::String& title, juce::LookAndFeel& applicationLookAndFeel);

    /** Saves the window's place, then deletes the main component. */
    ~MainWindow() override;

    static constexpr int minimumContentWidth = 1113;
    static constexpr int minimumHeight = 600;
    static constexpr int maximumSize = 10000;
    static constexpr int fallbackDefaultHeight = 972;
    static constexpr int titleBarHeight = 26;

    /** The height of a first start: 90 % of the main display's usable height. */
    static int getDefaultHeight();

    /** The smallest window width that leaves the content its minimum width. */
    int getMinimumWidth();

    /** Whether an area lies entirely inside the usable area of one display. */
    static bool isOnOneDisplay (juce::Rectangle<int> area);

    /** The window's place in a saved window state; empty when the text holds none. */
    static juce::Rectangle<int> getSavedBounds (const juce::String& windowState);

    Orvo::JsonFile& getSettings() noexcept { return settings; }

    void closeButtonPressed() override;
    void parentHierarchyChanged() override;

private:
    void openSettings();
    void updateLimits();
    void restorePosition();

    void componentMovedOrResized (bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override {}

    Orvo::JsonFile settings;
    juce::SharedResourcePointer<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
