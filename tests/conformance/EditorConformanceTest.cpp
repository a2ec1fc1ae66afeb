// The editor as hosts treat it: opened and closed over and over, two at once, resized and painted
// while the audio thread runs and the face's timer reads the meters; and faces over art that is
// missing pieces or damaged.

#include "HostSession.h"

#include "LumoEditor.h"

#include <array>
#include <thread>

namespace lumo::conformance
{
namespace
{

    /** Runs the processor on its own audio thread, blocks of varying size, until stopped. */
    class AudioThread
    {
    public:
        explicit AudioThread (HostSession& sessionToRun) : session (sessionToRun)
        {
            thread = std::thread ([this] {
                std::mt19937 random (3);
                while (! stop.load())
                {
                    session.processBlock (16 + static_cast<int> (random() % 700), random() % 13 == 0);
                    std::this_thread::yield();
                }
            });
        }

        ~AudioThread()
        {
            stop = true;
            thread.join();
        }

    private:
        HostSession& session;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    void paintAt (juce::Component& component, float scale)
    {
        juce::Image image (juce::Image::ARGB, std::max (1, juce::roundToInt (static_cast<float> (component.getWidth()) * scale)),
                           std::max (1, juce::roundToInt (static_cast<float> (component.getHeight()) * scale)), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, true);
    }

    /** Lets the editors' timers run for a while on this (the message) thread. */
    void runMessageLoop (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    TEST (EditorConformance, EditorsOpenCloseAndPaintWhileAudioRuns)
    {
        HostSession session (2);
        session.prepare (48000.0, 512);
        const auto blocksBefore = session.processor->meterBlockCount.load();

        {
            AudioThread audio (session);

            for (int round = 0; round < 12; ++round)
            {
                auto first = std::make_unique<LumoEditor> (*session.processor);
                std::unique_ptr<LumoEditor> second;
                if (round % 3 == 1)
                    second = std::make_unique<LumoEditor> (*session.processor); // two at once, one store

                for (auto* editor : { first.get(), second.get() })
                    if (editor != nullptr)
                    {
                        editor->setSize (400 + 97 * (round % 5), 300 + 61 * (round % 4));
                        paintAt (*editor, round % 2 == 0 ? 1.0f : 2.0f);
                    }

                runMessageLoop (40);
                session.automate (static_cast<float> (round % 10) / 9.0f); // the host moves the weight; the face follows

                for (auto* editor : { first.get(), second.get() })
                    if (editor != nullptr)
                        paintAt (*editor, 1.5f);

                // Closed in either order.
                if (round % 2 == 0)
                    second.reset();
                first.reset();
                second.reset();
            }
        }

        session.expectHealthy ("audio while editors came and went");
        EXPECT_GT (session.processor->meterBlockCount.load() - blocksBefore, 12) << "the audio thread ran throughout";
    }

    /** The embedded art, copied, with some resources damaged or left out. */
    class DamagedArt
    {
    public:
        enum class Damage
        {
            cutEveryPicture, // every PNG cut to half its length
            cutPanel,        // every variant of the full-face picture cut short
            cutPanelAt2x,    // only the 2x variant of the full-face picture cut short
            scrambleEveryPicture,
            garbleDescriptions, // the JSON documents are not JSON
            dropRequiredPiece,  // a layer the art face needs is missing
            dropOptionalPiece,  // a layer it can do without is missing
        };

        DamagedArt (const qk::ArtSource& original, Damage damage)
        {
            for (int i = 0; i < original.resourceCount; ++i)
            {
                const juce::String name (original.resourceNames[i]);
                int size = 0;
                const auto* data = original.findResource (original.resourceNames[i], size);

                if ((damage == Damage::dropRequiredPiece && name.startsWith ("dust0"))
                    || (damage == Damage::dropOptionalPiece && name.startsWith ("knobBody")))
                    continue;

                std::string bytes (data != nullptr ? data : "", data != nullptr ? static_cast<std::size_t> (size) : 0u);
                const bool isPicture = name.endsWith ("_png");

                const bool cut = damage == Damage::cutEveryPicture || (damage == Damage::cutPanel && name.startsWith ("panel"))
                                 || (damage == Damage::cutPanelAt2x && name == "panel2x_png");

                if (isPicture && cut)
                    bytes.resize (bytes.size() / 2);
                else if (isPicture && damage == Damage::scrambleEveryPicture)
                    for (std::size_t b = 40; b < bytes.size(); b += 7)
                        bytes[b] = static_cast<char> (bytes[b] ^ 0x5a);
                else if (! isPicture && damage == Damage::garbleDescriptions)
                    bytes = "{ \"design\": [1, 2, \"layout\": null, \xff\xfe";

                names.push_back (name.toStdString());
                contents.push_back (std::move (bytes));
            }

            for (const auto& n : names)
                namePointers.push_back (n.c_str());
        }

        qk::ArtSource source() const
        {
            return { namePointers.data(), static_cast<int> (namePointers.size()), [this] (const char* identifier, int& size) -> const char* {
                        for (std::size_t i = 0; i < names.size(); ++i)
                            if (names[i] == identifier)
                            {
                                size = static_cast<int> (contents[i].size());
                                return contents[i].data();
                            }
                        size = 0;
                        return nullptr;
                    } };
        }

    private:
        std::vector<std::string> names, contents;
        std::vector<const char*> namePointers;
    };

    /** The control that turns the weight in either face: the art face's dial or the plain knob. */
    juce::Slider& weightControl (LumoEditor& editor)
    {
        return editor.hasFullArt() ? static_cast<juce::Slider&> (editor.getDial()) : editor.getKnob().slider;
    }

    // Incomplete or damaged art never takes the editor down, and the face stays usable: a missing
    // required layer, pictures the face needs that do not decode, or a description without the
    // knob's area give the plain face; a missing optional layer leaves that layer out, and a
    // variant that does not decode gives way to another. Either way the weight can be turned, and
    // a decode that failed is not tried again on every paint.
    TEST (EditorConformance, MissingOrDamagedArtGivesAWorkingFace)
    {
        const auto embedded = LumoEditor::embeddedArt();
        if (embedded.resourceCount == 0)
            GTEST_SKIP() << "this build embeds no art";

        struct Case
        {
            const char* name;
            DamagedArt::Damage damage;
            bool artFace;
        };

        const std::array<Case, 7> cases { {
            { "pictures cut short", DamagedArt::Damage::cutEveryPicture, false },
            { "the full-face picture cut short", DamagedArt::Damage::cutPanel, false },
            { "the full-face picture cut short at 2x only", DamagedArt::Damage::cutPanelAt2x, true },
            { "pictures scrambled", DamagedArt::Damage::scrambleEveryPicture, false },
            { "descriptions garbled", DamagedArt::Damage::garbleDescriptions, false },
            { "a required layer missing", DamagedArt::Damage::dropRequiredPiece, false },
            { "an optional layer missing", DamagedArt::Damage::dropOptionalPiece, true },
        } };

        HostSession session (2);
        session.prepare (44100.0, 256);
        auto* weight = session.processor->getValueTreeState().getParameter ("weight");

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const DamagedArt art (embedded, c.damage);
            {
                LumoEditor editor (*session.processor, art.source());
                EXPECT_EQ (editor.hasFullArt(), c.artFace);

                for (const float scale : { 1.0f, 2.0f, 3.0f })
                {
                    editor.setSize (juce::roundToInt (560.0f * scale / 2.0f + 100.0f), juce::roundToInt (418.0f * scale / 2.0f + 50.0f));
                    for (int b = 0; b < 20; ++b)
                        session.processBlock (256, false);
                    runMessageLoop (20);
                    paintAt (editor, scale);

                    // Later paints decode nothing: no retried decode fills the message thread.
                    const auto attempts = qk::ArtPiece::getDecodeAttempts();
                    paintAt (editor, scale);
                    paintAt (editor, scale);
                    EXPECT_EQ (qk::ArtPiece::getDecodeAttempts(), attempts) << "at scale " << scale;
                }

                // The weight can be turned: the control has an area, takes a click at its centre
                // and a key press changes the parameter.
                auto& control = weightControl (editor);
                ASSERT_TRUE (control.isShowing() || control.isVisible());
                ASSERT_FALSE (control.getBounds().isEmpty());
                EXPECT_TRUE (control.hitTest (control.getWidth() / 2, control.getHeight() / 2));

                weight->setValueNotifyingHost (weight->convertTo0to1 (50.0f));
                control.setValue (50.0, juce::dontSendNotification);
                EXPECT_TRUE (control.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
                EXPECT_GT (weight->convertFrom0to1 (weight->getValue()), 50.0f);
            }
            session.expectHealthy (c.name);
        }

        // And no art at all: the plain face.
        LumoEditor plain (*session.processor, qk::ArtSource {});
        EXPECT_FALSE (plain.hasFullArt());
        paintAt (plain, 1.0f);
    }

} // namespace
} // namespace lumo::conformance
