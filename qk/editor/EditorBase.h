#pragma once

#include "qk/art/ArtSource.h"
#include "qk/art/ArtStore.h"
#include "qk/art/FaceArt.h"
#include "qk/controls/LookAndFeel.h"
#include "qk/editor/DevicePictureCache.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace qk
{

/** The editor every face of the library derives from.

    It holds the face's art through the process-wide art cache, sets the library look-and-feel on
    itself, fits a face of a fixed design size into a resizable window with one uniform scale and
    letterboxing, paints the backdrop and the face's base picture (or a plain header when the face
    has no panel art), and shows the maker's logo badge with its about panel.

    A subclass builds its components after this constructor, calls applyInitialSize() last, places
    its controls in layoutContent() and calls this paint() before painting its own layers.

    Message thread only. The editor must not outlive its processor.
*/
class EditorBase : public juce::AudioProcessorEditor,
                   public juce::Timer
{
public:
    /** Names the about panel and the fallback header show; the face passes its build's values. */
    struct Identity
    {
        juce::String productName;
        juce::String version;
        juce::String makerName;
        juce::String webAddress;
    };

    /** Takes the shared art cache and the store of this source; a design size of 0 or less makes
        the face fill the whole editor. Without an identity the product name is the processor's. */
    EditorBase (juce::AudioProcessor& processor, const ArtSource& source, int designWidth, int designHeight,
                Identity identity = {});
    ~EditorBase() override;

    /** Makes the editor resizable (design size up to 6000 x 6000) and gives it its first size. */
    void applyInitialSize();

    /** The size factor for the first size, 1.0 to 1.5, from the work areas of the primary display
        and of the display under the mouse. */
    static float initialScale (int designWidth, int designHeight);

    /** initialScale for a given list of work areas; 1.5 when none has a positive size. */
    static float initialScaleForWorkAreas (int designWidth, int designHeight,
                                           const std::vector<juce::Rectangle<int>>& workAreas);

    /** The largest rectangle of the design aspect centred in bounds (bounds itself for an empty design). */
    static juce::Rectangle<int> fitFace (juce::Rectangle<int> bounds, int designWidth, int designHeight);

    /** Whether the window is noticeably larger than the face, so that the margins get a vignette. */
    static bool wantsVignette (juce::Rectangle<int> face, juce::Rectangle<int> bounds);

    juce::Rectangle<int> faceBounds() const;
    float faceScale() const;

    /** The description rectangle "layout." + name (or the fallback), design pixels mapped into the window. */
    juce::Rectangle<int> layoutBounds (const juce::String& name, juce::Rectangle<float> fallback) const;

    /** The rectangle handed to layoutContent. */
    juce::Rectangle<int> contentBounds() const;

    /** Where the logo badge sits. */
    juce::Rectangle<int> logoBounds() const;

    /** Tiles the backdrop art over the editor and darkens the margins around the face. */
    void paintBackdrop (juce::Graphics&);

    /** Shows the about panel over the whole editor, building it on first use. */
    void showAbout();

    /** Drops every decoded image of the face's store, then calls artReleased(). */
    void releaseArt();

    /** Under AAX, the host parameter index of the control (or its nearest tagged parent); else -1. */
    int getControlParameterIndex (juce::Component&) override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getDesignWidth() const noexcept { return designWidth; }
    int getDesignHeight() const noexcept { return designHeight; }
    const Identity& getIdentity() const noexcept { return identity; }

    //==============================================================================
    /** The maker's logo as a button; a click opens the about panel. */
    class LogoBadge : public juce::Button
    {
    public:
        LogoBadge();

        /** The editor's art, not owned. */
        FaceArt* faceArt = nullptr;

        /** When both its sides are positive, the area the logo is drawn in instead of the bounds. */
        juce::Rectangle<float> artArea;

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogoBadge)
    };

    /** Name, version, provenance, the maker's web link and a Close button, over the whole editor. */
    class AboutPanel : public juce::Component
    {
    public:
        explicit AboutPanel (const Identity& shown);
        ~AboutPanel() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        LookAndFeel lookAndFeel;
        juce::Label nameLabel, versionLabel, provenanceLabel;
        juce::TextButton webLink, closeButton { "Close" };

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutPanel)
    };

    AboutPanel* getAboutPanel() const noexcept { return aboutPanel.get(); }
    LogoBadge& getLogoBadge() noexcept { return logoBadge; }

protected:
    /** Places the face's controls; called by resized(). */
    virtual void layoutContent (juce::Rectangle<int> content);

    /** Called after releaseArt() dropped the decoded images. */
    virtual void artReleased();

    FaceArt& getFaceArt() noexcept { return faceArt; }
    const FaceArt& getFaceArt() const noexcept { return faceArt; }

    /** Device-resolution copies of pictures that stay put; emptied by releaseArt(). */
    DevicePictureCache& getPictureCache() noexcept { return pictureCache; }

    /** Draws a piece stretched into area (under transform, in this editor's coordinates) at the
        display scale, from the picture cache when the piece stays put. */
    void drawPiece (juce::Graphics&, const ArtPiece&, const juce::String& slot, juce::Rectangle<float> area,
                    const juce::AffineTransform& transform, float displayScale, float opacity = 1.0f);

    /** As drawPiece, for a piece that moves, swells or squashes without turning (its transform
        and restTransform neither turn nor shear): while it moves it is made from a device copy
        at rest instead of being resampled whole on every paint. */
    void drawPieceFromRest (juce::Graphics&, const ArtPiece&, const juce::String& slot, juce::Rectangle<float> area,
                            const juce::AffineTransform& transform, const juce::AffineTransform& restTransform,
                            float displayScale, float opacity = 1.0f);

    /** What paint() draws outside the face: the ink, the backdrop and the vignette (under an
        opaque panel the face's own area is left out). */
    void paintMargins (juce::Graphics&);

    /** What paint() draws over the face: the panel and its lettering, at the display scale. */
    void paintFacePicture (juce::Graphics&);

private:
    void timerCallback() override;
    void paintFallbackHeader (juce::Graphics&);

    std::unique_ptr<AboutPanel> aboutPanel;
    std::shared_ptr<ArtStoreCache> artCache;
    FaceArt faceArt;
    LogoBadge logoBadge;
    LookAndFeel lookAndFeel;
    int designWidth = 0;
    int designHeight = 0;
    Identity identity;
    DevicePictureCache pictureCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorBase)
};

} // namespace qk
