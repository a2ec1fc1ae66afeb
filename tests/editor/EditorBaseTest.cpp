/*
 * Checks the editor's frame, from window fitting and opening size to header, logo, about panel and
 * choice of art, and the cache that copies pictures already drawn at device resolution. Static
 * geometry functions are called directly with tables of cases; the rest builds a real editor on a
 * real processor, gives it a size, paints it into an image and reads single pixels. The art is
 * made in memory from flat colours, so one pixel tells which picture was drawn. The size has to be
 * set before painting or asking for bounds, since layout follows from it. The cache tests compare
 * its copies with direct drawings of the same picture.
 */
#include "EditorTestSupport.h"
#include "LumoTestArt.h"

#include "LumoProcessor.h"
#include "qk/controls/Palette.h"
#include "qk/editor/DevicePictureCache.h"
#include "qk/editor/EditorBase.h"

#include <gtest/gtest.h>

#include <memory>

using lumo::test::paintComponent;
using lumo::test::ResourceTable;
using lumo::test::sameColour;

namespace
{
// Far apart in hue, so that a sampled pixel cannot pass for the other one.
const juce::Colour backdropColour { 0xff8080c0 };
const juce::Colour panelColour { 0xff30a050 };

juce::Image solid (int w, int h, juce::Colour c)
{
    // Left uncleared at creation because the next line fills every pixel.
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), c);
    return image;
}

/** A face with backdrop, panel and logo art and a layout for the logo. */
struct PanelArt
{
    PanelArt()
    {
        // The layout is in design units of the 560 x 418 face: the logo ends at 554 and 412, 6
        // units from the right and bottom edges.
        table.addText ("art_json", R"({ "layout": { "logo": [510, 368, 44, 44] } })");
        table.addImage ("backdrop", 1, solid (16, 16, backdropColour));
        table.addImage ("panel", 1, solid (56, 42, panelColour));
        table.addImage ("logo", 1, solid (8, 8, juce::Colours::white));
        // Taken once the table is complete.
        artSource = table.source();
    }

    ResourceTable table;
    qk::ArtSource artSource;
};

// Owns a processor and an editor on it, with 560 x 418 as the default design size. Tests declare
// their art before the fixture, so the art outlives the editor that draws it.
struct BaseFixture
{
    explicit BaseFixture (const qk::ArtSource& source, int w = 560, int h = 418)
        : editor (std::make_unique<qk::EditorBase> (processor, source, w, h,
                                                    qk::EditorBase::Identity { "Lumo", LUMO_VERSION, "Fenwold", "https://fenwold.example" }))
    {
    }

    // The editor refers to the processor and has to go first. The member order alone would ensure
    // that; the reset keeps it so if the members are ever reordered.
    ~BaseFixture() { editor.reset(); }

    LumoProcessor processor;
    std::unique_ptr<qk::EditorBase> editor;
};
} // namespace

TEST (EditorBase, FaceLetterboxesInTheWindow)
{
    struct Case
    {
        juce::Rectangle<int> window;
        juce::Rectangle<int> face;
    };

    // The face takes the smaller of the two scales and is centred in what is left. 1120 x 418
    // allows scale 1 by height, so 560 spare pixels give 280 on each side. 839 x 627 is limited by
    // width: 418 x 839 / 560 = 626.25, so the height is 626 and the one spare row stays below. The
    // last case shows that the window's own origin is kept.
    const Case cases[] = {
        { { 0, 0, 1120, 418 }, { 280, 0, 560, 418 } },
        { { 0, 0, 839, 627 }, { 0, 0, 839, 626 } },
        { { 0, 0, 840, 627 }, { 0, 0, 840, 627 } },
        { { 0, 0, 560, 1000 }, { 0, 291, 560, 418 } },
        { { 10, 20, 560, 418 }, { 10, 20, 560, 418 } },
    };

    for (auto& c : cases)
        EXPECT_EQ (qk::EditorBase::fitFace (c.window, 560, 418), c.face) << c.window.toString();

    // A design of no size fills the window.
    EXPECT_EQ (qk::EditorBase::fitFace ({ 0, 0, 300, 200 }, 0, 418), juce::Rectangle<int> (0, 0, 300, 200));
}

TEST (EditorBase, VignetteOnlyWhenTheWindowIsNoticeablyLarger)
{
    struct Case
    {
        int w, h;
        bool vignette;
    };

    // The spare pixels decide: 571 wide leaves 11 beside the face, too few for a vignette, while
    // 1120 x 418 leaves 560 and 560 x 1000 leaves 582. 1120 x 836 is an exact fit at scale 2 and
    // leaves none.
    const Case cases[] = { { 1120, 418, true }, { 571, 418, false }, { 560, 418, false }, { 1120, 836, false }, { 560, 1000, true } };

    for (auto& c : cases)
    {
        const juce::Rectangle<int> window (0, 0, c.w, c.h);
        EXPECT_EQ (qk::EditorBase::wantsVignette (qk::EditorBase::fitFace (window, 560, 418), window), c.vignette)
            << c.w << " x " << c.h;
    }
}

TEST (EditorBase, VignetteDarkensTheMarginsButNotTheFace)
{
    PanelArt art;
    BaseFixture wide (art.artSource);
    wide.editor->setSize (1120, 418);
    const auto image = paintComponent (*wide.editor);

    // The backdrop's brightness is its largest channel, 192 / 255 or about 0.75, so the corner has
    // to fall below about 0.65. The second sample is the middle of the face, which spans 280 to
    // 840.
    EXPECT_LT (image.getPixelAt (0, 0).getBrightness(), backdropColour.getBrightness() - 0.1f);
    EXPECT_TRUE (sameColour (image.getPixelAt (560, 200), panelColour));

    BaseFixture narrow (art.artSource);
    narrow.editor->setSize (571, 418);
    // The 11 spare pixels leave about 5 on each side, so x = 2 is still margin and has to show the
    // backdrop undarkened.
    EXPECT_TRUE (sameColour (paintComponent (*narrow.editor).getPixelAt (2, 200), backdropColour));
}

TEST (EditorBase, InitialScaleFromWorkAreas)
{
    struct Case
    {
        std::vector<juce::Rectangle<int>> areas;
        float scale;
    };

    // The design may fill 0.7 of a work area, with the scale held between 1 and 1.5. 1040 x 0.7 /
    // 418 is 1.74 and is capped; 728 x 0.7 / 418 is about 1.219, less than the 1.71 the width
    // allows; 300 x 0.7 / 418 is 0.50 and is raised to 1. With two areas the smaller result wins,
    // and an empty area counts as no area.
    const Case cases[] = {
        { { { 0, 0, 1920, 1040 } }, 1.5f },
        { { { 0, 0, 1366, 728 } }, 728.0f * 0.7f / 418.0f },
        { { { 0, 0, 1920, 1040 }, { 1920, 0, 1366, 728 } }, 728.0f * 0.7f / 418.0f },
        { { { 0, 0, 600, 300 } }, 1.0f },
        { { { 0, 0, 0, 0 } }, 1.5f },
        { {}, 1.5f },
    };

    for (auto& c : cases)
        EXPECT_NEAR (qk::EditorBase::initialScaleForWorkAreas (560, 418, c.areas), c.scale, 1.0e-5f);

    // Without a design width there is nothing to divide by, so the scale is 1 rather than the
    // usual 1.5.
    EXPECT_EQ (qk::EditorBase::initialScaleForWorkAreas (0, 418, { { 0, 0, 1366, 728 } }), 1.0f);

    // The 1366 x 728 work area opens the editor at 683 x 510.
    const auto k = qk::EditorBase::initialScaleForWorkAreas (560, 418, { { 0, 0, 1366, 728 } });
    // 560 x 1.21914 is 682.7 and 418 x 1.21914 is 509.6; both round up.
    EXPECT_EQ (juce::roundToInt (560.0f * k), 683);
    EXPECT_EQ (juce::roundToInt (418.0f * k), 510);
}

TEST (EditorBase, OpensAtOneAndAHalfWithoutDisplaysAndKeepsTheLimits)
{
    PanelArt art;
    BaseFixture fixture (art.artSource);
    fixture.editor->applyInitialSize();

    // 560 x 1.5 and 418 x 1.5, the same scale initialScaleForWorkAreas gives for an empty list.
    EXPECT_EQ (fixture.editor->getWidth(), 840);
    EXPECT_EQ (fixture.editor->getHeight(), 627);
    EXPECT_TRUE (fixture.editor->isResizable());

    auto* constrainer = fixture.editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The smallest window is the design size itself, so the face cannot be resized below scale 1.
    EXPECT_EQ (constrainer->getMinimumWidth(), 560);
    EXPECT_EQ (constrainer->getMinimumHeight(), 418);
    EXPECT_EQ (constrainer->getMaximumWidth(), 6000);
    EXPECT_EQ (constrainer->getMaximumHeight(), 6000);
}

TEST (EditorBase, ContentAndLogoFollowTheDescriptionOnlyWithPanelArt)
{
    PanelArt art;
    BaseFixture withPanel (art.artSource);
    withPanel.editor->setSize (1120, 836);
    // The window is twice the design, so the layout's 510, 368, 44, 44 doubles. In design units
    // the content starts at 12, 30 and keeps 12 free at the sides and the bottom.
    EXPECT_EQ (withPanel.editor->logoBounds(), juce::Rectangle<int> (1020, 736, 88, 88));
    EXPECT_EQ (withPanel.editor->contentBounds(), juce::Rectangle<int> (24, 60, 1072, 752));
    EXPECT_TRUE (withPanel.editor->getLogoBadge().isVisible());

    // No art at all: the plain header's geometry and no badge.
    BaseFixture bare (qk::ArtSource {});
    bare.editor->setSize (1120, 836);
    // In design units the content now starts at 42 instead of 30, which makes room for the header;
    // its bottom edge stays at 406.
    EXPECT_EQ (bare.editor->contentBounds(), juce::Rectangle<int> (24, 84, 1072, 728));
    // The bounds are still worked out although the badge is hidden: 524, 3, 24, 24 in design
    // units, inside the header.
    EXPECT_EQ (bare.editor->logoBounds(), juce::Rectangle<int> (1048, 6, 48, 48));
    EXPECT_FALSE (bare.editor->getLogoBadge().isVisible());
}

TEST (EditorBase, FallbackHeaderWithoutPanelArt)
{
    BaseFixture fixture (qk::ArtSource {});
    fixture.editor->setSize (560, 418);
    // At scale 1 the rule's row, 30, lies between the bottom of the header's logo area at 27 and
    // the top of the content at 42.
    const auto image = paintComponent (*fixture.editor);

    // The rule under the header, and ink below it.
    EXPECT_TRUE (sameColour (image.getPixelAt (280, 30), qk::palette::rule, 40));
    EXPECT_TRUE (sameColour (image.getPixelAt (280, 200), qk::palette::ink));
}

TEST (EditorBase, AboutPanelIsBuiltOnceAndShownAgain)
{
    PanelArt art;
    BaseFixture fixture (art.artSource);
    fixture.editor->setSize (840, 627);
    // The panel does not exist until it is first asked for.
    EXPECT_EQ (fixture.editor->getAboutPanel(), nullptr);

    fixture.editor->getLogoBadge().triggerClick();
    // triggerClick only posts a message, so the loop has to run before the click takes effect; the
    // same holds for the close button below.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    auto* panel = fixture.editor->getAboutPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (panel->getBounds(), fixture.editor->getLocalBounds());
    // The texts match the Identity that BaseFixture passes in.
    EXPECT_EQ (panel->webLink.getButtonText(), "https://fenwold.example");
    EXPECT_EQ (panel->webLink.getTitle(), "Open https://fenwold.example");
    EXPECT_EQ (panel->provenanceLabel.getText(), "Free, from Fenwold.");
    EXPECT_EQ (panel->versionLabel.getText(), "Version " LUMO_VERSION);

    panel->closeButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // Closing hides the panel without deleting it, so the pointer stays valid for the comparison
    // after showAbout, which is a direct call and needs no message loop.
    EXPECT_FALSE (panel->isVisible());

    fixture.editor->showAbout();
    EXPECT_EQ (fixture.editor->getAboutPanel(), panel);
    EXPECT_TRUE (panel->isVisible());
}

TEST (EditorBase, PressedLogoIsDrawnSmaller)
{
    PanelArt art;
    BaseFixture fixture (art.artSource);
    fixture.editor->setSize (560, 418);
    auto& badge = fixture.editor->getLogoBadge();
    // At scale 1 the badge has the layout's 44 units as pixels, which makes 22, 22 its middle.
    ASSERT_EQ (badge.getWidth(), 44);

    auto paintBadge = [&badge] (bool down) {
        // Starts out transparent, so alpha 0 means that nothing was drawn there. paintButton is
        // called directly with the pressed state, without any mouse input.
        juce::Image image (juce::Image::ARGB, badge.getWidth(), badge.getHeight(), true);
        juce::Graphics g (image);
        badge.paintButton (g, false, down);
        return image;
    };

    // The logo art is opaque up to its edges, so a transparent corner with a solid middle can only
    // come from a smaller drawing.
    EXPECT_EQ (paintBadge (false).getPixelAt (0, 0).getAlpha(), 255);
    EXPECT_EQ (paintBadge (true).getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (paintBadge (true).getPixelAt (22, 22).getAlpha(), 255);
}

TEST (EditorBase, ReleaseArtDropsDecodedImages)
{
    PanelArt art;
    BaseFixture fixture (art.artSource);
    fixture.editor->setSize (560, 418);
    paintComponent (*fixture.editor);

    // The shared cache has to return the very store the editor draws from, or the counts below
    // would say nothing about the editor.
    auto* store = qk::ArtStoreCache::shared()->storeFor (art.artSource);
    EXPECT_GT (store->releaseImages(), 0) << "painting decoded the panel";

    // The count above came from emptying the store, so it is filled again by painting; the 0
    // afterwards is then the work of releaseArt.
    paintComponent (*fixture.editor);
    fixture.editor->releaseArt();
    EXPECT_EQ (store->releaseImages(), 0);
}

TEST (DevicePictureCache, CopiesOnlyPicturesThatStayPut)
{
    const auto source = solid (10, 10, panelColour);
    qk::DevicePictureCache cache;
    juce::Image target (juce::Image::ARGB, 200, 200, true);
    juce::Graphics g (target);

    // Off the pixel grid on purpose. The copy covers every pixel touched: 10.5 to 50.5 takes
    // columns 10 to 50, which is 41, and 20.25 to 50.25 takes rows 20 to 50, which is 31.
    const juce::Rectangle<float> area (10.5f, 20.25f, 40.0f, 30.0f);

    // False means that the caller has to draw the picture. A copy is used only when the same
    // placement comes back after nextPaint, so a picture on the move does not cost a new copy at
    // each step.
    EXPECT_FALSE (cache.draw (g, "a", source, area, {})) << "a new placement is drawn by the caller";
    EXPECT_FALSE (cache.draw (g, "a", source, area, {})) << "drawn again within the same paint";
    cache.nextPaint();
    EXPECT_TRUE (cache.draw (g, "a", source, area, {}));
    EXPECT_EQ (cache.getCachedPixels(), 41 * 31);
    EXPECT_TRUE (sameColour (target.getPixelAt (30, 35), panelColour));

    EXPECT_FALSE (cache.draw (g, "a", source, area.translated (1.0f, 0.0f), {})) << "moved";
    // The copy made for the old place is dropped at once.
    EXPECT_EQ (cache.getCachedPixels(), 0);
    // A turned picture that stays (the knob at a still weight) is copied with its turn, and the
    // copy lays the same pixels as drawing it turned.
    const auto turn = juce::AffineTransform::rotation (0.3f, 60.0f, 50.0f);
    // Both start transparent, so the comparison can take in the whole image, edges and empty
    // surroundings included.
    juce::Image turned (juce::Image::ARGB, 200, 200, true), direct (juce::Image::ARGB, 200, 200, true);
    {
        juce::Graphics tg (turned);
        EXPECT_FALSE (cache.draw (tg, "b", source, area, turn)) << "a new turned placement is drawn by the caller";
        cache.nextPaint();
        EXPECT_TRUE (cache.draw (tg, "b", source, area, turn)) << "the same turn again is copied";
        // A refused call draws nothing, so the image holds the one copy from the call before and
        // can be compared with the direct drawing.
        EXPECT_FALSE (cache.draw (tg, "b", source, area, juce::AffineTransform::rotation (0.31f, 60.0f, 50.0f))) << "turned further";
    }
    {
        juce::Graphics dg (direct);
        dg.addTransform (turn);
        dg.drawImage (source, area, juce::RectanglePlacement::stretchToFit);
    }

    int worst = 0;

    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const auto a = turned.getPixelAt (x, y), b = direct.getPixelAt (x, y);
            worst = juce::jmax (worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getAlpha() - b.getAlpha()),
                                juce::jmax (std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue())));
        }

    EXPECT_LE (worst, 2) << "a turned copy against a turned drawing";

    // Eight million pixels. The second call comes after nextPaint, where a smaller picture would
    // be copied, so the refusal is due to size alone.
    const juce::Rectangle<float> huge (0.0f, 0.0f, 4000.0f, 2000.0f);
    EXPECT_FALSE (cache.draw (g, "c", source, huge, {}));
    cache.nextPaint();
    EXPECT_FALSE (cache.draw (g, "c", source, huge, {})) << "over the size of one copy";
}

TEST (DevicePictureCache, MovingPicturesFromTheRestCopyMatchADirectDrawing)
{
    // A smooth gradient, so that a shift or a wrong weight of a tap shows.
    juce::Image source (juce::Image::ARGB, 64, 48, false);

    // Red rises by 4 per column to 252 and green by 5 per row to 235, so neither wraps past 255
    // and neighbouring pixels always differ.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            source.setPixelAt (x, y, juce::Colour (static_cast<juce::uint8> (x * 4), static_cast<juce::uint8> (y * 5), static_cast<juce::uint8> (128), static_cast<juce::uint8> (255)));

    const juce::Rectangle<float> area (30.0f, 40.0f, 64.0f, 48.0f);

    struct Case
    {
        const char* what;
        juce::AffineTransform transform;
        float physicalScale;
    };

    // Each case only scales and moves, with no turn. The first maps y to 0.97 y + 2.6: the top
    // edge goes from 40 to 41.4, while the bottom stays near 88, at 87.96.
    const Case cases[] = {
        { "squashed", { 1.0f, 0.0f, 0.0f, 0.0f, 0.97f, 2.6f }, 1.0f },
        { "swollen and moved", juce::AffineTransform::scale (1.13f, 1.13f, 50.0f, 60.0f).translated (2.3f, -1.7f), 1.0f },
        { "shrunk at density 2", juce::AffineTransform::scale (0.71f, 0.71f, 40.0f, 80.0f).translated (0.4f, 3.1f), 2.0f },
        { "shifted across", juce::AffineTransform::translation (1.35f, 0.0f), 1.5f },
    };

    for (auto& c : cases)
    {
        const auto size = juce::roundToInt (160.0f * c.physicalScale);
        juce::Image fromRest (juce::Image::ARGB, size, size, true), direct (juce::Image::ARGB, size, size, true);
        // A new cache for each case, so no rest copy made at another density is reused.
        qk::DevicePictureCache cache;

        {
            juce::Graphics g (fromRest);
            g.addTransform (juce::AffineTransform::scale (c.physicalScale));
            // Unlike draw, this succeeds on the first call, with no nextPaint before it.
            EXPECT_TRUE (cache.drawFromRest (g, "p", source, area, c.transform, {})) << c.what;
        }
        {
            juce::Graphics g (direct);
            // The transform added last is applied to the picture first: it is moved in logical
            // units and then scaled to device pixels.
            g.addTransform (juce::AffineTransform::scale (c.physicalScale));
            g.addTransform (c.transform);
            g.drawImage (source, area, juce::RectanglePlacement::stretchToFit);
        }

        // Inside the picture (its edges blend differently) the two agree closely.
        const auto inside = area.transformedBy (c.transform).transformedBy (juce::AffineTransform::scale (c.physicalScale)).reduced (2.0f * c.physicalScale + 2.0f).getSmallestIntegerContainer();
        int worst = 0;

        // The margin left out grows with the density: 4 pixels at scale 1, 6 at scale 2.
        for (int y = inside.getY(); y < inside.getBottom(); ++y)
            for (int x = inside.getX(); x < inside.getRight(); ++x)
            {
                const auto a = fromRest.getPixelAt (x, y);
                const auto b = direct.getPixelAt (x, y);
                worst = juce::jmax (worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                    juce::jmax (std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha())));
            }

        EXPECT_LE (worst, 4) << c.what;
        juce::Graphics g (fromRest);
        EXPECT_FALSE (cache.drawFromRest (g, "q", source, area, juce::AffineTransform::rotation (0.2f), {}))
            << "a turning picture is drawn by the caller";
    }
}

TEST (EditorBase, FaceWithoutADesignSizeFillsTheEditorAtScaleOne)
{
    // One missing dimension is enough, whichever it is, and negative sizes count as missing.
    for (auto size : { std::pair<int, int> { 0, 418 }, { 560, 0 }, { -5, -5 } })
    {
        BaseFixture fixture (qk::ArtSource {}, size.first, size.second);
        fixture.editor->setSize (700, 500);
        EXPECT_EQ (fixture.editor->faceBounds(), fixture.editor->getLocalBounds());
        EXPECT_EQ (fixture.editor->faceScale(), 1.0f);
    }
}

TEST (EditorBase, ArtIsChosenForTheDisplayScaleAtEveryPaint)
{
    ResourceTable table;
    // One name in three densities, each in its own colour, so the middle pixel tells which variant
    // was drawn.
    table.addImage ("panel", 1, solid (56, 42, juce::Colours::red));
    table.addImage ("panel", 2, solid (112, 84, juce::Colours::blue));
    table.addImage ("panel", 3, solid (168, 126, juce::Colours::lime));
    const auto source = table.source();

    struct Case
    {
        int w, h;
        float displayScale;
        juce::Colour seen;
    };

    // The art scale is the display scale times the face scale; the finest variant needed is used.
    const Case cases[] = { { 560, 418, 1.0f, juce::Colours::red }, { 560, 418, 2.0f, juce::Colours::blue }, { 840, 627, 1.0f, juce::Colours::blue }, { 840, 627, 2.0f, juce::Colours::lime }, { 1120, 836, 1.5f, juce::Colours::lime }, { 560, 418, 1.0f, juce::Colours::red } };

    // One editor goes through all the cases, so a choice kept from an earlier size would show. 840
    // x 627 at display scale 1 needs 1.5 and takes variant 2; at display scale 2 it needs 3. The
    // last case repeats the first, to check the way back down from 3 to 1.
    BaseFixture fixture (source);

    for (auto& c : cases)
    {
        fixture.editor->setSize (c.w, c.h);

        // The second and third paints change nothing, so whatever is kept from the first has to
        // show the same variant.
        for (int paint = 0; paint < 3; ++paint)
        {
            const auto image = paintComponent (*fixture.editor, c.displayScale);
            EXPECT_TRUE (sameColour (image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2), c.seen))
                << c.w << " x " << c.h << " @" << c.displayScale << ", paint " << paint;
        }
    }
}
