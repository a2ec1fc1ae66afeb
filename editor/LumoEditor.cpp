/*
 * Chooses between two faces once, at construction, and sets up only the chosen one. When the art
 * passes artIsComplete, an invisible dial lies over the painted knob and the timer drives tickArt;
 * otherwise a visible knob and lamp are added and it drives advancePlain. The resulting fullArt
 * flag steers layout too, so it is settled before the timer starts and the first size is applied.
 * Weight travels from either control to the parameter, and the animator's state comes back as the
 * shown frame, the stage blend and the dissolve masks.
 */
#include "LumoEditor.h"

#include <LumoArtPieces.h>

#if LUMO_HAS_ART_DATA
    #include "LumoArtData.h"
#endif

#include <cmath>

namespace
{
constexpr int lumoDesignWidth = 560;
constexpr int lumoDesignHeight = 418;
constexpr int artFaceHz = 60;
constexpr int plainFaceHz = 30;
// Must agree with the "reset to 30" wording in knobHelpText. It is also the opening weight when
// the processor offers no raw value.
constexpr double resetWeight = 30.0;

qk::EditorBase::Identity lumoIdentity()
{
    return { JucePlugin_Name, JucePlugin_VersionString, JucePlugin_Manufacturer, JucePlugin_ManufacturerWebsite };
}

juce::String knobHelpText()
{
    return juce::String ("How hard the bass is leaned on, 0 to 100. Turning it up drives the bass into the "
                         "compressor and brings the output back down by the same amount, so it gets heavier "
                         "and more even without getting louder. ")
           + "Double-click" + " to reset to 30.";
}

// Complete art: every required piece present and decodable, and a knob area to turn. Damaged
// bytes or a description without the knob would leave a blank or unusable face.
bool artIsComplete (const qk::FaceArt& art)
{
    for (const auto& entry : LumoArtPieces::all)
    {
        // A missing or damaged optional piece does not cost the editor its art face.
        if (! entry.required)
            continue;

        auto* piece = art.find (entry.name);

        if (piece == nullptr || ! piece->decodes())
            return false;
    }

    // A missing key yields the empty default rectangle, which then fails the size test below.
    const auto knobHit = art.description.rect ("knobHit", {});
    return art.panel != nullptr && art.panel->decodes() && knobHit.getWidth() > 0.0f && knobHit.getHeight() > 0.0f;
}
} // namespace

//==============================================================================
LumoEditor::StageBlend LumoEditor::StageBlend::at (float stagePos)
{
    // NaN or infinity would survive into the blend or make the integer cast undefined, so both
    // fall back to stage 2.
    if (! std::isfinite (stagePos))
        stagePos = 2.0f;

    StageBlend b;
    // The index stops at 5 because index + 1 is read as well and stages has seven entries.
    // Position 3.25 gives index 3 and blend 0.25; position 6 gives index 5 and blend 1, which is
    // fully the last stage; anything negative gives index 0 and blend 0.
    b.index = juce::jlimit (0, 5, static_cast<int> (std::floor (juce::jlimit (0.0f, 6.0f, stagePos))));
    b.blend = juce::jlimit (0.0f, 1.0f, stagePos - static_cast<float> (b.index));
    b.from = stages[static_cast<size_t> (b.index)];
    b.to = stages[static_cast<size_t> (b.index + 1)];
    return b;
}

qk::ArtSource LumoEditor::embeddedArt()
{
#if LUMO_HAS_ART_DATA
    return { LumoArt::namedResourceList, LumoArt::namedResourceListSize,
             [] (const char* name, int& size) { return LumoArt::getNamedResource (name, size); } };
#else
    return {};
#endif
}

//==============================================================================
LumoEditor::LumoEditor (LumoProcessor& p)
    : LumoEditor (p, embeddedArt())
{
}

LumoEditor::LumoEditor (LumoProcessor& p, const qk::ArtSource& art)
    : qk::EditorBase (p, art, lumoDesignWidth, lumoDesignHeight, lumoIdentity()), lumoProcessor (p), knob (p.getValueTreeState(), "weight", "Weight")
{
    lamp.setTitle ("Gain reduction light");
    lamp.setDescription ("Glows brighter the more Lumo is squeezing. Dark means nothing is being turned down.");
    lamp.setHelpText ("Dark: nothing is being turned down. The brighter it glows, the harder the bass is being squeezed.");
    lamp.setInterceptsMouseClicks (false, false);

    knob.slider.setHelpText (knobHelpText());
    knob.slider.setDoubleClickReturnValue (true, resetWeight);

    addChildComponent (readout);
    readout.setVisible (false);

    fullArt = artIsComplete (getFaceArt());

    int rate = plainFaceHz;

    if (fullArt)
    {
        setUpArtFace();
        timer.onTimer = [this] { tickArt(); };
        rate = artFaceHz;
    }
    else
    {
        // The plain face stands on the library's dark palette under the plain header: whatever
        // part of the picture and its layout did arrive is not drawn beneath it.
        auto& partialArt = getFaceArt();
        partialArt.panel = nullptr;
        partialArt.lettering = nullptr;
        partialArt.description = {};

        knob.slider.setLookAndFeel (&tealLook);
        addAndMakeVisible (knob);
        addAndMakeVisible (lamp);
        timer.onTimer = [this] { advancePlain(); };
    }

    // Started only once onTimer holds the function for the chosen face.
    timer.startTimerHz (rate);
    applyInitialSize();
}

LumoEditor::~LumoEditor()
{
    // Ticks stop first, so none can run against masks, order maps or an attachment already
    // released below. The sliders then let go of their look-and-feels while those objects still
    // exist.
    timer.stopTimer();
    knob.slider.setLookAndFeel (nullptr);
    dial.setLookAndFeel (nullptr);
    timer.onTimer = nullptr;

    fromMask = {};
    toMask = {};
    orderMaps.clear();

    // The attachment refers to the dial, so it goes first.
    attachment.reset();
}

//==============================================================================
void LumoEditor::setUpArtFace()
{
    dial.setLookAndFeel (&blank);
    dial.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    dial.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    dial.setTitle ("Weight");
    dial.setDescription ("Weight, 0 to 100: how hard the bass is leaned on.");
    dial.setHelpText (knobHelpText() + " On the face it is the big black knob on the amp: drag up or down. The hippo settles "
                                       "heavier and the amp gets more crushed as it goes up.");
    dial.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // Without the parameter there is no attachment and dial.parameter stays null, so keyPressed
    // leaves all keys to the slider.
    if (auto* weight = lumoProcessor.getValueTreeState().getParameter ("weight"))
    {
        attachment = std::make_unique<juce::SliderParameterAttachment> (*weight, dial, nullptr);
        dial.parameter = weight;

        if (weight->getParameterIndex() >= 0)
            dial.getProperties().set ("qkControlParameterIndex", weight->getParameterIndex());
    }

    // Comes after the attachment is made, because its constructor sets the double-click value to
    // the parameter's default and would overwrite this one.
    dial.setDoubleClickReturnValue (true, resetWeight);
    addAndMakeVisible (dial);

    dustCount = 0;

    // Counts an unbroken run from dust0 and stops at eight. With dust0, dust1 and dust3 present
    // the count is 2, so a gap hides the puffs after it.
    while (dustCount <= 7 && getFaceArt().find ("dust" + juce::String (dustCount)) != nullptr)
        ++dustCount;

    setUpDissolve();

    const auto* raw = lumoProcessor.getWeightValue();
    const auto w = raw != nullptr ? raw->load (std::memory_order_relaxed) : static_cast<float> (resetWeight);
    // The processor's counts as they stand now, so that the first tick sees no note onset.
    animator.open (w, lumoProcessor.meterBlockCount.load (std::memory_order_relaxed),
                   lumoProcessor.meterNoteCount.load (std::memory_order_relaxed));
    now = animator.state();

    shown = now;
    stage = StageBlend::at (now.stagePos);
    buildDissolveMasks (stage.index, stage.blend);
}

int LumoEditor::openingStage (float weight)
{
    return lumo::openingStageOf (weight);
}

void LumoEditor::showFaceState (const FaceState& state)
{
    // The animator takes the state too, so a later tick carries on from this frame instead of
    // jumping back to the old one.
    animator.setState (state);
    now = state;
    shown = state;
    stage = StageBlend::at (state.stagePos);

    if (fullArt)
        buildDissolveMasks (stage.index, stage.blend);

    repaint();
}

float LumoEditor::follow (float current, float target, float dt, float tau)
{
    return lumo::followTarget (current, target, dt, tau);
}

//==============================================================================
juce::AffineTransform LumoEditor::faceTransform() const
{
    // Scaling comes before the shift, so the face's offset is not scaled. At scale 2 with the face
    // at (30, 40), design point (10, 20) lands on (50, 80).
    const auto face = faceBounds();
    return juce::AffineTransform::scale (faceScale())
        .translated (static_cast<float> (face.getX()), static_cast<float> (face.getY()));
}

juce::Rectangle<float> LumoEditor::rect (const juce::String& key) const
{
    return getFaceArt().description.rect (key, {});
}

juce::Point<float> LumoEditor::point (const juce::String& key) const
{
    // A missing key gives the origin, which cannot be told apart from a real point at (0, 0).
    return rect (key).getPosition();
}

void LumoEditor::layoutContent (juce::Rectangle<int> content)
{
    if (fullArt)
    {
        placeDial();
        return;
    }

    const auto s = faceScale();
    const auto x = content.getX();
    const auto y = content.getY();
    const auto w = content.getWidth();
    const auto h = content.getHeight();

    // The lamp takes a strip off the top, the wave one off the bottom, and the knob gets a centred
    // square in what remains. At scale 1 in a 560 by 340 area at the origin, the strips take 70
    // each, leaving 200, so the knob is 200 wide at (180, 70) and the wave starts at (130, 280).
    // The jmin calls keep a strip from taking more height than is left.
    const auto side = juce::roundToInt (70.0f * s);
    const auto t1 = juce::jmin (h, side);
    lamp.setBounds (x + (w - side) / 2, y + (t1 - side) / 2, side, side);

    const auto y1 = y + t1;
    const auto h1 = h - t1;
    const auto t2 = juce::jmin (h1, side);
    const auto waveWidth = juce::roundToInt (300.0f * s);
    const auto waveHeight = juce::roundToInt (50.0f * s);
    waveArea = { x + (w - waveWidth) / 2, y1 + h1 - t2 + (t2 - waveHeight) / 2, waveWidth, waveHeight };

    const auto h2 = h1 - t2;
    const auto k = juce::jmin (w, h2, juce::roundToInt (230.0f * s));
    knob.setBounds (x + (w - k) / 2, y1 + (h2 - k) / 2, k, k);
    knob.setVisible (k > 0);
}

void LumoEditor::placeDial()
{
    // Moving the dial under a held mouse button would disturb the drag, so it keeps its old bounds
    // until a later call finds the button up.
    if (dial.isMouseButtonDown (false))
        return;

    dial.setBounds (rect ("knobHit").transformedBy (faceTransform()).getSmallestIntegerContainer());
}

LumoEditor::Dial::Dial()
{
    setWantsKeyboardFocus (true);
    setExplicitFocusOrder (1);
}

bool LumoEditor::Dial::keyPressed (const juce::KeyPress& key)
{
    // Shortcuts with command or alt are not weight steps and go to the slider's own handling.
    if (parameter == nullptr || key.getModifiers().isCommandDown() || key.getModifiers().isAltDown())
        return juce::Slider::keyPressed (key);

    const auto value = getValue();
    auto next = value;
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        next = value + arrowStep;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        next = value - arrowStep;
    else if (code == juce::KeyPress::pageUpKey)
        next = value + pageStep;
    else if (code == juce::KeyPress::pageDownKey)
        next = value - pageStep;
    else if (code == juce::KeyPress::homeKey)
        next = getMinimum();
    else if (code == juce::KeyPress::endKey)
        next = getMaximum();
    else
        return juce::Slider::keyPressed (key);

    // Page Up at 97 asks for 107 and is held at 100; pressed again at 100, it changes nothing and
    // opens no gesture.
    next = juce::jlimit (getMinimum(), getMaximum(), next);

    // A key press at either end still counts as handled, so it does not travel to the host.
    if (next != value)
    {
        // The change is sent synchronously so that the attachment passes it on between begin and
        // end; an asynchronous one would arrive after the gesture had closed.
        parameter->beginChangeGesture();
        setValue (next, juce::sendNotificationSync); // the attachment hands it to the parameter
        parameter->endChangeGesture();
    }

    return true;
}

bool LumoEditor::Dial::hitTest (int x, int y)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    if (w <= 0.0f || h <= 0.0f)
        return false;

    // Maps the pixel's centre to -1..1 on each axis, which makes the ellipse a unit circle. On a
    // 100 by 100 dial, pixel (0, 0) gives -0.99 twice, sum 1.96, and misses; pixel (50, 0) gives
    // about 0.98 and hits.
    const auto u = (static_cast<float> (x) + 0.5f - w * 0.5f) / (w * 0.5f);
    const auto v = (static_cast<float> (y) + 0.5f - h * 0.5f) / (h * 0.5f);
    return u * u + v * v <= 1.0f;
}

void LumoEditor::Timed::timerCallback()
{
    // Calling an empty std::function throws, and onTimer is empty before the constructor sets it
    // and after the destructor clears it.
    if (onTimer != nullptr)
        onTimer();
}
