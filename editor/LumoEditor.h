#pragma once

#include "FaceMotion.h"
#include "LumoProcessor.h"

#include "qk/controls/Knob.h"
#include "qk/controls/LookAndFeel.h"
#include "qk/controls/ValueWindow.h"
#include "qk/editor/EditorBase.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/** Lumo's editor: a hand-drawn hippo in red trousers on a green bass amp, painted as a stack of
    picture layers over the face's full picture. The amp's knob (an invisible dial over it) turns
    Weight; the pictures of seven weight stages dissolve into each other in an order painted into
    grey order maps. With incomplete art it shows a plain vector face: a teal knob, a lamp and a wave.

    Message thread only: construction, layout, paint and the timer. The editor reads the
    processor's meter atomics and the raw weight; it writes only through its parameter attachments.
*/
class LumoEditor : public qk::EditorBase
{
public:
    /** The weight at each of the seven stages; the art has no amp or face picture of stage 30. */
    static constexpr std::array<int, 7> stages = lumo::faceStages;

    /** One frame of the face (the animation's own record, lumo::FaceState). */
    using FaceState = lumo::FaceState;

    /** A position between two neighbouring stages. */
    struct StageBlend
    {
        int index = 2;
        int from = 30;
        int to = 47;
        float blend = 0.0f;

        /** The blend at a stage position 0..6 (6 is the end of the last pair). */
        static StageBlend at (float stagePos);
    };

    /** The editor over the plug-in's embedded art. */
    explicit LumoEditor (LumoProcessor&);

    /** The editor over another art set (the snapshot tool's incomplete set, generated test art).
        The source's bytes must outlive the editor. */
    LumoEditor (LumoProcessor&, const qk::ArtSource& art);

    ~LumoEditor() override;

    /** The plug-in's embedded art, or an empty source when the build has none. */
    static qk::ArtSource embeddedArt();

    void paint (juce::Graphics&) override;

    /** Whether every piece the art face needs is present (decided once, at construction). */
    bool hasFullArt() const noexcept { return fullArt; }

    /** Design pixels to editor pixels. */
    juce::AffineTransform faceTransform() const;

    /** Puts the dial over the knob picture, unless it is being dragged. */
    void placeDial();

    /** The stage index a weight opens on: the stage midpoints it exceeds, without hysteresis. */
    static int openingStage (float weight);

    /** Squashes the hippo onto its seat line by sag design pixels at the top. */
    juce::AffineTransform seatTransform (float sag) const;

    /** Rebuilds the two dissolve masks for a stage pair and blend, unless they already hold it. */
    void buildDissolveMasks (int index, float blend);

    /** Shows this frame at once, as the animation would leave it (snapshots and tests). */
    void showFaceState (const FaceState& state);

    //==============================================================================
    /** One animation tick of dt seconds: reads the meters and the weight, advances the face,
        hands the frame to paint and repaints only what changed. Message thread. */
    void advanceFace (float dt);

    /** The tick's step from the high-resolution millisecond clock: 1/60 s on the first tick,
        else the time since the last tick cut to 0.001..0.1 s. */
    static float tickStep (double nowMs, double lastMs);

    /** The editor rectangle the last tick repainted (empty when it asked for no repaint). */
    juce::Rectangle<int> getLastRepaintArea() const noexcept { return lastRepaintArea; }

    /** The stage index the animation is heading for. */
    int getSettledStage() const noexcept { return animator.getSettledStage(); }

    /** The bounce spring's velocity, design pixels per second (tests read the kicks). */
    float getBounceVelocity() const noexcept { return animator.getBounceVelocity(); }

    /** The grille pump, 0..1. */
    float getPump() const noexcept { return animator.getPump(); }

    /** The number of dust puffs the art offers. */
    int getDustCount() const noexcept { return dustCount; }

    //==============================================================================
    /** A moving piece's transform in design pixels (before the face transform) and opacity. */
    struct Pose
    {
        juce::AffineTransform transform;
        float opacity = 0.0f;
    };

    struct FallenPose
    {
        bool shown = false;
        juce::AffineTransform transform;
        float shadow = 0.0f;
    };

    /** The popped trouser button in flight, age seconds after the pop. */
    Pose buttonPose (float age, float sag) const;

    /** Dust puff i, age seconds after it started. */
    Pose dustPose (int i, float age) const;

    /** The amp's corner piece as it breaks off, falls and slides, by stage position. */
    FallenPose fallenPose (float stagePos) const;

    // Areas a tick repaints when their pieces change, in design pixels; empty means absent.
    juce::Rectangle<float> hippoArea (float sag) const;
    juce::Rectangle<float> fallenArea() const;
    juce::Rectangle<float> ampArea() const;
    juce::Rectangle<float> grilleArea (const StageBlend&) const;
    juce::Rectangle<float> lampArea() const;
    juce::Rectangle<float> blinkArea (float sag) const;
    juce::Rectangle<float> wobbleArea (int side) const; // 0 left, 1 right
    juce::Rectangle<float> buttonArea (float age, float sag) const;
    juce::Rectangle<float> dustArea (int i, float age) const;

    /** The smallest rectangle holding both; a rectangle without positive width and height is absent. */
    static juce::Rectangle<float> uniteAreas (juce::Rectangle<float> a, juce::Rectangle<float> b);

    const FaceState& getShownState() const noexcept { return shown; }
    const StageBlend& getStage() const noexcept { return stage; }
    const juce::Image& getFromMask() const noexcept { return fromMask; }
    const juce::Image& getToMask() const noexcept { return toMask; }
    juce::Rectangle<int> getWaveArea() const noexcept { return waveArea; }

    //==============================================================================
    /** The plain face's knob drawing: a teal arc around a dark body with a light pointer. */
    class TealLook : public qk::LookAndFeel
    {
    public:
        static const juce::Colour tealDark, tealMid, tealLight;

        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    };

    /** Draws no rotary slider at all: the art face's dial is invisible. */
    class Blank : public juce::LookAndFeel_V4
    {
    public:
        void drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) override {}
    };

    /** The plain face's gain-reduction lamp. */
    class Lamp : public juce::Component
    {
    public:
        Lamp();

        /** Clamped to 0..1; changes under 0.004 are skipped, except going fully dark. */
        void setLevel (float v);
        float getLevel() const noexcept { return level; }

        void paint (juce::Graphics&) override;

    private:
        float level = 0.0f;
    };

    /** The invisible slider over the knob picture; it takes clicks only inside its ellipse.
        It takes keyboard focus (first in the window's order): the arrow keys step the weight by
        1, Page Up and Page Down by 10, Home and End go to 0 and 100, each change one gesture
        so that hosts record it as automation. */
    class Dial : public juce::Slider
    {
    public:
        static constexpr double arrowStep = 1.0;
        static constexpr double pageStep = 10.0;

        Dial();

        /** The parameter the keys change within a gesture; without one, keys go to the slider. */
        juce::RangedAudioParameter* parameter = nullptr;

        bool hitTest (int x, int y) override;
        bool keyPressed (const juce::KeyPress&) override;
    };

    /** A timer that calls a function. */
    class Timed : public juce::Timer
    {
    public:
        std::function<void()> onTimer;
        void timerCallback() override;
    };

    Dial& getDial() noexcept { return dial; }
    qk::Knob& getKnob() noexcept { return knob; }
    Lamp& getLamp() noexcept { return lamp; }

    /** The smoothing step shared by the lamp and the animation: target reached within 0.001. */
    static float follow (float current, float target, float dt, float tau);

    /** One tick of the plain face's lamp (its 30 Hz timer function). */
    void advancePlain();

private:
    void layoutContent (juce::Rectangle<int> content) override;

    void setUpArtFace();
    void tickArt();
    juce::Rectangle<float> changedArea (const StageBlend& next);
    void setUpDissolve();
    juce::Rectangle<float> rect (const juce::String& key) const;
    juce::Point<float> point (const juce::String& key) const;

    void clipToMask (juce::Graphics&, const juce::Image& mask);
    void drawDissolve (juce::Graphics&, const StageBlend&, const std::function<void (int stage)>& drawStage,
                       juce::Rectangle<float> designArea = {});
    void drawLayer (juce::Graphics&, const juce::String& piece, const juce::AffineTransform& pose,
                    const juce::String& rectKey, float opacity);
    // A layer's piece, rectangle, display scale and device-copy slot under a pose (no piece
    // when either is missing).
    struct LayerPlacement
    {
        qk::ArtPiece* piece = nullptr;
        juce::Rectangle<float> area;
        float displayScale = 1.0f;
        juce::String slot;
    };

    LayerPlacement placeLayer (const juce::String& piece, const juce::AffineTransform& pose, const juce::String& rectKey,
                               float imageScale) const;

    // Where the seated hippo will be opaque in the next paint, as device columns for each device
    // row from firstRow on; false when that is not known.
    bool hippoCover (float physicalScale, int firstRow, std::vector<juce::Range<int>>& spans);

    // Likewise for the face of the stage drawn without a mask, which lies over the hippo.
    bool seatedFaceCover (float physicalScale, int firstRow, std::vector<juce::Range<int>>& spans);

    // Where a layer drawn at full opacity, unposed and unclipped, will lay the opaque pixels of
    // its device copy in the next paint, as hippoCover gives them; false when that is not known.
    bool copyCover (float physicalScale, const juce::String& piece, const juce::String& rectKey,
                    const juce::AffineTransform& pose, int firstRow, std::vector<juce::Range<int>>& spans);

    // The spans of every layer whose opaque pixels hide what lies below them in the next paint
    // (the seated hippo, the grille, the lamp, the tape, the badge and the knob), one list of
    // rows per layer in coverLayers; returns how many lists hold spans.
    size_t findCovers (float physicalScale, int firstRow, int rows);

    // The knob picture's turn for the weight shown.
    juce::AffineTransform knobPose() const;
    bool paintThroughFrame (juce::Graphics&);
    void paintStill (juce::Graphics&, bool withPicture);
    void paintArtFace (juce::Graphics&);
    void artReleased() override;
    void paintEyelids (juce::Graphics&, const juce::AffineTransform& seat);
    void paintFallenShadow (juce::Graphics&, float shadow);
    void paintPlain (juce::Graphics&);

    //==============================================================================
    LumoProcessor& lumoProcessor; // the base class holds it as a plain AudioProcessor
    TealLook tealLook;
    qk::Knob knob;
    Lamp lamp;
    qk::DevReadout readout;
    juce::Rectangle<int> waveArea;
    Blank blank;
    Dial dial;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

    FaceState now, shown;
    StageBlend stage;

    // The animation: every motion of the face, stepped by the tick; message thread only.
    lumo::FaceAnimator animator;
    int lastBlockCount = 0; // the plain face's lamp
    juce::Rectangle<int> lastRepaintArea;
    int dustCount = 0;

    std::vector<std::vector<std::uint8_t>> orderMaps;
    int orderWidth = 0;
    int orderHeight = 0;
    juce::Image fromMask, toMask;
    int maskIndex = -1;
    float maskBlend = -1.0f;

    // The masks resampled to the device pixels of the face, rebuilt when a mask or the face changes.
    struct DeviceMask
    {
        juce::Image image;
        int version = -1;
        juce::Rectangle<int> deviceFace;
    };

    int maskVersion = 0;
    DeviceMask deviceFromMask, deviceToMask;

    // The face composed at device resolution: what stays put until the stage or the size
    // changes (margins, panel, amp), the frame the moving layers are drawn over it in, and
    // the frame seen as opaque RGB, which the renderer copies onto the window fastest.
    struct StillKey
    {
        int index = -1;
        float blend = -1.0f;
        int maskVersion = -1;
        juce::Rectangle<int> deviceFace, editorBounds;
        float physicalScale = 0.0f;

        bool operator== (const StillKey& o) const noexcept
        {
            return index == o.index && blend == o.blend && maskVersion == o.maskVersion && deviceFace == o.deviceFace
                   && editorBounds == o.editorBounds && physicalScale == o.physicalScale;
        }
    };

    juce::Image faceStill, faceFrame, faceOpaque;
    StillKey stillKey;

    // While layers are drawn into the frame: where the frame lies on the device, and the frame
    // pixels the layers may have changed, which the next paint restores from the still.
    struct FramePaint
    {
        bool active = false;
        float physicalScale = 1.0f;
        juce::Point<int> origin;
        juce::Rectangle<int> dirty;
    };

    FramePaint framePaint;
    bool frameStale = false; // a paint went straight into its target, past the frame
    void paintStraightIntoTarget (juce::Image& target, juce::Point<int> frameInTarget, juce::Rectangle<int> dirty,
                                  float physicalScale, juce::Point<int> deviceOrigin, const juce::AffineTransform& toFrame);
    juce::RectangleList<int> frameTouched, bandTouched;
    std::vector<std::vector<juce::Range<int>>> coverLayers; // findCovers' spans for the paint under way
    std::vector<juce::Range<int>> faceCover;                // where the seated face hides the hippo, likewise
    static constexpr size_t maximumCovers = 8;              // at most this many lists in use

    // The frame is composed and copied out in bands of about this many pixels, which stay in
    // the processor's cache from restoring to copying.
    static constexpr int bandPixels = 96 * 1024;
    static constexpr int minimumBandRows = 16;

    // Painted straight into the window, the bands are far larger: every band draws each layer
    // afresh (its lookups, clip and the renderer's state), which cost more than the band's pixels
    // falling out of the cache between the copy and the last layer.
    static constexpr int directBandPixels = 1024 * 1024;
    void touchFrame (juce::Rectangle<float> editorArea);

    double lastTickMs = 0.0;
    float plainGr = 0.0f;
    int plainStaleTicks = 0;
    bool fullArt = false;

    Timed timer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumoEditor)
};
