/*
 * Builds and keeps the application's top-level window. The constructor installs the look-and-feel,
 * opens the settings before the main component that is handed them, then sets the size limits and
 * places the window. Opening the settings sets damaged JSON files aside and runs the user content
 * move once, remembered by a flag in the settings. A saved place is used only when it lies wholly
 * on one display; otherwise the window is centred at its minimum width and default height. The
 * destructor writes the window state back to the settings before the content is deleted.
 */
#include "app/MainWindow.h"

#include "app/DamagedFiles.h"
#include "app/MainComponent.h"
#include "app/UserContentMove.h"
#include "platform/Locations.h"

PelioApplication::MainWindow::MainWindow (const juce::String& title, juce::LookAndFeel& applicationLookAndFeel)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, true),
      juce::ComponentMovementWatcher (this)
{
    // The default also reaches components that get no look-and-feel of their own, such as dialogs
    // and tooltips.
    juce::LookAndFeel::setDefaultLookAndFeel (&applicationLookAndFeel);
    setLookAndFeel (&applicationLookAndFeel);

    // This must come first: the main component is given a reference to these settings on the next
    // line.
    openSettings();

    // The window takes ownership; whatever size the content gives it is replaced by
    // restorePosition below.
    setContentOwned (new MainComponent (settings), true);

    setResizable (true, false);
    setUsingNativeTitleBar (false);
    setTitleBarHeight (titleBarHeight);

    // The limits go first so that both the restored and the centred bounds are held within them.
    updateLimits();
    restorePosition();
    setVisible (true);
}

PelioApplication::MainWindow::~MainWindow()
{
    // The place is saved while the window still has it; the content is deleted next, and the
    // look-and-feel is detached last.
    settings.set ("/windowPos", getWindowStateAsString());
    settings.save();

    clearContentComponent();
    setLookAndFeel (nullptr);
}

void PelioApplication::MainWindow::openSettings()
{
    auto folder = Locations::getApplicationDataFolder();
    // Creating an existing folder succeeds, and on a first start the settings and the move need
    // the folder.
    folder.createDirectory();

    auto file = folder.getChildFile ("settings.json");
    // Both files are checked before the settings object is pointed at its file.
    DamagedFiles::keepAsideIfDamaged (file);
    DamagedFiles::keepAsideIfDamaged (folder.getChildFile ("lastKnownState.json"));
    settings.setFile (file);

    // A missing flag reads as false, so the move runs whenever the settings lack it; a repeated
    // run copies nothing that is already as new.
    if (! settings.get ("/movedUserContent", false))
    {
        UserContentMove::run (folder);
        settings.set ("/movedUserContent", true);
        settings.save();
    }
}

int PelioApplication::MainWindow::getDefaultHeight()
{
    // Example: a usable height of 1200 pixels gives 1080.
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return juce::roundToInt (display->userArea.getHeight() * 0.9);

    return fallbackDefaultHeight;
}

int PelioApplication::MainWindow::getMinimumWidth()
{
    auto border = getBorderThickness();
    auto width = border.getLeftAndRight() + minimumContentWidth;

    // The native frame is known only once the window has a peer, which is why a peer change
    // recomputes the limits.
    if (auto* peer = getPeer())
        if (auto frame = peer->getFrameSizeIfPresent())
            width += frame->getLeftAndRight();

    return width;
}

bool PelioApplication::MainWindow::isOnOneDisplay (juce::Rectangle<int> area)
{
    // An area that spans two displays is rejected even when both together cover it.
    for (auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (display.userArea.contains (area))
            return true;

    return false;
}

juce::Rectangle<int> PelioApplication::MainWindow::getSavedBounds (const juce::String& windowState)
{
    // The framework's text: an optional "fs", then x, y, width and height (then the frame).
    auto tokens = juce::StringArray::fromTokens (windowState, false);
    // Example: "fs 10 20 800 600" gives x 10, y 20, width 800 and height 600.
    tokens.removeEmptyStrings();

    // On an empty array tokens[0] is an empty string, so empty text reaches the size check and
    // yields an empty rectangle.
    if (tokens[0] == "fs")
        tokens.remove (0);

    if (tokens.size() < 4)
        return {};

    return { tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(), tokens[3].getIntValue() };
}

void PelioApplication::MainWindow::updateLimits()
{
    setResizeLimits (getMinimumWidth(), minimumHeight, maximumSize, maximumSize);
}

void PelioApplication::MainWindow::restorePosition()
{
    auto saved = settings.get ("/windowPos", juce::String());
    // The short-circuit skips the restore entirely when the saved place is not on one display,
    // e.g. a display that is no longer connected.
    auto restored = isOnOneDisplay (getSavedBounds (saved)) && restoreWindowStateFromString (saved);

    // After a restore, full-screen and minimised windows stay as they are; any other window must
    // still lie on one display in the bounds it actually took.
    if (restored && (isFullScreen() || isMinimised() || isOnOneDisplay (getBounds())))
        return;

    // Centring sizes a normal window, so full screen is left first.
    if (isFullScreen())
        setFullScreen (false);

    // Example: a default height of 1080 lies within 600 to 10000 and is kept.
    centreWithSize (getMinimumWidth(), juce::jlimit (minimumHeight, maximumSize, getDefaultHeight()));
}

void PelioApplication::MainWindow::closeButtonPressed()
{
    // Going through the application lets a non-empty queue ask the user before quitting.
    if (auto* application = juce::JUCEApplication::getInstance())
        application->systemRequestedQuit();
}

void PelioApplication::MainWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    // Rounded corners are the window manager's business here: nothing to ask for.
}

void PelioApplication::MainWindow::componentMovedOrResized (bool, bool) {}

void PelioApplication::MainWindow::componentPeerChanged()
{
    // A new peer can bring a different frame size, which enters the minimum width.
    updateLimits();
}
