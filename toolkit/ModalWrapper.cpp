/*
 * Paints what sits behind a modal. rebuildBackdrop() snapshots the parent with every visible
 * ModalWrapper hidden, blurs the snapshot and tints it with overlayColour. paint() draws that
 * image, or just the colour, and then a blurred rounded-rectangle shadow under the wrapped modal.
 * The backdrop stays until it is rebuilt or cleared, so it must be rebuilt after the parent's
 * content or size changes. The shadow mask is cached and redrawn only when the modal's size
 * changes.
 */
#include "toolkit/ModalWrapper.h"

#include "toolkit/ImageEffects.h"
#include "toolkit/Modal.h"

namespace Orvo
{

ModalWrapper::ModalWrapper (Modal& modalToWrap)
    : modal (modalToWrap)
{
    setOpaque (false);
}

ModalWrapper::~ModalWrapper() = default;

void ModalWrapper::rebuildBackdrop()
{
    auto* parent = getParentComponent();

    // An opaque overlay would hide the whole snapshot, and a zero-size parent can't be
    // snapshotted, so both cases just drop the backdrop.
    if (parent == nullptr || overlayColour.isOpaque() || parent->getWidth() <= 0 || parent->getHeight() <= 0)
    {
        backdrop = {};
        return;
    }

    // Neither this modal nor any other shown one belongs in the snapshot.
    juce::Array<juce::Component*> hidden;

    for (auto* child : parent->getChildren())
    {
        if (child->isVisible() && (child == this || dynamic_cast<ModalWrapper*> (child) != nullptr))
        {
            child->setVisible (false);
            hidden.add (child);
        }
    }

    auto snapshot = parent->createComponentSnapshot (parent->getLocalBounds(), true, 1.0f);

    // Each component hidden above is shown again as soon as the snapshot exists.
    for (auto* child : hidden)
        child->setVisible (true);

    snapshot = snapshot.convertedToFormat (juce::Image::ARGB);
    applyStackBlur (snapshot, blurRadius);

    {
        juce::Graphics g (snapshot);
        g.fillAll (overlayColour);
    }

    backdrop = snapshot;
    repaint();
}

void ModalWrapper::clearBackdrop()
{
    backdrop = {};
}

void ModalWrapper::paint (juce::Graphics& g)
{
    if (overlayColour.isOpaque() || ! backdrop.isValid())
        g.fillAll (overlayColour);
    else
        g.drawImageAt (backdrop, 0, 0);

    auto modalBounds = modal.getBounds();

    if (modalBounds.isEmpty())
        return;

    const int margin = 2 * shadowRadius;
    const int imageWidth = modalBounds.getWidth() + 4 * shadowRadius;
    const int imageHeight = modalBounds.getHeight() + 4 * shadowRadius;

    if (shadow.getWidth() != imageWidth || shadow.getHeight() != imageHeight)
    {
        // With shadowRadius 30 and a 200×100 modal, the mask is 320×220 with the shape at (60,
        // 60), which leaves room for the blur to spread.
        shadow = juce::Image (juce::Image::SingleChannel, imageWidth, imageHeight, true);
        juce::Graphics sg (shadow);
        sg.setColour (juce::Colours::white);
        sg.fillRoundedRectangle (juce::Rectangle<int> (margin, margin, modalBounds.getWidth(), modalBounds.getHeight()).toFloat(),
                                 modal.cornerRadius);
        applyStackBlur (shadow, shadowRadius);
    }

    g.setColour (shadowColour);
    // The single-channel mask is drawn as an alpha mask filled with shadowColour, moved by
    // shadowOffset.
    g.drawImageAt (shadow, modalBounds.getX() - margin + shadowOffset.x, modalBounds.getY() - margin + shadowOffset.y, true);
}

} // namespace Orvo
