/*  Renders the toolkit's widgets, dialogs, the sign-in form and a markdown
    sample in their states into PNG files, and prints their paths, so that a
    person can look at them. Needs a display (scripts/gallery runs it under
    Xvfb when there is none).

        pelio_gallery OUTPUT_FOLDER
*/

#include "gui/GUI_Background.h"
#include "gui/GUI_LookAndFeel.h"
#include "tests/gui/XServerAtoms.h"
#include "toolkit/Cover.h"
#include "toolkit/DesktopDropshadow.h"
#include "toolkit/FocusHighlighter.h"
#include "toolkit/GridView.h"
#include "toolkit/IconTextEditor.h"
#include "toolkit/IOSToggle.h"
#include "toolkit/MarkdownViewerComponent.h"
#include "toolkit/ModalDialog.h"
#include "toolkit/ModalLogin.h"
#include "toolkit/PathButton.h"
#include "toolkit/Spinner.h"

#include <iostream>

namespace
{
juce::File outputFolder;

void save (juce::Image image, const juce::String& name)
{
    auto file = outputFolder.getChildFile (name + ".png");
    // FileOutputStream writes to the end of an existing file, so the old PNG is deleted first;
    // without this, a second run would add a new image after the old one in the same file.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;

    // The image is only written if the stream opened. Each successful file is listed on stdout and
    // each failure on stderr.
    if (stream.openedOk() && png.writeImageToStream (image, stream))
        std::cout << file.getFullPathName() << std::endl;
    else
        std::cerr << "Could not write " << file.getFullPathName() << std::endl;
}

// Passing true includes child components, so snapshotting a Stage captures every widget added to
// it, at scale 1.0.
void save (juce::Component& component, const juce::String& name)
{
    save (component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f), name);
}

// Runs the message loop for 30 ms so that the repaints, focus changes and async messages queued by
// the calls before it are handled before a snapshot is taken.
void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

/** An opaque stage on the desktop, so that its children can take the focus. */
struct Stage : public juce::Component
{
    // A component has to be on the desktop, or inside one that is, before a child can take
    // keyboard focus. renderSmallWidgets and renderLogin rely on this. The stage is placed at
    // 40,40 with no window style flags.
    Stage (int width, int height, juce::Colour c = juce::Colour (0xff191f26)) : colour (c)
    {
        setOpaque (true);
        setBounds (40, 40, width, height);
        addToDesktop (0);
        setVisible (true);
    }

    ~Stage() override { removeFromDesktop(); }
    // The stage is marked opaque, so it must fill every pixel. Otherwise the uncovered area would
    // hold undefined contents.
    void paint (juce::Graphics& g) override { g.fillAll (colour); }

    juce::Colour colour;
};

//==============================================================================
void renderTheme()
{
    // The background and the two windows are snapshotted without ever going on the desktop; only
    // the controls stage below is shown on screen.
    GUI_Background background;
    background.setSize (548, 548);
    save (background, "theme-background");

    struct Window : public juce::DocumentWindow
    {
        explicit Window (const juce::String& title)
            : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, false)
        {
            // The title bar is drawn by the look-and-feel inside the component rather than by the
            // system, so it appears in the snapshot.
            setUsingNativeTitleBar (false);
            setSize (720, 400);
        }
    };

    Window main ("Orvo Pelio"), logs ("Orvo Pelio logging window");
    save (main, "theme-main-window");
    save (logs, "theme-other-window");

    // Buttons, toggles, progress bars and a combo box on the content colour.
    Stage stage (520, 260);
    // Each button stands for one look. setState below forces the hover and pressed looks directly,
    // without any mouse event.
    juce::TextButton normal ("Button"), over ("Hovered"), down ("Pressed"), disabled ("Disabled");
    Orvo::IOSToggle off ("Automatic updates"), on ("Notifications"), halfway ("Moving"), toggleDisabled ("Disabled switch");
    double progressValue = 0.4;
    // ProgressBar keeps a reference to the double, so progressValue is declared before the bar and
    // outlives it.
    juce::ProgressBar progress (progressValue);
    juce::ComboBox combo, comboDisabled;

    // The buttons go in a row, 110 pixels wide with 10-pixel gaps, so x runs 10, 130, 250, 370.
    int x = 10;
    for (auto* b : { &normal, &over, &down, &disabled })
    {
        b->setBounds (x, 10, 110, 30);
        stage.addAndMakeVisible (*b);
        x += 120;
    }

    over.setState (juce::Button::buttonOver);
    down.setState (juce::Button::buttonDown);
    disabled.setEnabled (false);

    // The toggles go in a column in 35-pixel steps from y 60: 60, 95, 130, 165.
    int y = 60;
    for (auto* t : { &off, &on, &halfway, &toggleDisabled })
    {
        t->setBounds (10, y, 240, 30);
        stage.addAndMakeVisible (*t);
        y += 35;
    }

    on.setToggleState (true, juce::dontSendNotification);
    // The switch that is on gets position 1.0 as well as its state. The one called halfway gets
    // 0.4 and its state stays off.
    on.position = 1.0f;
    halfway.position = 0.4f;
    toggleDisabled.setEnabled (false);

    progress.setBounds (270, 60, 240, 24);
    progress.setTextToDisplay ("40 %");
    stage.addAndMakeVisible (progress);

    // Item IDs start at 1, because a ComboBox treats ID 0 as no selection; setSelectedId (1) shows
    // "Icons".
    combo.addItemList ({ "Icons", "List" }, 1);
    combo.setSelectedId (1);
    combo.setBounds (270, 100, 240, 26);
    comboDisabled.addItemList ({ "Disabled" }, 1);
    comboDisabled.setSelectedId (1);
    comboDisabled.setEnabled (false);
    comboDisabled.setBounds (270, 140, 240, 26);
    stage.addAndMakeVisible (combo);
    stage.addAndMakeVisible (comboDisabled);
    settle();
    save (stage, "theme-controls");
}

// Menus, a tooltip and scrollbars are painted by calling the look-and-feel's draw methods onto
// images, so no menu or tooltip window is opened.
void renderMenusAndTooltips (GUI_LookAndFeel& lf)
{
    // The image is cleared to transparent, so any area the look-and-feel leaves unpainted stays
    // see-through in the PNG.
    juce::Image menu (juce::Image::ARGB, 240, 170, true);
    {
        // The Graphics lives in its own scope so it is destroyed, ending all drawing, before the
        // image is saved.
        juce::Graphics g (menu);
        lf.drawPopupMenuBackground (g, 240, 170);
        lf.drawPopupMenuSectionHeader (g, { 0, 4, 240, 24 }, "Account");
        // The flags are, in order: separator, active, highlighted, ticked, has submenu. The rows
        // below change one flag each: highlighted, ticked, a separator, then inactive with a
        // submenu.
        lf.drawPopupMenuItem (g, { 4, 30, 232, 26 }, false, true, false, false, false, "Version history", "Ctrl+H", nullptr, nullptr);
        lf.drawPopupMenuItem (g, { 4, 56, 232, 26 }, false, true, true, false, false, "Highlighted entry", {}, nullptr, nullptr);
        lf.drawPopupMenuItem (g, { 4, 82, 232, 26 }, false, true, false, true, false, "Ticked entry", {}, nullptr, nullptr);
        // The rows are stacked by hand: each y is the previous y plus its height, so 30+26=56,
        // 56+26=82, 82+26=108, and 108+10=118.
        lf.drawPopupMenuItem (g, { 4, 108, 232, 10 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
        lf.drawPopupMenuItem (g, { 4, 118, 232, 26 }, false, false, false, false, true, "Disabled with submenu", {}, nullptr, nullptr);
    }
    save (menu, "theme-popup-menu");

    juce::Image tooltip (juce::Image::ARGB, 220, 40, true);
    {
        juce::Graphics g (tooltip);
        lf.drawTooltip (g, "Show the download queue", 220, 40);
    }
    save (tooltip, "theme-tooltip");

    Stage stage (120, 220);
    juce::ScrollBar normal (true), hovered (true);
    for (auto* bar : { &normal, &hovered })
    {
        // Both bars are vertical, and their thumb covers 20 to 30 of a 0 to 100 range.
        bar->setRangeLimits (0.0, 100.0);
        bar->setCurrentRange (20.0, 30.0);
        stage.addAndMakeVisible (*bar);
    }
    normal.setBounds (20, 10, 12, 200);
    hovered.setBounds (70, 10, 12, 200);
    settle();

    juce::Image bars (juce::Image::ARGB, 120, 220, true);
    {
        juce::Graphics g (bars);
        g.fillAll (juce::Colour (0xff191f26));
        // Here the thumb is given in pixels, starting at 50 with a length of 60, no matter what
        // range the bars hold. The only difference between the two calls is the isMouseOver
        // argument.
        lf.drawScrollbar (g, normal, 20, 10, 12, 200, true, 50, 60, false, false);
        lf.drawScrollbar (g, hovered, 70, 10, 12, 200, true, 50, 60, true, false);
    }
    save (bars, "theme-scrollbars-normal-and-hovered");
}

//==============================================================================
void renderSmallWidgets()
{
    Stage stage (420, 120, juce::Colour (0xff252f3a));
    // All five buttons get the same icon arguments and differ only in the state set below.
    Orvo::PathButton normal ("ellipsis-v.svg", 0.1f, true), hovered ("ellipsis-v.svg", 0.1f, true),
        toggled ("ellipsis-v.svg", 0.1f, true), disabled ("ellipsis-v.svg", 0.1f, true),
        focused ("ellipsis-v.svg", 0.1f, true);
    int x = 20;

    for (auto* b : { &normal, &hovered, &toggled, &disabled, &focused })
    {
        // Each button is 48 pixels wide with a 32-pixel gap, so x runs 20, 100, 180, 260, 340.
        b->setBounds (x, 30, 48, 48);
        stage.addAndMakeVisible (*b);
        x += 80;
    }

    hovered.setState (juce::Button::buttonOver);
    toggled.setToggleState (true, juce::dontSendNotification);
    disabled.setEnabled (false);

    Orvo::FocusHighlighter highlighter;
    // Focus works here because the stage is on the desktop. The highlighter is pointed at the
    // focused button before settling, so its highlight is in the snapshot.
    focused.grabKeyboardFocus();
    highlighter.update (&focused);
    settle();
    save (stage, "widget-path-buttons-normal-hovered-toggled-disabled-focused");

    // A fixed 1500 ms clock makes the spinner frames the same on every run. The real counter is
    // put back once the spinner and cover snapshots are taken.
    Orvo::Spinner::millisecondClock = []
    { return (juce::uint32) 1500; };
    Orvo::Spinner ring, bar;
    ring.setSize (120, 120);
    bar.thickness = 4.0f;
    bar.setSize (250, 8);
    save (ring, "widget-spinner-ring");
    save (bar, "widget-spinner-bar");

    Orvo::Cover cover;
    cover.text = "Fetching product data...";
    cover.setSize (600, 500);
    save (cover, "widget-cover");
    Orvo::Spinner::millisecondClock = &juce::Time::getMillisecondCounter;

    Stage popup (200, 300, juce::Colour (0xff191f26));
    auto* shadow = new Orvo::DesktopDropshadow (popup);
    save (*shadow, "widget-dropshadow");
}

//==============================================================================
struct Backdrop : public juce::Component
{
    // The fill colour shows in a 168-pixel strip on the left, with the themed background to its
    // right, making a page for the dialogs to sit over.
    Backdrop()
    {
        addAndMakeVisible (background);
        background.setBounds (168, 0, 900, 700);
        setOpaque (true);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff13161b));
        g.setColour (juce::Colour (0xff94aac2));
        g.setFont (22.0f);

        // The twelve labels form a 4 by 3 grid, with column i % 4 and row i / 4. For example, i =
        // 5 goes to x 200+220=420 and y 60+200=260.
        for (int i = 0; i < 12; ++i)
            g.drawText ("Product " + juce::String (i + 1), 200 + (i % 4) * 220, 60 + (i / 4) * 200, 200, 30, juce::Justification::centredLeft);
    }

    GUI_Background background;
};

struct BackdropStage : public Stage
{
    BackdropStage() : Stage (1100, 760)
    {
        addAndMakeVisible (backdrop);
        // This runs after Stage's constructor has set the 1100 by 760 bounds, so the backdrop
        // covers the whole stage.
        backdrop.setBounds (getLocalBounds());
    }

    Backdrop backdrop;
};

void renderDialogs()
{
    BackdropStage stage;
    Orvo::ModalDialog dialog;

    // Here the button labels are parsed from one string; the later calls pass a list directly.
    dialog.setContent ("Stop downloads?", "Downloads are running. Do you want to *stop them* and quit?", Orvo::ModalDialog::parseButtonLabels (" Continue | Stop "), nullptr);
    dialog.show (&stage, [] (int) {});
    settle();
    save (stage, "dialog-two-buttons-focused");

    // The same dialog object is reused for the next snapshots, so the forced hover is reset
    // straight after its snapshot.
    dialog.getDialogButton (0).setState (juce::Button::buttonOver);
    save (stage, "dialog-hovered-first-button");
    dialog.getDialogButton (0).setState (juce::Button::buttonNormal);

    // setContent replaces the title, text and buttons of the reused dialog; an empty list gives
    // the dialog with no buttons.
    dialog.setContent ("Error", "Can not connect to *content.orvo.example*.", {}, nullptr);
    dialog.show (&stage);
    settle();
    save (stage, "dialog-no-buttons");

    dialog.setContent ("Version history", "What is new:", { "Close" }, nullptr);
    // The viewer is created with new and handed to addComponent. clearComponents at the end
    // removes it from the dialog.
    auto* notes = new Orvo::MarkdownViewerComponent ("# 3.0.19\n* Faster downloads\n* New sidebar\n\n## 3.0.18\n- Fixes");
    notes->setSize (600, 240);
    dialog.addComponent (notes, true);
    dialog.show (&stage);
    settle();
    save (stage, "dialog-with-markdown");

    // The second dialog is shown on the same stage while the first is still showing, so the
    // snapshot captures one over the other.
    Orvo::ModalDialog second;
    second.setContent ("Second", "A modal over another one.", { "Cancel", "OK" }, nullptr);
    second.show (&stage);
    settle();
    save (stage, "dialog-over-dialog");
    // The dialogs are dismissed in reverse order of showing, top one first.
    second.dismiss();
    dialog.dismiss();
    dialog.clearComponents();
}

void renderLogin()
{
    BackdropStage stage;
    Orvo::ModalLogin login (1013);
    login.setName ("Sign in to Orvo");
    login.submitButton.setButtonText ("Sign in");
    login.submitButton.iconName = Orvo::ModalLogin::getInlineIcon ("login-sign-up");
    login.busyText = "Logging you in.\n\nPlease wait.";

    login.show (&stage);
    settle();
    save (stage, "login-empty-email-focused");

    login.emailField.getEditor().setText ("someone@example.com");
    login.passwordField.getEditor().setText ("secret-password");
    // This works because BackdropStage is on the desktop, and it moves focus away from where show
    // left it.
    login.passwordField.getEditor().grabKeyboardFocus();
    settle();
    save (stage, "login-filled-password-focused");

    // sendNotificationSync runs the toggle's change handling straight away, before settle and the
    // snapshot.
    login.revealButton.setToggleState (true, juce::sendNotificationSync);
    settle();
    save (stage, "login-password-revealed");

    login.showError ("The e-mail address or the password is not correct.\nPlease try again, or reset your password.\nThird line of the error.");
    login.setEnabled (true);
    settle();
    save (stage, "login-error");

    login.showError ({});
    login.submit();
    settle();
    save (stage, "login-busy");
    login.setEnabled (true);
    login.dismiss();
}

//==============================================================================
void renderMarkdown()
{
    // The sample mixes every list marker (*, -, + and numbered), a wrapped continuation line, a
    // line that starts with digits but has no list dot, a rule, a tab-indented entry and a # with
    // no space after it, so each case can be checked.
    Orvo::MarkdownViewerComponent viewer (
        "# Orvo Pelio 3.0.19\n"
        "Released in December.\n"
        "\n"
        "## New\n"
        "* Downloads run over HTTP/2 with up to eight streams.\n"
        "  Long entries wrap and continue under their bullet, as this line shows when the view is narrow enough.\n"
        "- A new sidebar.\n"
        "+ Plus-sign bullets.\n"
        "1. Numbered entries keep their number.\n"
        "2024 was the year of the first release.\n"
        "---\n"
        "### Fixed\n"
        "\t* Nested entry, indented by a tab.\n"
        "#hashtag stays as typed, as do *stars* and [links](https://example.com).\n");
    viewer.setSize (520, 560);
    save (viewer, "markdown-sample");
}

void renderGrid()
{
    struct CardModel : public Orvo::GridViewModel
    {
        // Seven cards do not fill the rows evenly, so the last row is partly empty.
        int getNumItems() override { return 7; }

        juce::Component* refreshComponentForItem (int index, bool selected, juce::Component* existing) override
        {
            struct Card : public juce::Component
            {
                void paint (juce::Graphics& g) override
                {
                    g.setColour (selected ? juce::Colour (0xff252f3a).brighter (0.3f) : juce::Colour (0xff252f3a));
                    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
                    g.setColour (juce::Colour (0xff94aac2));
                    g.drawText (getName(), getLocalBounds(), juce::Justification::centred);
                }

                bool selected = false;
            };

            // A non-null existing is always a card this function returned earlier, so it is cast
            // back and updated instead of being rebuilt.
            auto* card = existing != nullptr ? static_cast<Card*> (existing) : new Card();
            card->setName ("Product " + juce::String (index + 1));
            card->selected = selected;
            // index % 3 == 1 makes indices 1 and 4 120 pixels tall and the rest 90, so the rows
            // have mixed heights.
            card->setSize (150, index % 3 == 1 ? 120 : 90);
            return card;
        }
    };

    CardModel model;
    Orvo::GridView grid ("products", &model);
    grid.setColour (Orvo::GridView::backgroundColourId, juce::Colour (0xff191f26));
    grid.columnGap = 35;
    grid.rowGap = 35;
    grid.setSize (620, 420);
    grid.updateContent();
    // Index 4 is the fifth card, which is why the file name ends in 5.
    grid.selectItemInternal (4, true, true);
    save (grid, "grid-view-selected-item-5");
    grid.setModel (nullptr);
}
} // namespace

//==============================================================================
int main (int argc, char** argv)
{
    // The exit code is 2 for a missing argument and 1 when the folder cannot be created.
    if (argc < 2)
    {
        std::cerr << "usage: pelio_gallery OUTPUT_FOLDER" << std::endl;
        return 2;
    }

    // A relative argument is resolved against the working directory, while an absolute one is used
    // as given.
    outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // createDirectory also succeeds when the folder already exists, so reruns write into the same
    // folder.
    if (! outputFolder.createDirectory())
    {
        std::cerr << "Could not create " << outputFolder.getFullPathName() << std::endl;
        return 1;
    }

    test::internWindowManagerAtoms();

    juce::ScopedJuceInitialiser_GUI framework;
    {
        // The look-and-feel lives in an inner scope. The components in each render function are
        // destroyed when it returns, and the default is cleared before the look-and-feel is
        // destroyed, all while the framework is still initialised.
        GUI_LookAndFeel lookAndFeel;
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        renderTheme();
        renderMenusAndTooltips (lookAndFeel);
        renderSmallWidgets();
        renderDialogs();
        renderLogin();
        renderMarkdown();
        renderGrid();

        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    return 0;
}
