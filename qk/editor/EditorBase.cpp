/*
 * Shows a face of fixed design size in a resizable editor window, scaled to keep its proportions
 * and centred. The layout and paint code derives its geometry from the current window size through
 * faceBounds() and faceScale(), so no rectangle has to be kept in step. A resize stores the new
 * scale with the art, places the logo badge and then hands the content area to layoutContent(). A
 * paint fills the margins first and puts the panel and lettering over them through the picture
 * cache, or draws a plain header when there is no panel. The constructor sets no size:
 * applyInitialSize() has to be called for that.
 */
#include "qk/editor/EditorBase.h"

#include "qk/controls/Fonts.h"
#include "qk/controls/Palette.h"

#include <cmath>

namespace qk
{

namespace
{
    constexpr int maximumWindowSide = 6000;
    constexpr float largestInitialScale = 1.5f;

    // Runs in the constructor's initialiser list on artCache, so that member has to be declared
    // before faceArt. Without a cache the store is null, which releaseArt() checks for.
    ArtStore* storeOf (const std::shared_ptr<ArtStoreCache>& cache, const ArtSource& source)
    {
        return cache != nullptr ? cache->storeFor (source) : nullptr;
    }
} // namespace

//==============================================================================
EditorBase::EditorBase (juce::AudioProcessor& processorToEdit, const ArtSource& source,
                        int designWidthToUse, int designHeightToUse, Identity identityToUse)
    : juce::AudioProcessorEditor (processorToEdit), artCache (ArtStoreCache::shared()), faceArt (storeOf (artCache, source)), designWidth (designWidthToUse), designHeight (designHeightToUse), identity (std::move (identityToUse))
{
    // This tests the member: the constructor's parameter has already been moved from.
    if (identity.productName.isEmpty())
        identity.productName = processorToEdit.getName();

    logoBadge.setName (identity.makerName);
    lookAndFeel.faceArt = &faceArt;
    // The look-and-feel gets its art pointer first, because setting it on the editor can already
    // call back into it.
    setLookAndFeel (&lookAndFeel);

    logoBadge.faceArt = &faceArt;
    logoBadge.setTitle (identity.makerName);
    logoBadge.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    logoBadge.onClick = [this] { showAbout(); };
    // Added hidden; resized() shows it once it finds logo art.
    addChildComponent (logoBadge);

    // An opaque component must cover all its pixels. paint() does so by filling with ink wherever
    // an opaque panel will not land.
    setOpaque (true);
}

EditorBase::~EditorBase()
{
    stopTimer();
    // The look-and-feel is a member, so it is detached before it is destroyed.
    setLookAndFeel (nullptr);
}

//==============================================================================
void EditorBase::applyInitialSize()
{
    setResizable (true, true);
    // The design size is also the smallest window; jmax keeps the limits at 1 or more for a face
    // without a design size.
    setResizeLimits (juce::jmax (designWidth, 1), juce::jmax (designHeight, 1), maximumWindowSide, maximumWindowSide);

    const auto k = initialScale (designWidth, designHeight);
    // setSize() leads to resized() and the virtual layoutContent(). Called from this class's own
    // constructor it would reach only the empty base version, so the call belongs in a derived
    // constructor, after the members its layout uses exist.
    setSize (juce::roundToInt (static_cast<float> (designWidth) * k),
             juce::roundToInt (static_cast<float> (designHeight) * k));
}

// Gathers the work areas of the primary display and the one under the mouse. Often both are the
// same display, which does no harm, since only the smallest sides count.
float EditorBase::initialScale (int w, int h)
{
    std::vector<juce::Rectangle<int>> workAreas;
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    if (auto* primary = displays.getPrimaryDisplay())
    {
        workAreas.push_back (primary->userArea);

        // The mouse position is asked for only when a display exists: without one there is
        // nothing to ask the windowing system about.
        const auto mouse = juce::Desktop::getInstance().getMousePosition();

        if (auto* underMouse = displays.getDisplayForPoint (mouse))
            workAreas.push_back (underMouse->userArea);
    }

    return initialScaleForWorkAreas (w, h, workAreas);
}

// Picks a scale at which the face takes at most 70% of the height and 90% of the width, held
// between 1 and 1.5. A 1000 x 700 face on a 1920 x 1040 area gives min (1.04, 1.728) = 1.04. The
// lower limit wins on small screens, so the face never opens below its design size.
float EditorBase::initialScaleForWorkAreas (int w, int h, const std::vector<juce::Rectangle<int>>& workAreas)
{
    if (w <= 0 || h <= 0)
        return 1.0f;

    int smallestWidth = 0;
    int smallestHeight = 0;
    bool found = false;

    for (auto& area : workAreas)
    {
        if (area.getWidth() <= 0 || area.getHeight() <= 0)
            continue;

        // Width and height shrink separately and may come from different displays: 1920 x 1040 and
        // 1080 x 1880 count as 1080 x 1040, which fits on both.
        smallestWidth = found ? juce::jmin (smallestWidth, area.getWidth()) : area.getWidth();
        smallestHeight = found ? juce::jmin (smallestHeight, area.getHeight()) : area.getHeight();
        found = true;
    }

    // With no usable area there is nothing to fit into, so the upper limit is used.
    if (! found)
        return largestInitialScale;

    const auto factor = juce::jmin (static_cast<float> (smallestHeight) * 0.7f / static_cast<float> (h),
                                    static_cast<float> (smallestWidth) * 0.9f / static_cast<float> (w));
    return juce::jlimit (1.0f, largestInitialScale, factor);
}

//==============================================================================
juce::Rectangle<int> EditorBase::fitFace (juce::Rectangle<int> bounds, int dw, int dh)
{
    if (dw <= 0 || dh <= 0)
        return bounds;

    const auto s = juce::jmin (static_cast<float> (bounds.getWidth()) / static_cast<float> (dw),
                               static_cast<float> (bounds.getHeight()) / static_cast<float> (dh));
    const auto fw = juce::roundToInt (s * static_cast<float> (dw));
    const auto fh = juce::roundToInt (s * static_cast<float> (dh));

    return { bounds.getX() + bounds.getWidth() / 2 - fw / 2,
             bounds.getY() + bounds.getHeight() / 2 - fh / 2,
             fw, fh };
}

// Compares half diagonals and asks for over 2% of difference, so a sliver of margin gets no
// vignette. An 800 x 600 face has 500: a 1000 x 600 window has about 583 and qualifies, since 510
// is less.
bool EditorBase::wantsVignette (juce::Rectangle<int> face, juce::Rectangle<int> bounds)
{
    const auto rf = std::hypot (static_cast<float> (face.getWidth()), static_cast<float> (face.getHeight())) * 0.5f;
    const auto rw = std::hypot (static_cast<float> (bounds.getWidth()), static_cast<float> (bounds.getHeight())) * 0.5f;
    return rf * 1.02f < rw;
}

juce::Rectangle<int> EditorBase::faceBounds() const
{
    return fitFace (getLocalBounds(), designWidth, designHeight);
}

float EditorBase::faceScale() const
{
    // A face without a design size fills the editor at scale 1.
    if (designWidth <= 0 || designHeight <= 0)
        return 1.0f;

    // Taken from the rounded face width, so that scaled positions agree with the pixels the face
    // really covers: 667 / 400 = 1.6675, not 1.6667.
    return static_cast<float> (faceBounds().getWidth()) / static_cast<float> (designWidth);
}

// Turns a rectangle in design units, the described one or else the fallback, into editor pixels.
// Position and size are rounded separately: at scale 1.3, x = 11 and width 11 both become 14, so
// the right edge is 28.
juce::Rectangle<int> EditorBase::layoutBounds (const juce::String& name, juce::Rectangle<float> fallback) const
{
    const auto r = faceArt.description.rect (name, fallback);
    const auto f = faceBounds();
    const auto s = faceScale();

    return { f.getX() + juce::roundToInt (r.getX() * s), f.getY() + juce::roundToInt (r.getY() * s),
             juce::roundToInt (r.getWidth() * s), juce::roundToInt (r.getHeight() * s) };
}

juce::Rectangle<int> EditorBase::contentBounds() const
{
    // The fallback leaves 12 units at the sides and bottom and 30 at the top: an 800 x 600 design
    // gives 776 x 558 at (12, 30).
    if (faceArt.panel != nullptr || faceArt.description.hasRect ("content"))
        return layoutBounds ("content", { 12.0f, 30.0f, static_cast<float> (designWidth - 24),
                                          static_cast<float> (designHeight - 42) });

    // No panel and no description: the content goes below the 30-unit header that
    // paintFallbackHeader() draws, with 12 units around it. The inner jmax stops a face shorter
    // than its header from giving a negative height.
    const auto f = faceBounds();
    const auto s = faceScale();
    const auto h = juce::roundToInt (30.0f * s);
    const auto m = juce::roundToInt (12.0f * s);

    return { f.getX() + m, f.getY() + h + m,
             juce::jmax (0, f.getWidth() - 2 * m),
             juce::jmax (0, juce::jmax (0, f.getHeight() - h) - 2 * m) };
}

juce::Rectangle<int> EditorBase::logoBounds() const
{
    if (faceArt.panel != nullptr && faceArt.description.hasRect ("logo"))
        return layoutBounds ("logo", {});

    // A 24-unit square, 12 units from the right edge and centred in the 30-unit header (3 + 24 +
    // 3).
    const auto f = faceBounds();
    const auto s = faceScale();
    const auto side = juce::roundToInt (s * 24.0f);

    return { f.getX() + juce::roundToInt (s * static_cast<float> (designWidth - 12 - 24)),
             f.getY() + juce::roundToInt (s * 3.0f), side, side };
}

//==============================================================================
void EditorBase::paint (juce::Graphics& g)
{
    // Must come before any draw of this paint: the cache tells a repeated placement from one drawn
    // twice in the same paint by this count.
    pictureCache.nextPaint();

    if (faceArt.panel == nullptr)
    {
        g.fillAll (palette::ink);
        paintFallbackHeader (g);
        return;
    }

    paintMargins (g);
    paintFacePicture (g);
}

void EditorBase::paintMargins (juce::Graphics& g)
{
    const auto face = faceBounds();
    const auto panelImage = faceArt.panel != nullptr ? faceArt.panel->imageFor (faceArt.imageScale (g)) : juce::Image();

    // An opaque panel hides everything under the face: the backdrop is only the margins.
    const juce::Graphics::ScopedSaveState saved (g);

    // Only a panel without alpha may cut the face out of the fill. The outermost pixel ring stays
    // in, so the face's edge still has backdrop beneath it. The saved state drops the exclusion on
    // return, before the panel is drawn.
    if (panelImage.isValid() && ! panelImage.hasAlphaChannel())
        g.excludeClipRegion (face.reduced (1));

    g.fillAll (palette::ink);
    paintBackdrop (g);
}

void EditorBase::paintFacePicture (juce::Graphics& g)
{
    const auto face = faceBounds();

    if (faceArt.panel == nullptr || face.getWidth() <= 0 || face.getHeight() <= 0)
        return;

    const auto artScale = faceArt.imageScale (g);
    // Each layer has a slot name of its own. Sharing one would make the two pictures replace each
    // other's remembered placement on every paint, and neither would be reused.
    drawPiece (g, *faceArt.panel, "panel", face.toFloat(), {}, artScale);

    if (faceArt.lettering != nullptr)
        drawPiece (g, *faceArt.lettering, "lettering", face.toFloat(), {}, artScale);
}

void EditorBase::drawPiece (juce::Graphics& g, const ArtPiece& piece, const juce::String& slot,
                            juce::Rectangle<float> area, const juce::AffineTransform& transform, float displayScale,
                            float opacity)
{
    // Written as a negated comparison so that a NaN opacity is turned away too.
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f || ! (opacity > 0.0f))
        return;

    // False means the cache has drawn nothing, so the direct path below cannot draw the piece
    // twice.
    if (pictureCache.draw (g, slot, piece.imageFor (displayScale), area, transform, opacity))
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (transform);

    if (opacity < 1.0f)
        g.setOpacity (opacity);

    piece.drawInto (g, area, displayScale, juce::RectanglePlacement::stretchToFit);
}

// Like drawPiece(), for pieces that move or stretch: the cache can make the new placement from its
// copy at restTransform. The direct path ignores the rest placement and draws under transform
// alone.
void EditorBase::drawPieceFromRest (juce::Graphics& g, const ArtPiece& piece, const juce::String& slot,
                                    juce::Rectangle<float> area, const juce::AffineTransform& transform,
                                    const juce::AffineTransform& restTransform, float displayScale, float opacity)
{
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f || ! (opacity > 0.0f))
        return;

    if (pictureCache.drawFromRest (g, slot, piece.imageFor (displayScale), area, transform, restTransform, opacity))
        return;

    const juce::Graphics::ScopedSaveState saved (g);
    g.addTransform (transform);

    if (opacity < 1.0f)
        g.setOpacity (opacity);

    piece.drawInto (g, area, displayScale, juce::RectanglePlacement::stretchToFit);
}

void EditorBase::paintBackdrop (juce::Graphics& g)
{
    auto* backdrop = faceArt.find ("backdrop");

    if (backdrop == nullptr)
        return;

    const auto image = backdrop->imageFor (faceArt.imageScale (g));

    if (! image.isValid())
        return;

    // Tiles start at the editor's corner, not the face's, so the pattern stays put when the face
    // moves within the window.
    g.setTiledImageFill (image, 0, 0, 1.0f);
    g.fillAll();

    const auto bounds = getLocalBounds();
    const auto face = faceBounds();

    if (! wantsVignette (face, bounds))
        return;

    const auto rf = std::hypot (static_cast<float> (face.getWidth()), static_cast<float> (face.getHeight())) * 0.5f;
    const auto rw = std::hypot (static_cast<float> (bounds.getWidth()), static_cast<float> (bounds.getHeight())) * 0.5f;
    const auto centre = bounds.toFloat().getCentre();

    // A radial gradient from the window's centre out to its corners, at distance rw, where black
    // reaches an alpha of 0x4d (about 30%).
    juce::ColourGradient vignette (juce::Colours::transparentBlack, centre,
                                   juce::Colours::black.withAlpha (static_cast<juce::uint8> (0x4d)),
                                   centre.translated (0.0f, rw), true);
    // Stays clear out to the face's corners, at rf / rw: 500 / 583 puts the stop near 0.86. The
    // limits keep it strictly between the two end stops.
    vignette.addColour (juce::jlimit (0.001, 0.999, static_cast<double> (rf / rw)), juce::Colours::transparentBlack);
    g.setGradientFill (vignette);
    g.fillAll();
}

void EditorBase::paintFallbackHeader (juce::Graphics& g)
{
    const auto f = faceBounds();
    const auto s = faceScale();
    const auto h = juce::jmax (0, juce::jmin (f.getHeight(), juce::roundToInt (30.0f * s)));
    const auto m = juce::roundToInt (12.0f * s);

    auto left = f.getX() + m;
    auto right = left + juce::jmax (0, f.getWidth() - 2 * m);

    g.setColour (palette::paper);
    g.setFont (boldFont (16.0f * s));
    g.drawText (identity.productName, juce::Rectangle<int> (left, f.getY(), right - left, h),
                juce::Justification::centredLeft, true);

    // The version text ends 6 units short of the badge, whose bounds come from the last resized().
    // Pulling left along keeps the span from turning negative; the rule below uses the same
    // shortened span.
    if (logoBadge.isVisible())
    {
        right = juce::jmin (right, logoBadge.getX() - juce::roundToInt (6.0f * s));
        left = juce::jmin (left, right);
    }

    g.setColour (palette::muted);
    g.setFont (plainFont (12.0f * s));
    g.drawText ("v" + identity.version, juce::Rectangle<int> (left, f.getY(), juce::jmax (0, right - left), h),
                juce::Justification::centredRight, true);

    g.setColour (palette::rule);
    g.drawHorizontalLine (f.getY() + h, static_cast<float> (left), static_cast<float> (right));
}

//==============================================================================
void EditorBase::resized()
{
    // Stored before any layout, so that layoutContent() already sees the new scale. The logo badge
    // also multiplies by it when it paints.
    faceArt.scale = faceScale();

    if (aboutPanel != nullptr)
        aboutPanel->setBounds (getLocalBounds());

    if (faceArt.find ("logo") != nullptr)
    {
        logoBadge.setBounds (logoBounds());
        logoBadge.setVisible (true);
    }
    else
    {
        logoBadge.setVisible (false);
    }

    layoutContent (contentBounds());
}

// Hook for derived editors, called at the end of every resized() with the content area in editor
// pixels.
void EditorBase::layoutContent (juce::Rectangle<int>) {}

// Hook called by releaseArt() once the cache and the store have let go of their images, and before
// the repaint.
void EditorBase::artReleased() {}

// Unless overridden, a started timer fires once and stops.
void EditorBase::timerCallback()
{
    stopTimer();
}

// The panel is built on first use and then kept: its close button only hides it, and the next call
// fits it to the current size and shows it again.
void EditorBase::showAbout()
{
    if (aboutPanel == nullptr)
    {
        aboutPanel = std::make_unique<AboutPanel> (identity);
        addChildComponent (*aboutPanel);
    }

    aboutPanel->setBounds (getLocalBounds());
    aboutPanel->setVisible (true);
    aboutPanel->toFront (true);
}

void EditorBase::releaseArt()
{
    // The cache's slots hold references to the source images as well as the copies, and a
    // juce::Image keeps its pixels while anything refers to it. The store's release alone would
    // not free them.
    pictureCache.clear();

    if (faceArt.store != nullptr)
        faceArt.store->releaseImages();

    artReleased();

    if (isShowing())
        repaint();
}

// Climbs from the control towards the editor and returns the first index found, so a child inside
// a compound control answers with its parent's. Gives -1 outside AAX or when nothing on the way
// carries the property.
int EditorBase::getControlParameterIndex (juce::Component& control)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_AAX)
        return -1;

    for (auto* c = &control; c != nullptr && c != this; c = c->getParentComponent())
        if (c->getProperties().contains ("qkControlParameterIndex"))
            return static_cast<int> (c->getProperties()["qkControlParameterIndex"]);

    return -1;
}

//==============================================================================
EditorBase::LogoBadge::LogoBadge()
    : juce::Button ({})
{
}

void EditorBase::LogoBadge::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (faceArt == nullptr)
        return;

    auto* logo = faceArt->find ("logo");

    if (logo == nullptr)
        return;

    // An art area that was never set, or is empty, means the whole badge.
    auto area = (artArea.getWidth() > 0.0f && artArea.getHeight() > 0.0f) ? artArea : getLocalBounds().toFloat();

    if (down)
    {
        // Every side moves in by 4% of the width, so the pressed logo shrinks about its centre: 50
        // pixels wide becomes 46.
        const auto inset = 0.04f * area.getWidth();
        area = { area.getX() + inset, area.getY() + inset,
                 juce::jmax (0.0f, area.getWidth() - 2.0f * inset),
                 juce::jmax (0.0f, area.getHeight() - 2.0f * inset) };
    }

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor() * faceArt->scale;
    logo->drawInto (g, area, scale, juce::RectanglePlacement::stretchToFit);

    if (highlighted && ! down)
    {
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.fillRect (area);
    }

    if (hasKeyboardFocus (false))
    {
        g.setColour (palette::accent);
        g.drawRect (area.reduced (1.0f), 1.5f);
    }
}

//==============================================================================
EditorBase::AboutPanel::AboutPanel (const Identity& shown)
{
    setOpaque (true);
    setLookAndFeel (&lookAndFeel);

    // Shared set-up for the three labels; the text is set without telling listeners.
    auto setUpLabel = [this] (juce::Label& label, const juce::String& text, juce::Font font, juce::Colour colour) {
        label.setText (text, juce::dontSendNotification);
        label.setFont (font);
        label.setColour (juce::Label::textColourId, colour);
        label.setJustificationType (juce::Justification::centred);
        addAndMakeVisible (label);
    };

    setUpLabel (nameLabel, shown.productName, boldFont (26.0f), palette::paper);
    setUpLabel (versionLabel, "Version " + shown.version, plainFont (13.0f), palette::muted);
    setUpLabel (provenanceLabel, "Free, from " + shown.makerName + ".", plainFont (14.0f), palette::muted);

    // The lambda keeps its own copy of the address, since the reference passed in must not be
    // relied on after construction.
    const auto address = shown.webAddress;
    webLink.setButtonText (address);
    webLink.setTitle ("Open " + address);
    webLink.onClick = [address] { juce::URL (address).launchInDefaultBrowser(); };
    addAndMakeVisible (webLink);

    // Hides instead of deleting: the button running this callback belongs to the panel.
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);
}

EditorBase::AboutPanel::~AboutPanel()
{
    setLookAndFeel (nullptr);
}

void EditorBase::AboutPanel::paint (juce::Graphics& g)
{
    g.fillAll (palette::ink);
    g.setColour (palette::umber);
    g.fillRect (0, 0, getWidth(), juce::jmin (3, getHeight()));
}

void EditorBase::AboutPanel::resized()
{
    // The column is at most 300 wide with 12 pixels free on each side. Its height of 166 is the
    // last offset plus the button's height (138 + 28), so both must change together. In a 400 x
    // 300 panel it starts at (50, 67).
    const auto w = juce::jmin (getWidth() - 24, 300);
    const auto x = (getWidth() - w) / 2;
    const auto y0 = (getHeight() - 166) / 2;

    nameLabel.setBounds (x, y0, w, 38);
    versionLabel.setBounds (x, y0 + 38, w, 28);
    provenanceLabel.setBounds (x, y0 + 66, w, 28);
    webLink.setBounds (x, y0 + 106, w, 28);
    closeButton.setBounds (x, y0 + 138, w, 28);
}

} // namespace qk
