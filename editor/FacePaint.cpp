// The art face's layers: the dissolve between weight stages, the seat squash, the poses of the
// moving pieces and the order paint draws them in.

#include "LumoEditor.h"

#include "qk/editor/LargePageImage.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
constexpr float degreesToRadians = 0.017453292f;
constexpr float pi = 3.1415927f;

// paintEyelids draws lids over these stages alone; for 47 and above it gets false and leaves the
// face as it is.
bool hasOpenEyes (int stageWeight)
{
    return stageWeight == 0 || stageWeight == 15 || stageWeight == 30;
}

// Neighbouring stages 15 and 30 give "order15_30". The pair after must exist too, so the last
// valid pair is one short of the last stage.
juce::String orderName (size_t pair)
{
    return "order" + juce::String (LumoEditor::stages[pair]) + "_" + juce::String (LumoEditor::stages[pair + 1]);
}

juce::Point<float> centreOf (juce::Rectangle<float> r)
{
    return r.getCentre();
}

// The stage drawDissolve draws with no mask, or -1: the stage being left, unless the next one
// is 30 and already coming in; the next one once it is complete.
int unmaskedStage (const LumoEditor::StageBlend& s)
{
    // Follows the conditions in drawDissolve exactly, because the cover methods rely on the
    // answer. Going from 47 to 30 at blend 0.4 gives -1, since 47 is then masked; at blend 0 it
    // gives 47. The result can also be 30, which has no face, so callers that need one must check
    // for it.
    if (s.blend < 1.0f)
        return s.blend > 0.0f && s.to == 30 ? -1 : s.from;

    return s.to;
}
} // namespace

//==============================================================================
void LumoEditor::setUpDissolve()
{
    // Starts again from no size, so that the first valid order image below sets the size for the
    // maps and both masks.
    orderMaps.clear();
    orderWidth = 0;
    orderHeight = 0;

    // Runs over pairs of neighbours, so seven stages give six maps.
    for (size_t pair = 0; pair + 1 < stages.size(); ++pair)
    {
        std::vector<std::uint8_t> map;

        if (auto* piece = getFaceArt().find (orderName (pair)))
        {
            const auto image = piece->imageFor (1.0f);

            if (image.isValid() && orderWidth == 0)
            {
                orderWidth = image.getWidth();
                orderHeight = image.getHeight();
            }

            // A missing image, or one of another size than the first, leaves its map empty.
            // buildDissolveMasks then changes that pair evenly instead of pixel by pixel.
            if (image.isValid() && image.getWidth() == orderWidth && image.getHeight() == orderHeight)
            {
                map.resize (static_cast<size_t> (orderWidth) * static_cast<size_t> (orderHeight));
                const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

                for (int y = 0; y < orderHeight; ++y)
                    for (int x = 0; x < orderWidth; ++x)
                        map[static_cast<size_t> (y * orderWidth + x)] = pixels.getPixelColour (x, y).getRed();
            }
        }

        // Pushed even when empty: the position in orderMaps is the pair's index, and a skipped
        // entry would shift every later pair onto the wrong map.
        orderMaps.push_back (std::move (map));
    }

    if (orderWidth > 0)
    {
        fromMask = juce::Image (juce::Image::SingleChannel, orderWidth, orderHeight, true);
        toMask = juce::Image (juce::Image::SingleChannel, orderWidth, orderHeight, true);
    }
}

// Fills fromMask and toMask for one pair of stages at one blend. Pixels with a low order value go
// over to the next stage first. Without order maps it leaves everything alone and the layers are
// drawn unclipped.
void LumoEditor::buildDissolveMasks (int index, float blend)
{
    if (orderWidth == 0 || ! fromMask.isValid() || ! toMask.isValid())
        return;

    index = juce::jlimit (0, 5, index);

    // The same pair at the same blend gives the same masks. Leaving maskVersion as it is also
    // keeps the device copies in clipToMask and the composed still valid.
    if (index == maskIndex && blend == maskBlend)
        return;

    maskIndex = index;
    maskBlend = blend;
    // Tells clipToMask that its device copies are out of date, and changes the StillKey so that
    // paintThroughFrame composes the amp again.
    ++maskVersion;

    // A pixel's share of the next stage depends only on its order value: one table per rebuild.
    const auto level = (blend * 1.08f - 0.04f) * 255.0f;
    // The share climbs from 0 to 255 over about 16 order values below the level, which softens the
    // dissolve's edge. At blend 0.5 the level is 127.5: order 128 gets 0, order 127 gets 8 and
    // order 111 or less gets 255.
    std::array<juce::uint8, 256> toShare {};

    for (int order = 0; order < 256; ++order)
        toShare[static_cast<size_t> (order)] = static_cast<juce::uint8> (
            juce::jlimit (0, 255, juce::roundToInt ((level - static_cast<float> (order)) * 16.0f)));

    const auto& map = orderMaps[static_cast<size_t> (index)];
    // A pair without a map treats all its pixels as order 127, so the whole picture holds until
    // about blend 0.5 and has changed over by about 0.56.
    const auto flatShare = toShare[127];

    const juce::Image::BitmapData fromPixels (fromMask, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData toPixels (toMask, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < orderHeight; ++y)
    {
        auto* fromRow = fromPixels.getLinePointer (y);
        auto* toRow = toPixels.getLinePointer (y);
        const auto* orderRow = map.empty() ? nullptr : map.data() + static_cast<size_t> (y * orderWidth);

        for (int x = 0; x < orderWidth; ++x)
        {
            const auto d = orderRow != nullptr ? toShare[orderRow[x]] : flatShare;
            toRow[x * toPixels.pixelStride] = d;
            // The two shares of a pixel add up to 255, so what one stage gives up the other takes.
            fromRow[x * fromPixels.pixelStride] = static_cast<juce::uint8> (255 - d);
        }
    }
}

// Narrows the clip of g to a mask and leaves it so; the caller must save and restore the state.
// The mask has to be fromMask or toMask itself, not a copy, because its address decides which
// device copy is used.
void LumoEditor::clipToMask (juce::Graphics& g, const juce::Image& mask)
{
    // Without order maps there are no masks; the layer is then drawn unclipped.
    if (! mask.isValid())
        return;

    const auto physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto face = faceBounds();
    const auto deviceFace = face.toFloat().transformedBy (juce::AffineTransform::scale (physicalScale)).getSmallestIntegerContainer();
    // Stretches the mask's own pixels over the design area, whatever size the order images had.
    // The lower limit of 1 keeps the division defined.
    const auto toDesign = juce::AffineTransform::scale (
        static_cast<float> (getDesignWidth()) / static_cast<float> (juce::jmax (mask.getWidth(), 1)),
        static_cast<float> (getDesignHeight()) / static_cast<float> (juce::jmax (mask.getHeight(), 1)));

    // Widened to 64 bits before the multiplication, so that a very large face cannot overflow the
    // product.
    const auto deviceArea = static_cast<juce::int64> (deviceFace.getWidth()) * deviceFace.getHeight();

    // An empty or very large face gets no device copy; the mask is clipped to directly and
    // resampled on each call.
    if (deviceFace.isEmpty() || deviceArea > qk::DevicePictureCache::maximumPixels)
    {
        g.reduceClipRegion (mask, toDesign.followedBy (faceTransform()));
        return;
    }

    // Clipping to an image that lands on whole device pixels is a copy, not a resampling, so the
    // mask is resampled once per change to the face's device pixels.
    auto& device = (&mask == &fromMask) ? deviceFromMask : deviceToMask;

    // The copy holds for one mask version and one device rectangle. A change of either, such as a
    // new blend or a resized window, makes it again.
    if (device.version != maskVersion || device.deviceFace != deviceFace || ! device.image.isValid())
    {
        if (! device.image.isValid() || device.image.getBounds() != deviceFace.withZeroOrigin())
            device.image = juce::Image (juce::Image::SingleChannel, deviceFace.getWidth(), deviceFace.getHeight(), false);

        // The image may be new and uninitialised or still hold the last mask. Drawing blends over
        // what is there, so old coverage would remain without this.
        device.image.clear (device.image.getBounds());
        juce::Graphics dg (device.image);
        dg.drawImageTransformed (mask, toDesign.followedBy (faceTransform())
                                           .followedBy (juce::AffineTransform::scale (physicalScale))
                                           .translated (static_cast<float> (-deviceFace.getX()),
                                                        static_cast<float> (-deviceFace.getY())));
        device.version = maskVersion;
        device.deviceFace = deviceFace;
    }

    // Places the copy at its device position and divides by the physical scale, which the context
    // multiplies back in. At scale 2 a face at device x 50 is placed at 25 and lands on 50 again.
    g.reduceClipRegion (device.image, juce::AffineTransform::translation (static_cast<float> (deviceFace.getX()),
                                                                          static_cast<float> (deviceFace.getY()))
                                          .scaled (1.0f / physicalScale));
}

// Draws the stage being left whole and the next one over it through toMask. Masking both would let
// the background through: where each has half a share, a quarter of the panel would show. The
// exception is a change to stage 30, where the panel is meant to appear, so the leaving stage is
// masked by fromMask.
void LumoEditor::drawDissolve (juce::Graphics& g, const StageBlend& s, const std::function<void (int)>& drawStage,
                               juce::Rectangle<float> designArea)
{
    // The layers fall inside designArea (when given): clipping to it first keeps the mask work small.
    const auto area = designArea.transformedBy (faceTransform()).getSmallestIntegerContainer().expanded (1);
    // An empty designArea means no limit is known, so nothing is clipped. Clipping to it
    // regardless would hide the layer.
    auto clipToArea = [&] { if (! designArea.isEmpty()) g.reduceClipRegion (area); };

    if (s.blend < 1.0f)
    {
        // The state is restored at the end of this block, so the mask of the leaving stage does
        // not cut into the next one.
        const juce::Graphics::ScopedSaveState saved (g);

        // Stage 30 has no picture of its own: the leaving picture must uncover the panel.
        std::optional<qk::DevicePictureCache::Suspend> noCanvas; // a mask clip is in force

        if (s.blend > 0.0f && s.to == 30)
        {
            // Pixels written straight into the canvas would pass by the mask clip set on g. The
            // suspension lasts until noCanvas goes at the end of the block, so it covers the
            // drawStage call too.
            noCanvas.emplace (getPictureCache());
            clipToArea();
            clipToMask (g, fromMask);
        }

        drawStage (s.from);
    }

    // At blend 0 the next stage is not drawn at all; at blend 1 it is drawn alone and without a
    // mask.
    if (s.blend > 0.0f)
    {
        const juce::Graphics::ScopedSaveState saved (g);

        std::optional<qk::DevicePictureCache::Suspend> noCanvas;

        if (s.blend < 1.0f)
        {
            noCanvas.emplace (getPictureCache());
            clipToArea();
            clipToMask (g, toMask);
        }

        drawStage (s.to);
    }
}

// Squashes vertically about the seat line, which stays put, while the hippo's top moves down by
// exactly the sag. With the seat at 300, the top at 100 and a sag of 3, k is 0.015 and the top
// goes to 98.5 + 4.5 = 103. A negative sag stretches the hippo upwards. The lower limit of 1
// avoids a division by zero.
juce::AffineTransform LumoEditor::seatTransform (float sag) const
{
    const auto seatY = rect ("seatY").getY();
    const auto top = rect ("hippo").getY();
    const auto k = sag / juce::jmax (seatY - top, 1.0f);
    return { 1.0f, 0.0f, 0.0f, 0.0f, 1.0f - k, k * seatY };
}

// Draws one piece of art in the design rectangle of rectKey, moved by the pose, and notes the area
// it touches so that the next frame can restore it.
void LumoEditor::drawLayer (juce::Graphics& g, const juce::String& pieceName, const juce::AffineTransform& pose,
                            const juce::String& rectKey, float opacity)
{
    // Callers may pass a fade that has run below zero, which ends the layer here. Written as a
    // negation so that a NaN opacity is turned away as well.
    if (! (opacity > 0.0f))
        return;

    const auto layer = placeLayer (pieceName, pose, rectKey, getFaceArt().imageScale (g));

    if (layer.piece == nullptr)
        return;

    touchFrame (layer.area.transformedBy (pose.followedBy (faceTransform())));

    // A pose that moves, swells or squashes without turning (the seat, a puff, a wobble) is made
    // from the picture at rest, far cheaper than resampling it on every tick.
    if (pose.mat01 == 0.0f && pose.mat10 == 0.0f && ! pose.isIdentity())
        drawPieceFromRest (g, *layer.piece, layer.slot, layer.area, pose.followedBy (faceTransform()), faceTransform(), layer.displayScale, opacity);
    else
        drawPiece (g, *layer.piece, layer.slot, layer.area, pose.followedBy (faceTransform()), layer.displayScale, opacity);
}

// Shared by drawLayer and the cover methods. Both must come to the same picture and slot, or the
// covers would describe other pixels than those drawn. A missing piece or an empty rectangle gives
// a placement with no piece, which callers check.
LumoEditor::LayerPlacement LumoEditor::placeLayer (const juce::String& pieceName, const juce::AffineTransform& pose,
                                                   const juce::String& rectKey, float imageScale) const
{
    auto* piece = getFaceArt().find (pieceName);
    // An empty rectKey means the piece's rectangle goes by the piece's own name.
    const auto area = rect (rectKey.isEmpty() ? pieceName : rectKey);

    if (piece == nullptr || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return {};

    // The root of the determinant is the pose's mean scale: 1.2 both ways gives 1.2, while a
    // squash to 0.81 in height alone gives 0.9. A turn or a shift leaves it at 1.
    const auto displayScale = std::sqrt (std::abs (pose.getDeterminant())) * imageScale;

    // The art's resolution follows the pose's own scale too: a swelling puff or the lifted
    // hippo is drawn from a finer picture. Each resolution keeps its own device copies, so a
    // pose that crosses between two does not resample the picture again and again.
    return { piece, area, displayScale, pieceName + "@" + juce::String (piece->scaleSlotFor (displayScale)) };
}

// Finds for each device row from firstRow on the columns where the hippo is opaque. The caller
// sizes spans to the rows it wants. A false result means spans must not be used.
bool LumoEditor::hippoCover (float physicalScale, int firstRow, std::vector<juce::Range<int>>& spans)
{
    // The hippo is drawn whole, at full opacity, with no clip but the repaint's, in every paint.
    const auto seat = seatTransform (shown.sag);
    const auto layer = placeLayer ("hippo", seat, "hippo", physicalScale * getFaceArt().scale);

    if (layer.piece == nullptr)
        return false;

    return getPictureCache().opaqueSpans (layer.slot, layer.piece->imageFor (layer.displayScale), layer.area,
                                          seat.followedBy (faceTransform()), faceTransform(), physicalScale, firstRow, spans);
}

bool LumoEditor::seatedFaceCover (float physicalScale, int firstRow, std::vector<juce::Range<int>>& spans)
{
    // Drawn whole at full opacity after the hippo, on the same seat, where it has no mask.
    const auto weight = unmaskedStage (stage);

    // While the face is being masked its pixels are not all opaque, and stage 30 has no face
    // picture, so neither can hide the hippo.
    if (weight < 0 || weight == 30)
        return false;

    const auto seat = seatTransform (shown.sag);
    const auto layer = placeLayer ("face" + juce::String (weight), seat, "face", physicalScale * getFaceArt().scale);

    if (layer.piece == nullptr)
        return false;

    return getPictureCache().opaqueSpans (layer.slot, layer.piece->imageFor (layer.displayScale), layer.area,
                                          seat.followedBy (faceTransform()), faceTransform(), physicalScale, firstRow, spans);
}

// Like hippoCover, but for pieces that are not on the seat. A pose that only moves or scales is
// refused, because drawLayer makes it from the picture at rest.
bool LumoEditor::copyCover (float physicalScale, const juce::String& pieceName, const juce::String& rectKey,
                            const juce::AffineTransform& pose, int firstRow, std::vector<juce::Range<int>>& spans)
{
    // As drawLayer places it; only a layer it draws as a copy (unposed or turned) lays known pixels.
    const auto layer = placeLayer (pieceName, pose, rectKey, physicalScale * getFaceArt().scale);

    if (layer.piece == nullptr || ! (pose.isIdentity() || pose.mat01 != 0.0f || pose.mat10 != 0.0f))
        return false;

    return getPictureCache().copySpans (layer.slot, layer.piece->imageFor (layer.displayScale), layer.area,
                                        pose.followedBy (faceTransform()), physicalScale, firstRow, spans);
}

// Fills the front entries of coverLayers with one span per row and returns how many hold a cover;
// entries beyond that count are left over and must not be read. The conditions here have to match
// paintArtFace: a cover for a layer that is not drawn would leave a hole in the window.
size_t LumoEditor::findCovers (float physicalScale, int firstRow, int rows)
{
    // Each a layer paintArtFace draws in every paint at full opacity with no clip but the
    // repaint's, so its opaque pixels replace whatever is below them.
    const auto none = juce::AffineTransform();
    size_t used = 0;

    // Hands out the first free entry without claiming it. Entries stay allocated from one paint to
    // the next.
    auto next = [&]() -> std::vector<juce::Range<int>>& {
        if (coverLayers.size() <= used)
            coverLayers.emplace_back();

        coverLayers[used].resize (static_cast<size_t> (rows));
        return coverLayers[used];
    };

    // Only a found cover claims its entry; after a miss the next layer writes over the same one.
    auto add = [&] (bool found) {
        if (found)
            ++used;
    };

    add (hippoCover (physicalScale, firstRow, next()));

    // The grille is drawn only above pump frame 0, and during a change to stage 30 only through a
    // mask, when unmaskedStage gives -1 and no cover may be claimed.
    if (shown.pumpFrame > 0)
        if (const auto weight = unmaskedStage (stage); weight >= 0)
            add (copyCover (physicalScale, "grille" + juce::String (weight) + "_" + juce::String (shown.pumpFrame),
                            "grille" + juce::String (weight), none, firstRow, next()));

    for (auto* piece : { "lamp", "tape", "badge", "knobBody" })
        add (copyCover (physicalScale, piece, piece, none, firstRow, next()));

    add (copyCover (physicalScale, "knob", "knob", knobPose(), firstRow, next()));
    // At most seven are found: the hippo, the grille, the four fixed pieces and the knob. Another
    // layer here needs maximumCovers to allow for it.
    jassert (used <= maximumCovers);
    return used;
}

// The knob is as pictured at weight 30 and turns 2.7 degrees per unit about its pivot: weight 0
// gives -81 degrees and weight 100 gives 189. findCovers and paintArtFace both take the pose from
// here, so they agree.
juce::AffineTransform LumoEditor::knobPose() const
{
    const auto pivot = point ("knobPivot");
    return juce::AffineTransform::rotation ((shown.weightShown - 30.0f) * 270.0f / 100.0f * degreesToRadians, pivot.x, pivot.y);
}

//==============================================================================
LumoEditor::Pose LumoEditor::buttonPose (float age, float sag) const
{
    using F = lumo::ButtonFlight;

    // The flight ends at 0.6 s, before the pop's lifetime of 1.4 s. In between, paintArtFace still
    // draws the gap the button left.
    if (age < 0.0f || age >= F::flying)
        return {};

    const auto c = centreOf (rect ("button"));
    // The start point moves with the bouncing hippo; the point it flies to does not.
    const auto a = point ("buttonFrom").transformedBy (seatTransform (sag));
    const auto z = point ("buttonTo");

    juce::Point<float> p;
    float size = 1.0f, angle = 0.0f, opacity = 1.0f;

    if (age < F::arcEnd)
    {
        // u runs from 0 to 1 over the arc. At its end the button is at z, at full size and turned
        // by three half turns, which is just where the second part begins; changing one part's
        // constants without the other makes it jump.
        const auto u = age / F::arcEnd;
        p = { a.x + (z.x - a.x) * u, a.y + (z.y - a.y) * u - F::arcLift * u * (1.0f - u) };
        size = F::startSize + F::arcGrowth * u;
        angle = F::arcTurns * u;
    }
    else
    {
        // v runs from 0 to 1 over the remaining 0.25 s, carrying the button on along the line from
        // a to z.
        const auto v = (age - F::arcEnd) * F::flyOffRate;
        // Keeps the direction finite if the start and end points coincide.
        const auto length = juce::jmax (a.getDistanceFrom (z), 0.01f);
        p = z + (z - a) / length * F::flyOffDistance * v;
        size = 1.0f + F::flyOffGrowth * v;
        angle = (3.0f + 2.0f * v) * pi;
        // Full until v is 0.5, then down to 0 at v 1, the moment the flight ends. The factor 2
        // belongs to fadeFrom being 0.5.
        opacity = v < F::fadeFrom ? 1.0f : 1.0f - 2.0f * (v - F::fadeFrom);
    }

    // The button's centre is moved to the origin first, so that it spins and grows about itself,
    // and only then to its place on the path.
    return { juce::AffineTransform::translation (-c.x, -c.y).rotated (angle).scaled (size).translated (p.x, p.y),
             opacity };
}

LumoEditor::Pose LumoEditor::dustPose (int i, float age) const
{
    using R = lumo::DustRise;
    const auto p = age / lumo::Dust::lifetime;
    float c = 0.0f, opacity = 0.0f;

    // A negative age means there is no puff, and the opacity stays 0 so that drawLayer skips it.
    if (p >= 0.0f)
    {
        c = juce::jmin (p, 1.0f);
        // Rises to 1 over the first 8 % of the lifetime, then falls along a curve to 0 at its end.
        // Both parts give 1 where they meet, at c = 0.08.
        opacity = c < R::fadeIn ? c / R::fadeIn : std::pow (1.0f - (c - R::fadeIn) / R::fadeOut, R::fadeOutCurve);
    }

    const auto origin = point ("dustFrom" + juce::String (i));
    const auto d = centreOf (rect ("dust" + juce::String (i))) - origin;
    const auto length = std::hypot (d.x, d.y);
    // The puff drifts away from its source, towards its own centre. If the two coincide there is
    // no direction, and it only grows.
    const auto drift = length > 0.01f ? d / length : juce::Point<float>();
    // The root makes the puff swell fast at first: from 0.7 it has reached 0.925 after a quarter
    // of its life, half the growth, and ends at 1.15.
    const auto s = R::startSize + R::growth * std::sqrt (c);

    return { juce::AffineTransform::scale (s, s, origin.x, origin.y).translated (drift * (R::drift * c)), opacity };
}

// The piece follows the stage position, not a clock, so turning the weight back down runs the fall
// backwards.
LumoEditor::FallenPose LumoEditor::fallenPose (float stagePos) const
{
    const auto fallen = rect ("fallen");

    using P = lumo::FallenPiece;

    if (fallen.getWidth() <= 0.0f || fallen.getHeight() <= 0.0f || stagePos < P::shownFrom)
        return {};

    // d is the fall, over stage positions 5.3 to 5.55, and e the slide, from 5.55 to 5.8. The
    // slide must not start before the fall is complete, or the piece would jump when the branch
    // below changes. At 5.4, d is 0.4 and e is 0.
    const auto d = juce::jlimit (0.0f, 1.0f, (stagePos - 5.0f - P::fallFrom) * P::rate);
    const auto e = juce::jlimit (0.0f, 1.0f, (stagePos - 5.0f - P::slideFrom) * P::rate);
    const auto c = centreOf (fallen);
    const auto h = point ("fallenTouch");
    const auto z = point ("fallenTo");

    juce::Point<float> p;

    // Sideways at an even rate, downwards with d squared as a falling thing does. The slide starts
    // from the same touch point, slows towards its end and lifts the piece by up to 7 design
    // pixels halfway.
    if (d < 1.0f)
        p = { c.x + (h.x - c.x) * d, c.y + (h.y - c.y) * d * d };
    else
        p = { h.x + (z.x - h.x) * (1.0f - (1.0f - e) * (1.0f - e)),
              h.y + (z.y - h.y) * e - P::hop * std::sin (pi * e) };

    // The fall turns the piece by -1.2 radians and the slide brings it back by 0.35, so it rests
    // at -0.85.
    const auto angle = P::slideTurn * e - P::fallTurn * d;
    const auto o = juce::jlimit (0.0f, 1.0f, (d - P::squashFrom) / P::squashOver);
    // Eases from full height at d = 0.6 to half height at d = 1, where it stays during the slide.
    // It is applied after the turn, so the piece is flattened vertically on screen, however it is
    // turned.
    const auto squash = 1.0f - P::squashDepth * o * o * (3.0f - 2.0f * o);

    return { true,
             juce::AffineTransform::translation (-c.x, -c.y).rotated (angle).scaled (1.0f, squash).translated (p.x, p.y),
             d >= 1.0f ? e * e : 0.0f };
}

//==============================================================================
void LumoEditor::paint (juce::Graphics& g)
{
    if (! fullArt)
    {
        qk::EditorBase::paint (g);
        paintPlain (g);
        return;
    }

    // Told once per paint, before either path below uses the cache.
    getPictureCache().nextPaint();

    if (paintThroughFrame (g))
        return;

    qk::EditorBase::paint (g);

    // The layers belong to the face: a piece flying past its edge must not be left behind in
    // the letterbox margins, which the animation never repaints.
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (faceBounds());
    paintStill (g, false);
    paintArtFace (g);
}

// Composes the face at device resolution and puts it in the window, margins included. It returns
// false only before it has drawn anything, so that paint can then draw everything the ordinary
// way.
bool LumoEditor::paintThroughFrame (juce::Graphics& g)
{
    const auto physicalScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto face = faceBounds();

    if (! (physicalScale > 0.0f) || face.isEmpty())
        return false;

    const auto toDevice = juce::AffineTransform::scale (physicalScale);
    const auto deviceFace = face.toFloat().transformedBy (toDevice).getSmallestIntegerContainer();

    if (static_cast<juce::int64> (deviceFace.getWidth()) * deviceFace.getHeight() > qk::DevicePictureCache::maximumPixels)
        return false;

    const auto clip = g.getClipBounds().getIntersection (face);

    {
        // The margins are painted with the face cut out, and the clip is restored afterwards for
        // the face itself.
        const juce::Graphics::ScopedSaveState saved (g);
        g.excludeClipRegion (face);
        paintMargins (g);
    }

    // The repainted part of the face in the frame's own pixels, rounded outwards so that partly
    // covered device pixels are included.
    const auto dirty = clip.toFloat().transformedBy (toDevice).getSmallestIntegerContainer().getIntersection (deviceFace).translated (-deviceFace.getX(), -deviceFace.getY());

    if (dirty.isEmpty())
        return true;

    // Device pixels of the frame: the face's top left at the frame's origin.
    const auto toFrame = toDevice.translated (static_cast<float> (-deviceFace.getX()), static_cast<float> (-deviceFace.getY()));
    // Everything the still depends on. The mask version is part of it because the amp is drawn
    // through the dissolve masks.
    const StillKey key { stage.index, stage.blend, maskVersion, deviceFace, getLocalBounds(), physicalScale };

    // Becomes true when the areas noted by the last paint no longer tell how faceFrame differs
    // from the still; whole bands are then copied.
    auto frameIsStill = false;

    if (! faceStill.isValid() || ! (key == stillKey))
    {
        // What stays put until the stage or the size changes, composed once: margins, panel, amp.
        if (faceStill.getBounds() != deviceFace.withZeroOrigin())
            faceStill = qk::makeLargePageImage (juce::Image::ARGB, deviceFace.getWidth(), deviceFace.getHeight(), false);

        juce::Graphics still (faceStill);
        still.addTransform (toFrame);
        paintStill (still, true);
        stillKey = key;
        frameIsStill = true;
    }

    juce::Point<int> shift;

    if (auto target = qk::DevicePictureCache::directTarget (g, dirty.translated (deviceFace.getX(), deviceFace.getY()), shift);
        target.isValid())
    {
        // The window's own pixels take the still and the layers, band by band, with no frame in
        // between; the frame is then out of date and is restored whole when it is next used.
        paintStraightIntoTarget (target, shift + deviceFace.getPosition(), dirty, physicalScale, deviceFace.getPosition(), toFrame);
        // This paint did not touch faceFrame, so it no longer matches what is in the window.
        frameStale = true;
        return true;
    }

    if (frameStale)
        frameIsStill = true, frameStale = false;

    if (faceFrame.getBounds() != deviceFace.withZeroOrigin())
    {
        faceFrame = qk::makeLargePageImage (juce::Image::ARGB, deviceFace.getWidth(), deviceFace.getHeight(), false);
        // The view belongs to one image, so it is taken again whenever faceFrame is replaced.
        faceOpaque = qk::DevicePictureCache::opaqueView (faceFrame);
        frameIsStill = true;
    }

    // The frame equals the still but where the last paint drew layers: only those areas are
    // restored, not the whole of what is repainted.
    const auto restoreAll = frameIsStill;
    const auto lastTouched = std::move (frameTouched);
    // A moved-from list is not certain to be empty, and this paint's areas are gathered in it from
    // nothing.
    frameTouched = {};

    // Band by band, so that each band's pixels are restored, blended over and copied to the
    // window while they are still in the processor's cache.
    const auto bandRows = juce::jmax (minimumBandRows, bandPixels / juce::jmax (dirty.getWidth(), 1));
    // The empty area copies nothing; the answer tells whether the finished bands can go straight
    // to the window or need the one drawing at the end.
    const auto direct = qk::DevicePictureCache::copyToContext (g, faceFrame, {}, deviceFace.getPosition());

    for (auto bandTop = dirty.getY(); bandTop < dirty.getBottom(); bandTop += bandRows)
    {
        // The last band is cut to what remains: 100 rows in bands of 40 give 40, 40 and 20.
        const auto band = dirty.withTop (bandTop).withHeight (juce::jmin (bandRows, dirty.getBottom() - bandTop));

        if (restoreAll)
            qk::DevicePictureCache::copyPixels (faceStill, faceFrame, band);
        else
            for (auto area : lastTouched)
                qk::DevicePictureCache::copyPixels (faceStill, faceFrame, area.getIntersection (band));

        // Switches on touchFrame for this band, so that the layers drawn below report their areas.
        framePaint = { true, physicalScale, deviceFace.getPosition(), band };

        {
            // The moving layers over it at device resolution: copies that land on whole pixels
            // are blended straight into the frame.
            juce::Graphics frame (faceFrame);
            frame.reduceClipRegion (band);
            frame.addTransform (toFrame);
            qk::DevicePictureCache::Canvas canvas { &faceFrame, deviceFace.getPosition(), band };
            getPictureCache().setCanvas (&canvas);
            paintArtFace (frame);
            // The canvas is a local of this block, so the cache must let go of it before it is
            // destroyed.
            getPictureCache().setCanvas (nullptr);
        }

        framePaint = {};

        // Bands do not overlap: a band's areas join the others without merging.
        for (auto area : bandTouched)
            frameTouched.addWithoutMerging (area);

        // The next band starts with no areas of its own.
        bandTouched.clear();

        if (direct)
            qk::DevicePictureCache::copyToContext (g, faceFrame, band, deviceFace.getPosition());
    }

    if (direct)
        return true;

    // One opaque copy onto the window: seen as RGB, the renderer copies it without blending.
    g.drawImageTransformed (faceOpaque.getClippedImage (dirty),
                            juce::AffineTransform::translation (static_cast<float> (dirty.getX() + deviceFace.getX()),
                                                                static_cast<float> (dirty.getY() + deviceFace.getY()))
                                .scaled (1.0f / physicalScale));
    return true;
}

// Copies the still into the target and draws the moving layers on top, in bands. dirty is in the
// frame's pixels, frameInTarget is where the frame's origin lies in the target, and deviceOrigin
// is where it lies on the device.
void LumoEditor::paintStraightIntoTarget (juce::Image& target, juce::Point<int> frameInTarget, juce::Rectangle<int> dirty,
                                          float physicalScale, juce::Point<int> deviceOrigin, const juce::AffineTransform& toFrame)
{
    const auto bandRows = juce::jmax (minimumBandRows, directBandPixels / juce::jmax (dirty.getWidth(), 1));

    // Where a layer lays opaque pixels, the still below it is not copied: they hide it (the
    // layers drawn before it there are hidden too).
    const auto covers = juce::jmin (maximumCovers, findCovers (physicalScale, deviceOrigin.y + dirty.getY(), dirty.getHeight()));

    // Where the seated face is opaque, the hippo and what lies below it are not drawn either.
    faceCover.resize (static_cast<size_t> (dirty.getHeight()));
    // Found once for all the dirty rows, not per band, so entry 0 is the top row of dirty.
    const auto faceCovers = seatedFaceCover (physicalScale, deviceOrigin.y + dirty.getY(), faceCover);

    for (auto bandTop = dirty.getY(); bandTop < dirty.getBottom(); bandTop += bandRows)
    {
        const auto band = dirty.withTop (bandTop).withHeight (juce::jmin (bandRows, dirty.getBottom() - bandTop));
        const auto inTarget = band.translated (frameInTarget.x, frameInTarget.y);

        {
            const juce::Image::BitmapData from (faceStill, band.getX(), band.getY(), band.getWidth(), band.getHeight(), juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData to (target, inTarget.getX(), inTarget.getY(), inTarget.getWidth(), inTarget.getHeight(), juce::Image::BitmapData::writeOnly);
            const juce::Range<int> columns (0, band.getWidth());

            for (int row = 0; row < band.getHeight(); ++row)
            {
                auto* out = to.getLinePointer (row);
                const auto* in = from.getLinePointer (row);
                // The covers start at the top of dirty, so the band's own offset has to be added
                // to the row.
                const auto index = static_cast<size_t> (bandTop + row - dirty.getY());

                // The row's hidden columns, in the band's, by where they start.
                std::array<juce::Range<int>, maximumCovers> hidden;
                size_t count = 0;

                for (size_t c = 0; c < covers; ++c)
                {
                    // From device columns to the band's columns, cut to its width. A cover that
                    // misses the band comes out empty and is skipped.
                    const auto span = (coverLayers[c][index] - deviceOrigin.x - band.getX()).getIntersectionWith (columns);

                    if (span.isEmpty())
                        continue;

                    // Inserts the span by its start, moving later ones up; the copying below needs
                    // them in order from left to right.
                    auto at = count++;

                    for (; at > 0 && hidden[at - 1].getStart() > span.getStart(); --at)
                        hidden[at] = hidden[at - 1];

                    hidden[at] = span;
                }

                // Copies only the gaps between hidden spans, as four-byte pixels. In a row of 50,
                // with 10 to 20 and 15 to 30 hidden, it copies 0 to 10 and 30 to 50.
                auto x = 0;

                for (size_t i = 0; i < count; ++i)
                {
                    if (hidden[i].getStart() > x)
                        std::memcpy (out + x * 4, in + x * 4, static_cast<size_t> (hidden[i].getStart() - x) * 4);

                    // A span may lie inside an earlier one; without the maximum, x would step back
                    // and copy hidden pixels.
                    x = juce::jmax (x, hidden[i].getEnd());
                }

                if (x < band.getWidth())
                    std::memcpy (out + x * 4, in + x * 4, static_cast<size_t> (band.getWidth() - x) * 4);
            }
        }

        juce::Graphics frame (target);
        frame.reduceClipRegion (inTarget);
        frame.addTransform (toFrame.translated (static_cast<float> (frameInTarget.x), static_cast<float> (frameInTarget.y)));
        // The second value is the device position of the target's top left pixel, so that device
        // positions less this give target pixels. The last two pass on the face's cover, if there
        // is one, and the device row it starts at.
        qk::DevicePictureCache::Canvas canvas { &target, deviceOrigin - frameInTarget, inTarget,
                                                faceCovers ? &faceCover : nullptr, deviceOrigin.y + dirty.getY() };
        getPictureCache().setCanvas (&canvas);
        paintArtFace (frame);
        getPictureCache().setCanvas (nullptr);
    }

    juce::ignoreUnused (physicalScale);
}

void LumoEditor::touchFrame (juce::Rectangle<float> editorArea)
{
    // Areas are noted only while a band of faceFrame is being drawn; elsewhere there is no frame
    // to restore.
    if (! framePaint.active)
        return;

    // Its device pixels with a margin for the edges a resampled picture blends into.
    const auto device = editorArea.transformedBy (juce::AffineTransform::scale (framePaint.physicalScale))
                            .getSmallestIntegerContainer()
                            .expanded (2)
                            .translated (-framePaint.origin.x, -framePaint.origin.y);
    bandTouched.add (device.getIntersection (framePaint.dirty));
}

void LumoEditor::artReleased()
{
    // With the images and the key gone, the next paint through the frame composes the still and
    // the frame again from the current art.
    faceStill = {};
    faceFrame = {};
    frameTouched.clear();
    faceOpaque = {};
    stillKey = {};
}

// Draws what does not move with the animation's ticks. With the picture it gives the complete
// ground for faceStill; without it only the amp is added over what is already painted.
void LumoEditor::paintStill (juce::Graphics& g, bool withPicture)
{
    if (withPicture)
    {
        paintMargins (g);
        paintFacePicture (g);
    }

    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (faceBounds());
    const auto none = juce::AffineTransform();

    // Stage 30 draws no amp, so the panel behind it shows through.
    drawDissolve (
        g, stage, [&] (int weight) {
        if (weight != 30)
            drawLayer (g, "amp" + juce::String (weight), none, "amp", 1.0f); },
        rect ("amp"));
}

// Draws the moving layers from back to front. The order matters to the covers: findCovers and
// seatedFaceCover assume which layers are drawn here whole, unmasked and at full opacity, so a
// change to a condition, pose or opacity must be made there as well.
void LumoEditor::paintArtFace (juce::Graphics& g)
{
    const auto& s = shown;
    const auto& b = stage;
    const auto none = juce::AffineTransform();
    const auto seat = seatTransform (s.sag);

    // At pump frame 0 no grille is drawn. The clip area joins both stages' rectangles, since the
    // grille may have another place in each.
    if (s.pumpFrame > 0)
        drawDissolve (
            g, b, [&] (int weight) { drawLayer (g, "grille" + juce::String (weight) + "_" + juce::String (s.pumpFrame), none,
                                                "grille" + juce::String (weight), 1.0f); },
            rect ("grille" + juce::String (b.from)).getUnion (rect ("grille" + juce::String (b.to))));

    const auto fallen = fallenPose (s.stagePos);

    if (fallen.shown)
    {
        if (fallen.shadow > 0.0f)
            paintFallenShadow (g, fallen.shadow);

        drawLayer (g, "fallen", fallen.transform, "fallen", 1.0f);
    }

    drawLayer (g, "hippo", seat, "hippo", 1.0f);
    // Until here the cache may leave out pixels that the seated face will cover. It has to stop
    // before the face itself is drawn, or those pixels would stay empty.
    getPictureCache().revealHidden(); // the face comes next

    // The area is moved with the seat as well, so that the clip does not cut off a bouncing face.
    drawDissolve (
        g, b, [&] (int weight) {
        if (weight != 30)
            drawLayer (g, "face" + juce::String (weight), seat, "face", 1.0f); },
        rect ("face").transformedBy (seat));

    if (s.blink > 0.0f)
        paintEyelids (g, seat);

    if (s.buttonAge >= 0.0f)
    {
        drawLayer (g, "buttonGone", seat, "buttonGone", 1.0f);
        // The spark fades out over 0.2 s and the streaks over 0.3 s: at 0.1 s they stand at 0.5
        // and about 0.67. Later values are negative, and drawLayer skips them.
        drawLayer (g, "spark", seat, "spark", 1.0f - s.buttonAge / 0.2f);
        drawLayer (g, "streaks", none, "streaks", 1.0f - s.buttonAge / 0.3f);
    }

    drawLayer (g, "wobbleL", juce::AffineTransform::translation (s.wobbleLeftShift, 0.0f), "wobbleL", s.wobbleLeftAlpha);
    drawLayer (g, "wobbleR", juce::AffineTransform::translation (s.wobbleRightShift, 0.0f), "wobbleR", s.wobbleRightAlpha);

    for (int i = 0; i < dustCount; ++i)
    {
        const auto age = s.dustAge[static_cast<size_t> (i)];

        if (age >= 0.0f)
        {
            const auto pose = dustPose (i, age);
            drawLayer (g, "dust" + juce::String (i), pose.transform, "dust" + juce::String (i), pose.opacity);
        }
    }

    // Drawn after the dust so that it flies in front of it, yet before the lamp, tape, badge and
    // knob, which stay on top.
    if (s.buttonAge >= 0.0f)
    {
        const auto pose = buttonPose (s.buttonAge, s.sag);
        drawLayer (g, "button", pose.transform, "button", pose.opacity);
    }

    drawLayer (g, "lamp", none, "lamp", 1.0f);

    if (s.lampGlow > 0.0f)
    {
        drawLayer (g, "lampLit", none, "lampLit", s.lampGlow);

        const auto pivot = point ("lampPivot");
        // The rays swell by up to 7 % as flicker rises to 1 but never shrink below their own size.
        // Their opacity follows both ways: at flicker -0.5 it is 0.7 of the glow.
        const auto r = 1.0f + 0.07f * juce::jmax (s.flicker, 0.0f);
        drawLayer (g, "lampRays", juce::AffineTransform::scale (r, r, pivot.x, pivot.y), "lampRays",
                   (0.8f + 0.2f * s.flicker) * s.lampGlow);
    }

    drawLayer (g, "tape", none, "tape", 1.0f);
    drawLayer (g, "badge", none, "badge", 1.0f);
    drawLayer (g, "knobBody", none, "knobBody", 1.0f);

    drawLayer (g, "knob", knobPose(), "knob", 1.0f);
}

void LumoEditor::paintFallenShadow (juce::Graphics& g, float shadow)
{
    const auto f = rect ("fallen");
    const auto t = point ("fallenTo");
    // The ellipse takes its width from the piece's height and its height from the piece's width. A
    // piece 40 wide and 60 high gives 57 by 12.8, centred 1.5 to the right of the resting point
    // and 8.8 below it.
    const juce::Rectangle<float> ellipse (t.x + 1.5f - 0.95f * f.getHeight() / 2.0f,
                                          t.y + 0.22f * f.getWidth() - 0.32f * f.getWidth() / 2.0f,
                                          0.95f * f.getHeight(), 0.32f * f.getWidth());
    const auto r = ellipse.transformedBy (faceTransform());
    // The shadow is not drawn through drawLayer, so it has to report its own area, or it would
    // remain in the frame.
    touchFrame (r);
    const juce::Colour colour (0xff1a1008);

    g.setGradientFill (juce::ColourGradient (colour.withMultipliedAlpha (0.55f * shadow), r.getCentre(),
                                             colour.withAlpha (0.0f), { r.getRight(), r.getCentreY() }, true));
    g.fillEllipse (r);
}

// Draws the closed lids over the eyes, from the top down as far as blink says. The lid picture is
// whole; the clip alone decides how much of it shows.
void LumoEditor::paintEyelids (juce::Graphics& g, const juce::AffineTransform& seat)
{
    const auto& s = shown;
    const auto& b = stage;

    const juce::Graphics::ScopedSaveState saved (g);
    const qk::DevicePictureCache::Suspend noCanvas (getPictureCache()); // the eyes' clip is a path

    juce::Path eyes;

    for (auto* key : { "eyeLeft", "eyeRight" })
    {
        const auto eye = rect (key);
        // At blink 0.5 an eye 20 high lets the top 10 through.
        eyes.addRectangle (eye.getX(), eye.getY(), eye.getWidth(), juce::jmax (eye.getHeight() * s.blink, 0.0f));
    }

    g.reduceClipRegion (eyes, seat.followedBy (faceTransform()));

    const auto fromOpen = b.blend < 1.0f && hasOpenEyes (b.from);
    const auto toOpen = b.blend > 0.0f && hasOpenEyes (b.to);

    // When only one of the two stages has open eyes, the lids take that stage's mask and come or
    // go with its face: from 30 to 47 they use fromMask. When both have them, no mask is needed.
    if (fromOpen && ! toOpen && b.blend > 0.0f)
        clipToMask (g, fromMask);
    else if (toOpen && ! fromOpen && b.blend < 1.0f)
        clipToMask (g, toMask);
    else if (! fromOpen && ! toOpen)
        return;

    drawLayer (g, "blink", seat, "blink", 1.0f);
}
