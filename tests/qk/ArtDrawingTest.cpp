/*
 * Draws small generated images onto blank canvases and reads single pixels back to check how art
 * is placed: cells of a filmstrip, rotated pieces, fitted images and text set from a glyph sheet.
 * Each cell of a strip or sheet has its own colour, so the colour of one pixel tells which cell
 * was drawn there. OneImagePiece wraps one image as a piece, and GlyphFace builds a face around a
 * sheet, with or without a description of its character order. The expected positions follow from
 * the cell sizes by simple arithmetic.
 */
#include "ArtFixture.h"

#include "qk/art/GlyphText.h"

#include <gtest/gtest.h>

namespace
{

using namespace qk::test;

/** A piece over a single 1x image. */
struct OneImagePiece
{
    explicit OneImagePiece (const juce::Image& image)
        : bytes (pngBytes (image))
    {
        piece.addVariant (1, bytes.getData(), static_cast<int> (bytes.getSize()));
    }

    // The encoded image stays next to the piece that was given a pointer to it. Declared first, it
    // is destroyed last, so the pointer remains valid for as long as the piece exists.
    juce::MemoryBlock bytes;
    qk::ArtPiece piece;
};

// Draws one cell over a small canvas and returns its centre pixel, which lies away from the edges
// where scaling can blend colours. It returns a value, so it can only use EXPECT and not ASSERT.
juce::Colour drawnCell (const qk::ArtPiece& piece, int index, int count)
{
    auto image = canvas (10, 10);
    juce::Graphics g (image);
    EXPECT_TRUE (piece.drawFrame (g, { 0.0f, 0.0f, 10.0f, 10.0f }, 1.0f, index, count));
    return image.getPixelAt (5, 5);
}

TEST (ArtDrawing, FilmstripCellsAreClampedIntoTheStrip)
{
    const auto colours = cellColours (3);
    OneImagePiece lamp (stripImage (colours, 22, 22));

    struct Case
    {
        int index;
        int expectedCell;
    };

    // An index past the end shows the last cell and a negative one the first: with 3 cells, 5
    // gives cell 2 and -1 gives cell 0.
    for (const auto& c : { Case { 0, 0 }, Case { 1, 1 }, Case { 2, 2 }, Case { 5, 2 }, Case { -1, 0 } })
        EXPECT_TRUE (near (drawnCell (lamp.piece, c.index, 3), colours[static_cast<size_t> (c.expectedCell)])) << c.index;
}

TEST (ArtDrawing, RemainderColumnsOfAStripAreNeverShown)
{
    const auto colours = cellColours (3);
    // 3 * 22 + 1 = 67 columns. Divided by 3 this gives whole cells of 22, so the last cell covers
    // columns 44 to 65 and column 66 belongs to none.
    OneImagePiece strip (stripImage (colours, 22, 10, 1)); // 67 wide: a white last column

    // The 22 columns of the cell are stretched to 66, so a source area even one column too wide
    // would bring white in at the right edge.
    auto image = canvas (66, 10);
    juce::Graphics g (image);
    ASSERT_TRUE (strip.piece.drawFrame (g, { 0.0f, 0.0f, 66.0f, 10.0f }, 1.0f, 2, 3));

    // The wide tolerance also counts pixels that are only nearly white, as blending at the edge
    // would produce.
    EXPECT_EQ (countPixels (image, juce::Colours::white, 40), 0);
    EXPECT_TRUE (near (image.getPixelAt (65, 5), colours[2]));
}

TEST (ArtDrawing, NothingIsDrawnIntoAnEmptyAreaOrForAnUnusableStrip)
{
    OneImagePiece strip (stripImage (cellColours (3), 22, 10));
    qk::ArtPiece empty;

    auto image = canvas (10, 10);
    juce::Graphics g (image);
    const juce::Rectangle<float> area (0.0f, 0.0f, 10.0f, 10.0f);

    EXPECT_FALSE (strip.piece.drawFrame (g, area.withWidth (0.0f), 1.0f, 0, 3));
    EXPECT_FALSE (strip.piece.drawFrame (g, area, 1.0f, 0, 0));
    // The strip is 66 pixels wide, and 66 / 67 leaves no whole pixel for a cell.
    EXPECT_FALSE (strip.piece.drawFrame (g, area, 1.0f, 0, 67)); // cells narrower than a pixel
    EXPECT_FALSE (empty.drawFrame (g, area, 1.0f, 0, 1));
    EXPECT_FALSE (empty.drawInto (g, area, 1.0f, juce::RectanglePlacement::stretchToFit));
    EXPECT_FALSE (empty.drawRotated (g, area, 1.0f, 0.0f));
    EXPECT_FALSE (strip.piece.drawRotated (g, area.withHeight (0.0f), 1.0f, 0.0f));
    // The attempts share one canvas, so a single count at the end covers them: its 10 * 10 pixels
    // must still be exactly transparent, whatever the return values said.
    EXPECT_EQ (countPixels (image, juce::Colours::transparentBlack, 0), 100);
}

TEST (ArtDrawing, RotatedPiecesKeepTheirAspectAndTurnAboutTheAreaCentre)
{
    // 40 x 40: red top half, blue bottom half.
    auto knob = solidImage (40, 40, juce::Colours::red);
    knob.clear ({ 0, 20, 40, 20 }, juce::Colours::blue);
    OneImagePiece piece (knob);

    struct Case
    {
        float angle;
        juce::Point<int> redAt, blueAt;
    };

    const auto pi = juce::MathConstants<float>::pi;
    // The 40 x 40 image sits in the middle of the 40 x 60 area, in rows 10 to 49, and turns about
    // the point (20, 30). Unrotated, rows 10 to 29 are red and rows 30 to 49 blue; half a turn
    // swaps them.
    const Case cases[] = {
        { 0.0f, { 20, 15 }, { 20, 45 } },
        { pi, { 20, 45 }, { 20, 15 } },
        { pi * 0.5f, { 35, 30 }, { 5, 30 } }, // clockwise: the top turns to the right
    };

    for (const auto& c : cases)
    {
        auto image = canvas (40, 60);
        juce::Graphics g (image);
        ASSERT_TRUE (piece.piece.drawRotated (g, { 0.0f, 0.0f, 40.0f, 60.0f }, 1.0f, c.angle));

        EXPECT_TRUE (near (image.getPixelAt (c.redAt.x, c.redAt.y), juce::Colours::red)) << c.angle;
        EXPECT_TRUE (near (image.getPixelAt (c.blueAt.x, c.blueAt.y), juce::Colours::blue)) << c.angle;

        if (c.angle == 0.0f)
        {
            // Centred: 10 empty rows above and below the 40 x 40 image.
            EXPECT_EQ (image.getPixelAt (20, 5).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (20, 55).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (20, 11).getAlpha(), 255);
        }
    }
}

TEST (ArtDrawing, DrawIntoHonoursThePlacement)
{
    OneImagePiece piece (solidImage (10, 10, juce::Colours::red));

    auto image = canvas (40, 20);
    juce::Graphics g (image);
    // Keeping its aspect, the square grows to 20 x 20 and covers columns 10 to 29. Column 5
    // therefore stays empty, while a stretched image would have filled it.
    ASSERT_TRUE (piece.piece.drawInto (g, { 0.0f, 0.0f, 40.0f, 20.0f }, 1.0f, juce::RectanglePlacement::centred));

    EXPECT_EQ (image.getPixelAt (5, 10).getAlpha(), 0);
    EXPECT_TRUE (near (image.getPixelAt (20, 10), juce::Colours::red));
}

//==============================================================================
/** A face whose glyph sheet has one distinct colour per cell of the order. */
struct GlyphFace
{
    // The fixture has to be filled before the face is made from it, which is why the face is
    // created in the body and held by a pointer. The order goes into the JSON unescaped, so it
    // must not contain quotes or backslashes.
    GlyphFace (const juce::String& order, int cellWidth, int cellHeight, bool describeOrder = true)
    {
        if (describeOrder)
            fixture.addText ("common_json", "{ \"glyphs\": { \"order\": \"" + order + "\" } }");

        fixture.addImage ("glyphs1x_png", stripImage (cellColours (order.length()), cellWidth, cellHeight));
        face = std::make_unique<FixtureFace> (fixture);
    }

    // Declared before the face, so that it still exists when the face is destroyed.
    FixtureArt fixture;
    std::unique_ptr<FixtureFace> face;
};

// A character's position here is its cell in the sheet: the digits are 0 to 9, the point is 10,
// the space 14 and the capitals start at 15. There are no lower-case letters.
const juce::String sharedOrder ("0123456789.-+% ABCDEFGHIJKLMNOPQRSTUVWXYZ");

TEST (GlyphText, AdvancesByTheCellAspectAtTheAreaHeight)
{
    GlyphFace glyphs (sharedOrder, 62, 100);
    auto image = canvas (60, 20);
    juce::Graphics g (image);

    // A cell of 62 x 100 drawn 20 high is 12.4 wide, so four characters take 49.6.
    const auto width = qk::drawGlyphText (g, glyphs.face->art, "12.5", { 0.0f, 0.0f, 60.0f, 20.0f },
                                          juce::Justification::left, 1.0f, juce::Colours::white);
    EXPECT_NEAR (width, 49.6f, 1.0e-4f);

    // The cells for 1, 2, the point and 5. The point takes a full cell like the digits.
    const int cells[] = { 1, 2, 10, 5 };

    // Samples the middle of each glyph: 6.2, 18.6, 31 and 43.4 round to columns 6, 19, 31 and 43.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (near (image.getPixelAt (juce::roundToInt (12.4f * static_cast<float> (i) + 6.2f), 10),
                           cellColour (cells[i])))
            << i;

    EXPECT_EQ (image.getPixelAt (55, 10).getAlpha(), 0);
}

TEST (GlyphText, LowerCaseFallsBackToCapitalsAndMissingCharactersLeaveAGap)
{
    GlyphFace shared (sharedOrder, 10, 10);
    auto image = canvas (20, 10);
    juce::Graphics g (image);
    // The text colour passed here is the transparent default, yet the glyphs must appear in the
    // colours of the sheet, so that colour must not affect them.
    qk::drawGlyphText (g, shared.face->art, "db", { 0.0f, 0.0f, 20.0f, 10.0f }, juce::Justification::left, 1.0f, {});

    EXPECT_TRUE (near (image.getPixelAt (5, 5), cellColour (sharedOrder.indexOfChar ('D'))));
    EXPECT_TRUE (near (image.getPixelAt (15, 5), cellColour (sharedOrder.indexOfChar ('B'))));

    // Without a described order the short fallback order applies, which has no '%'.
    GlyphFace fallbackOrder ("0123456789.-+ ", 10, 10, false);
    auto gap = canvas (30, 10);
    juce::Graphics g2 (gap);
    const auto width = qk::drawGlyphText (g2, fallbackOrder.face->art, "5%", { 0.0f, 0.0f, 30.0f, 10.0f },
                                          juce::Justification::left, 1.0f, juce::Colours::white);

    // The missing character still takes its 10 pixels, so the width is 20 and whatever followed
    // would keep its place.
    EXPECT_FLOAT_EQ (width, 20.0f);
    EXPECT_TRUE (near (gap.getPixelAt (5, 5), cellColour (5)));
    EXPECT_EQ (gap.getPixelAt (15, 5).getAlpha(), 0);
}

TEST (GlyphText, JustificationPlacesTheRunInTheArea)
{
    GlyphFace glyphs (sharedOrder, 10, 10);

    struct Case
    {
        int justification;
        const char* text;
        int firstPixelX; // where the first glyph's left edge lands
    };

    // The run is 2 * 10 = 20 wide in an area of 100, so it starts at 100 - 20 = 80 on the right
    // and at 80 / 2 = 40 in the centre.
    const Case cases[] = {
        { juce::Justification::right, "12", 80 },
        { juce::Justification::centred, "12", 40 },
        { juce::Justification::left, "12", 0 },
    };

    for (const auto& c : cases)
    {
        auto image = canvas (100, 10);
        juce::Graphics g (image);
        qk::drawGlyphText (g, glyphs.face->art, c.text, { 0.0f, 0.0f, 100.0f, 10.0f }, c.justification, 1.0f, {});

        // A run that starts at column 0 has no pixel to its left to look at.
        if (c.firstPixelX > 0)
        {
            EXPECT_EQ (image.getPixelAt (c.firstPixelX - 1, 5).getAlpha(), 0) << c.justification;
        }

        EXPECT_TRUE (near (image.getPixelAt (c.firstPixelX + 1, 5), cellColour (1))) << c.justification;
        // Offset 19 is the last column of the second glyph, so this also confirms that the run is
        // no narrower than 20.
        EXPECT_TRUE (near (image.getPixelAt (c.firstPixelX + 19, 5), cellColour (2))) << c.justification;
    }

    // A run wider than its area starts left of it when right-justified: only its end shows.
    auto image = canvas (20, 10);
    juce::Graphics g (image);
    const auto width = qk::drawGlyphText (g, glyphs.face->art, "0123", { 0.0f, 0.0f, 20.0f, 10.0f },
                                          juce::Justification::right, 1.0f, {});
    // The width is that of the whole run, 4 * 10, and not of the visible part. It starts at 20 -
    // 40 = -20, which puts the third character in columns 0 to 9 and the fourth in 10 to 19.
    EXPECT_FLOAT_EQ (width, 40.0f);
    EXPECT_TRUE (near (image.getPixelAt (5, 5), cellColour (2)));
    EXPECT_TRUE (near (image.getPixelAt (15, 5), cellColour (3)));
}

TEST (GlyphText, FallsBackToTheFontWithoutASheetOrText)
{
    const auto fallbackColour = juce::Colour (0xffff00ff);
    const qk::FaceArt noArt;
    GlyphFace glyphs (sharedOrder, 10, 10);

    auto image = canvas (80, 40);
    juce::Graphics g (image);
    // On the font path the return value is the width of the area and not of the text, so a caller
    // cannot take it as a measured width.
    EXPECT_FLOAT_EQ (qk::drawGlyphText (g, noArt, "88", { 0.0f, 0.0f, 80.0f, 40.0f },
                                        juce::Justification::centred, 1.0f, fallbackColour),
                     80.0f);
    EXPECT_GT (countPixels (image, fallbackColour, 8), 20) << "the font path needs a font installed";

    // Empty text takes the same path even though a sheet is present, so it reports the 30 of the
    // area and not zero.
    EXPECT_FLOAT_EQ (qk::drawGlyphText (g, glyphs.face->art, {}, { 0.0f, 0.0f, 30.0f, 10.0f },
                                        juce::Justification::centred, 1.0f, fallbackColour),
                     30.0f);
}

} // namespace
