#pragma once

#include "toolkit/Spinner.h"

/** Stands in for the product pages while the catalogue is being fetched: a
    sentence and a bar spinner below it. With no products in the account the
    sentence says so instead. When it is hidden for the first time it logs how
    long the start took.

    Message thread only.
*/
class GUI_LoadingScreen : public juce::Component
{
public:
    GUI_LoadingScreen();
    ~GUI_LoadingScreen() override;

    /** Chooses the sentence: no products, or the catalogue being updated. */
    void setNoProducts (bool noProductsInAccount);
    bool hasNoProducts() const noexcept { return noProducts; }

    /** The sentence that is painted now. */
    juce::String getText() const;

    static constexpr juce::uint32 textColour = 0xff94aac2;
    static constexpr const char* noProductsText = "There are no proudcts in your account.";
    static constexpr const char* updatingText = "Updating product catalog...";

    Orvo::Spinner spinner;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

private:
    bool noProducts = false;
    bool startUpTimeLogged = false;
    const double createdAt;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_LoadingScreen)
};
