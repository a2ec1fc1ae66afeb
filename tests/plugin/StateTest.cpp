/*
 * Saves and restores the processor's state through the same binary blobs a host passes, and checks
 * what comes back in the parameters, the noise seed, the engine and the rendered sound. A restore
 * puts the weight and seed in place at once, while the learned part values reach the engine with
 * the next processed block or prepare, so a test that reads the engine has to run one of these
 * first. Unusable input is tried at two levels: a blob that is refused whole, and a single
 * attribute that is clamped, replaced or ignored. The later tests compare renders sample by
 * sample, with and without a restore or with the restore at different points, and one restores
 * from a second thread while blocks are processed.
 */
#include "ProcessorFixture.h"

#include <array>
#include <atomic>
#include <optional>
#include <thread>

namespace lumo::test
{
namespace
{

    class StateTest : public ProcessorFixture
    {
    protected:
        // Goes through the binary blob and back, so what a test reads is what a host would store.
        // The result is null if the blob does not parse, and it is a snapshot: later processing
        // does not change it.
        std::unique_ptr<juce::XmlElement> save()
        {
            juce::MemoryBlock block;
            processor->getStateInformation (block);
            return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        }

        void restore (const juce::XmlElement& xml)
        {
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (xml, block);
            processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        }

        // The assertion needs a function returning void, and when it fails it leaves only this
        // helper: the calling test goes on with nothing restored.
        void restore (const juce::String& xmlText)
        {
            const auto xml = juce::parseXML (xmlText);
            ASSERT_NE (xml, nullptr) << xmlText;
            restore (*xml);
        }

        // Read in the parameter's own units, 0 to 100, not in the 0 to 1 range a host uses.
        float weight() const { return processor->getWeightValue()->load(); }
    };

    TEST_F (StateTest, FreshStateHasASeedAndNoPartAttributes)
    {
        const auto xml = save();
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("STATE"));
        // The parsed seed is an optional, so an attribute that is missing or unreadable compares
        // unequal here instead of passing as zero.
        EXPECT_EQ (LumoProcessor::parseNoiseSeed (xml->getStringAttribute ("noiseSeed")), processor->getNoiseSeed());
        // Nothing has been played yet, so there is nothing learned to save. The attributes must be
        // absent, since a written zero would look like a value on the next restore.
        for (const auto* key : { "partLevelDb", "partSeconds", "partMatchDb" })
            EXPECT_FALSE (xml->hasAttribute (key)) << key;

        // Two instances draw different seeds.
        EXPECT_NE (LumoProcessor().getNoiseSeed(), processor->getNoiseSeed());
    }

    TEST_F (StateTest, LearnedPartValuesAreSavedInOrder)
    {
        prepare (48000.0);
        processTone (48000.0, 1.0);

        const auto xml = save();
        ASSERT_NE (xml, nullptr);
        // A missing attribute reads as 0.0, so this makes sure something was learned before the
        // values are compared. Without it, zeros on both sides could agree.
        ASSERT_GT (xml->getDoubleAttribute ("partSeconds"), 0.0);
        // No block runs between the save and this read, so the engine still holds the values that
        // were saved.
        const auto learned = processor->getEngine().partValues();
        EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("partLevelDb"), learned.levelDb);
        EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("partSeconds"), learned.seconds);
        EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("partMatchDb"), learned.matchDb);

        // Lists the names in the order the element holds them, so that an index in this list is a
        // position in the saved element.
        const auto names = [&] { juce::StringArray s; for (int i = 0; i < xml->getNumAttributes(); ++i) s.add (xml->getAttributeName (i)); return s; }();
        EXPECT_LT (names.indexOf ("noiseSeed"), names.indexOf ("partLevelDb"));
        EXPECT_LT (names.indexOf ("partLevelDb"), names.indexOf ("partSeconds"));
        EXPECT_LT (names.indexOf ("partSeconds"), names.indexOf ("partMatchDb"));
    }

    TEST_F (StateTest, RestoredPartValuesAreSavedBackAndReachTheEngine)
    {
        struct Case
        {
            const char* attributes;
            // Empty when the whole set must be dropped, not only the attribute that is wrong.
            std::optional<PartValues> expected; // what a save right after the restore writes back
        };
        // The number of seconds decides whether there is a set at all: zero, a negative number or
        // a word drops the level and the match with it. With usable seconds, a missing level
        // becomes -18 and a missing match 0. Values are clamped to -80 to 6 for the level, at most
        // 10 for the seconds and -10 to 10 for the match, so 1e300, 1e9 and 25 come back as 6, 10
        // and 10.
        const std::array<Case, 8> cases { {
            { R"(partLevelDb="-12" partSeconds="5" partMatchDb="2")", PartValues { -12.0, 5.0, 2.0 } },
            { R"(partSeconds="4")", PartValues { -18.0, 4.0, 0.0 } },
            { R"(partSeconds="4" partMatchDb="-3")", PartValues { -18.0, 4.0, -3.0 } },
            { R"(partLevelDb="1e300" partSeconds="1e9" partMatchDb="25")", PartValues { 6.0, 10.0, 10.0 } },
            { R"(partLevelDb="-500" partSeconds="2" partMatchDb="-1e300")", PartValues { -80.0, 2.0, -10.0 } },
            { R"(partLevelDb="-12" partSeconds="0" partMatchDb="2")", std::nullopt },
            { R"(partLevelDb="-12" partSeconds="-1")", std::nullopt },
            { R"(partLevelDb="-12" partSeconds="fast")", std::nullopt },
        } };

        for (const auto& c : cases)
        {
            // Called again by hand so that each row starts with a new processor. A state without
            // usable part values keeps those already there, so the rows that expect none would
            // otherwise save the set of the row before.
            SetUp();
            prepare (48000.0);
            restore (juce::String (R"(<STATE noiseSeed="7" )") + c.attributes + R"(><PARAM id="weight" value="40"/></STATE>)");

            const auto xml = save();
            ASSERT_NE (xml, nullptr);
            // The presence of partSeconds stands for the whole set, as a set without it is not
            // restored either.
            EXPECT_EQ (xml->hasAttribute ("partSeconds"), c.expected.has_value()) << c.attributes;

            if (! c.expected)
                continue;

            EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("partLevelDb"), c.expected->levelDb) << c.attributes;
            EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("partSeconds"), c.expected->seconds) << c.attributes;
            EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("partMatchDb"), c.expected->matchDb) << c.attributes;

            // The next processed block hands them to the engine; silence teaches it nothing new.
            juce::AudioBuffer<float> silence (2, 256);
            // A new AudioBuffer has undefined contents, so it has to be cleared before it can
            // serve as silence.
            silence.clear();
            juce::MidiBuffer midi;
            processor->processBlock (silence, midi);
            const auto applied = processor->getEngine().partValues();
            EXPECT_DOUBLE_EQ (applied.levelDb, c.expected->levelDb) << c.attributes;
            EXPECT_DOUBLE_EQ (applied.seconds, c.expected->seconds) << c.attributes;
            EXPECT_DOUBLE_EQ (applied.matchDb, c.expected->matchDb) << c.attributes;
        }
    }

    TEST_F (StateTest, StateWithoutPartValuesKeepsWhatWasLearned)
    {
        prepare (48000.0);
        // No block is processed between the two restores, so this set is still waiting to be
        // picked up when the second state arrives and must survive it.
        restore (R"(<STATE noiseSeed="7" partLevelDb="-24" partSeconds="6" partMatchDb="1.5"/>)");
        restore (R"(<STATE noiseSeed="8"><PARAM id="weight" value="55"/></STATE>)");
        // Preparing again hands the waiting values to the engine, so they can be read below
        // without processing a block.
        prepare (48000.0);

        const auto applied = processor->getEngine().partValues();
        EXPECT_DOUBLE_EQ (applied.levelDb, -24.0);
        EXPECT_DOUBLE_EQ (applied.seconds, 6.0);
        EXPECT_DOUBLE_EQ (applied.matchDb, 1.5);
        // The second state is still applied in full where it does say something: weight and seed
        // are its own, and only the part values come from the first.
        EXPECT_EQ (weight(), 55.0f);
        EXPECT_EQ (processor->getNoiseSeed(), 8u);
    }

    TEST_F (StateTest, SeedsRoundTripExactlyAndBadSeedsAreRedrawn)
    {
        struct Case
        {
            const char* text;
            std::optional<std::uint64_t> restored;
        };
        // The first row is 2 to the power of 63, one more than a signed 64-bit integer holds, and
        // the second is the largest unsigned one, so reading seeds as signed numbers or as doubles
        // would fail. Zero is a valid seed and does not mean a missing one. A parser in the manner
        // of strtoull would wrap -5 round to 18446744073709551611, which is why a sign has to be
        // refused.
        const std::array<Case, 8> cases { {
            { "9223372036854775808", 9223372036854775808ull },
            { "18446744073709551615", 18446744073709551615ull },
            { "0", 0ull },
            { "18446744073709551616", std::nullopt }, // one past the largest
            { "-5", std::nullopt },
            { "12abc", std::nullopt },
            { "", std::nullopt },
            { "1e6", std::nullopt },
        } };

        for (const auto& c : cases)
        {
            SetUp();
            // Kept to tell a redraw from a refusal that leaves the old seed in place: for a bad
            // text the seed must differ from this one.
            const auto drawnAtStart = processor->getNoiseSeed();
            restore (juce::String ("<STATE noiseSeed=\"") + c.text + "\"/>");

            // Checked for good and bad texts alike: whatever seed the processor ends up with, the
            // next save must hold that one, or a reopened project would get different noise.
            const auto savedSeed = LumoProcessor::parseNoiseSeed (save()->getStringAttribute ("noiseSeed"));
            ASSERT_TRUE (savedSeed.has_value()) << c.text;
            EXPECT_EQ (*savedSeed, processor->getNoiseSeed()) << c.text;

            if (c.restored)
                EXPECT_EQ (processor->getNoiseSeed(), *c.restored) << c.text;
            else
                EXPECT_NE (processor->getNoiseSeed(), drawnAtStart) << c.text << ": a new seed is drawn";
        }

        SetUp();
        restore ("<STATE/>");
        EXPECT_EQ (LumoProcessor::parseNoiseSeed (save()->getStringAttribute ("noiseSeed")), processor->getNoiseSeed())
            << "a state without a seed gets one, and the next save holds it";
    }

    TEST_F (StateTest, UnusableBlobsChangeNothing)
    {
        // Values that none of the blobs below contain, so that even a partial restore shows up as
        // a difference.
        restore (R"(<STATE noiseSeed="99" partLevelDb="-20" partSeconds="3" partMatchDb="1"><PARAM id="weight" value="70"/></STATE>)");
        // The whole saved element is compared as text, which also catches an attribute that was
        // added or dropped.
        const auto before = save()->toString();

        // Well formed and correctly wrapped, so the root name is the only thing wrong with it.
        juce::MemoryBlock foreign;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (R"(<OTHER noiseSeed="5" partSeconds="9"><PARAM id="weight" value="10"/></OTHER>)"), foreign);

        juce::MemoryBlock lyingLength; // JUCE's header claiming far more text than there is
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<STATE noiseSeed=\"5\"/>"), lyingLength);
        // The second 32-bit word of the header is the text length. It now claims 2147483647 bytes,
        // while the block is cut to 12: the 8 bytes of the header and 4 of text. A reader that
        // believed the header would run far past the end.
        static_cast<juce::uint32*> (lyingLength.getData())[1] = 0x7fffffff;
        lyingLength.setSize (12);

        juce::MemoryBlock badText; // JUCE's header around text that is not UTF-8
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<STATE noiseSeed=\"5\"/>"), badText);
        // The header takes 8 bytes, so offset 10 is the third byte of the text. The byte 0xf8
        // cannot occur in UTF-8, and as it replaces a byte the length in the header still fits.
        static_cast<char*> (badText.getData())[10] = static_cast<char> (0xf8);

        const juce::String plainText ("<STATE noiseSeed=\"5\"/>");
        const std::array<juce::uint8, 7> junk { 1, 2, 3, 4, 5, 6, 7 };

        struct Case
        {
            const char* name;
            const void* data;
            int size;
        };
        // The rows hold bare pointers, so the blocks above have to outlive the loop. The negative
        // and the zero size come with a readable pointer and the null pointer with a positive
        // size, so that each is refused on its own account.
        const std::array<Case, 8> cases { {
            { "foreign root", foreign.getData(), static_cast<int> (foreign.getSize()) },
            { "not UTF-8", badText.getData(), static_cast<int> (badText.getSize()) },
            { "not binary XML", plainText.toRawUTF8(), static_cast<int> (plainText.getNumBytesAsUTF8()) },
            { "junk", junk.data(), static_cast<int> (junk.size()) },
            { "lying length", lyingLength.getData(), static_cast<int> (lyingLength.getSize()) },
            { "negative size", foreign.getData(), -4 },
            { "empty", foreign.getData(), 0 },
            { "null", nullptr, 100 },
        } };

        // One processor takes the rows in turn without a reset, because each of them must leave it
        // exactly as it was.
        for (const auto& c : cases)
        {
            processor->setStateInformation (c.data, c.size);
            EXPECT_EQ (save()->toString(), before) << c.name;
            EXPECT_EQ (weight(), 70.0f) << c.name;
            EXPECT_EQ (processor->getNoiseSeed(), 99u) << c.name;
        }

        // A good blob cut short anywhere in its text: JUCE's reader would parse what is left and
        // restore part of it (a missing parameter would fall back to its default).
        juce::MemoryBlock other;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (R"(<STATE noiseSeed="5" partSeconds="2"><PARAM id="weight" value="10"/></STATE>)"), other);
        // For a blob of N bytes the lengths run from 0 to N - 2, so the longest one lacks the last
        // character of the text and the terminator. At N - 1 the text would be complete, which is
        // not the case tested here.
        for (int length = 0; length < static_cast<int> (other.getSize()) - 1; ++length) // the last byte is the text's terminator
        {
            processor->setStateInformation (other.getData(), length);
            // Stops at the first length that fails, as one fault would otherwise be reported for a
            // long run of lengths.
            ASSERT_EQ (save()->toString(), before) << "cut to " << length << " bytes";
        }
    }

    // A host's save and restore round trip in the middle of playback (an undo point, a preset
    // comparison) restarts nothing: the sound goes on exactly as without it.
    TEST_F (StateTest, RoundTripMidStreamLeavesTheSoundUnchanged)
    {
        // The reference: it gets the same start state and the same input, but no round trip.
        LumoProcessor plain;
        for (auto* p : { processor.get(), &plain })
        {
            juce::MemoryBlock seed;
            // Both processors need the same seed, since their noise would differ otherwise and no
            // exact comparison would be possible.
            juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (R"(<STATE noiseSeed="77"><PARAM id="weight" value="65"/></STATE>)"), seed);
            p->setStateInformation (seed.getData(), static_cast<int> (seed.getSize()));
            p->setRateAndBufferSizeDetails (44100.0, 512);
            p->prepareToPlay (44100.0, 512);
        }

        juce::AudioBuffer<float> a (2, 512), b (2, 512);
        juce::MidiBuffer midi;
        float largest = 0.0f;

        for (int block = 0; block < 300; ++block)
        {
            // By now 200 * 512 = 102400 samples have passed, about 2.3 seconds, so there is
            // learned material to save and 100 blocks remain in which a disturbance can show.
            if (block == 200)
            {
                // Guards against an empty test: with nothing learned, the restore would have no
                // part values to disturb.
                ASSERT_GT (save()->getDoubleAttribute ("partSeconds"), 0.0);
                restore (*save());
            }

            // The integer division switches the amplitude between 0.4 and 0.8 every 20 blocks,
            // which keeps the level moving. Blocks 180 to 199 use 0.8 and block 200 goes back to
            // 0.4, so the round trip falls right on a change. The last argument carries the sample
            // position on from block to block.
            fillTone (a, 44100.0, 0.4 * (1.0 + (block / 20) % 2), block * 512);
            // Copied before processing, because processBlock overwrites its input.
            b.makeCopyOf (a);
            processor->processBlock (a, midi);
            plain.processBlock (b, midi);

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 512; ++i)
                    largest = std::max (largest, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
        }

        // Exactly zero, with no tolerance: the restore must not alter a single bit of the output.
        EXPECT_EQ (largest, 0.0f);
    }

    TEST_F (StateTest, WeightIsScreenedOnRestore)
    {
        struct Case
        {
            const char* value;
            float expected;
        };
        // A finite number outside 0 to 100 is clamped, however large, so 1e30 gives 100. Text that
        // is no finite number is ignored and leaves the weight at the 44 set before each row.
        const std::array<Case, 7> cases { {
            { "62.5", 62.5f },
            { "150", 100.0f },
            { "-3", 0.0f },
            { "1e30", 100.0f },
            { "nan", 44.0f }, // unusable: keeps the current value
            { "inf", 44.0f },
            { "heavy", 44.0f },
        } };

        for (const auto& c : cases)
        {
            // Set again for each row, since the row before may have left another weight behind.
            setWeight (44.0f);
            restore (juce::String (R"(<STATE noiseSeed="1"><PARAM id="weight" value=")") + c.value + "\"/></STATE>");
            EXPECT_EQ (weight(), c.expected) << c.value;
            // The parameter's own 0 to 1 value is checked as well, because that is the one a host
            // reads and a NaN could remain there.
            EXPECT_TRUE (std::isfinite (processor->getValueTreeState().getParameter ("weight")->getValue())) << c.value;
        }
    }

    // Two restores racing the audio thread: every block must see one whole set, never a mix.
    TEST_F (StateTest, ConcurrentRestoresNeverMixTwoSets)
    {
        prepare (48000.0, 2, 64);
        // The two sets differ in all three values, so any mix, such as -12, 9, 2, equals neither.
        // They also lie inside the limits, so the restore does not clamp them and exact comparison
        // works.
        const PartValues a { -12.0, 5.0, 2.0 }, b { -30.0, 9.0, -4.0 };

        auto blobFor = [] (const PartValues& v) {
            juce::XmlElement xml ("STATE");
            xml.setAttribute ("noiseSeed", "3");
            xml.setAttribute ("partLevelDb", v.levelDb);
            xml.setAttribute ("partSeconds", v.seconds);
            xml.setAttribute ("partMatchDb", v.matchDb);
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (xml, block);
            return block;
        };
        const auto blobA = blobFor (a), blobB = blobFor (b);
        // Restored before the thread starts, so that the first block already finds one of the two
        // sets and not the values of an untouched engine.
        processor->setStateInformation (blobA.getData(), static_cast<int> (blobA.getSize()));

        std::atomic<bool> stop { false };
        std::thread restorer ([&] {
            // Starts with the second set, as the first is already in place, and then alternates
            // without a pause for as long as the blocks run.
            for (int i = 0; ! stop.load(); ++i)
            {
                const auto& blob = (i % 2 == 0) ? blobB : blobA;
                processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
            }
        });

        juce::AudioBuffer<float> silence (2, 64);
        juce::MidiBuffer midi;
        auto same = [] (const PartValues& x, const PartValues& y) { return x.levelDb == y.levelDb && x.seconds == y.seconds && x.matchDb == y.matchDb; };
        // Counted in the loop and checked only after the join. A fatal assertion inside the loop
        // would leave the test with the thread still joinable, and its destructor would then end
        // the whole program.
        int mixed = 0;

        // 3000 blocks of 64 samples are 4 seconds of audio, but they run as fast as they can,
        // which gives the two threads many chances to meet.
        for (int block = 0; block < 3000; ++block)
        {
            // Cleared each time because processBlock leaves its output in the buffer, and anything
            // but silence could teach the engine new values.
            silence.clear();
            processor->processBlock (silence, midi);
            const auto seen = processor->getEngine().partValues();
            if (! same (seen, a) && ! same (seen, b))
                ++mixed;
        }

        stop = true;
        restorer.join();
        EXPECT_EQ (mixed, 0);
    }

} // namespace
} // namespace lumo::test

namespace lumo::test
{
namespace
{

    // A host loads a project in either order: the state before prepareToPlay (as lumo-render does)
    // or after it (jalv, Ardour). A restored weight is no change to ramp towards, and the restored
    // match must not be thrown away for one: both orders render the same from the first sample.
    TEST_F (StateTest, AReopenedProjectSoundsAsTheSavedOneFromTheFirstSample)
    {
        // The saved project has played a while and stopped; the host saves it, idles, prepares
        // again and plays on. The reopened one is a new processor, prepared, given the saved
        // state, idled as long and prepared again before it plays. The state holds where the
        // learner and the loudness match stand, so that nothing but the noise floor may differ.
        constexpr double rate = 48000.0;
        // A level of -96 dBFS is about 1.58e-5 RMS, and uniform noise peaks at the square root of
        // 3 times its RMS, so about 2.74e-5, rounded up here.
        constexpr float noisePeak = 2.8e-5f; // the -96 dBFS floor's uniform noise
        prepare (rate);
        setWeight (60.0f);
        processTone (rate, 3.0, 0.3);
        processTone (rate, 0.5, 0.0);
        const auto xml = save();
        ASSERT_NE (xml, nullptr);
        // One token for each stored number: a shorter list could not bring back the full progress.
        EXPECT_EQ (juce::StringArray::fromTokens (xml->getStringAttribute ("partProgress"), " ", "").size(),
                   static_cast<int> (PartProgress::size));
        juce::MemoryBlock state;
        juce::AudioProcessor::copyXmlToBinary (*xml, state);

        // Used for both processors, so that they go through the same steps: 50 silent blocks,
        // about half a second, then a new prepare, then the tone. It moves the processor on, so it
        // can be run only once on each.
        const auto idleThenPlay = [&] (LumoProcessor& p) {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            for (int i = 0; i < 50; ++i)
            {
                block.clear();
                p.processBlock (block, midi);
            }

            p.prepareToPlay (rate, 512);
            juce::AudioBuffer<float> out (2, static_cast<int> (2.0 * rate));
            for (int start = 0; start + 512 <= out.getNumSamples(); start += 512)
            {
                // The amplitude follows the time in seconds and drifts between 0.2 and 0.3, so the
                // learner and the match have to keep working, and a wrong starting point for them
                // shows in the output.
                fillTone (block, rate, 0.2 + 0.1 * std::sin (start / rate), start);
                p.processBlock (block, midi);
                for (int c = 0; c < 2; ++c)
                    out.copyFrom (c, start, block, c, 0, 512);
            }
            return out;
        };

        // The state was taken before this call, so the saved processor and the reopened one both
        // start from that same moment.
        const auto expected = idleThenPlay (*processor);

        // Builds a new processor for each state and gives it the state after the first prepare,
        // then returns its largest distance from the expected output.
        const auto reopen = [&] (const juce::MemoryBlock& saved) {
            LumoProcessor reopened;
            reopened.setRateAndBufferSizeDetails (rate, 512);
            reopened.prepareToPlay (rate, 512);
            reopened.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
            const auto output = idleThenPlay (reopened);

            float largest = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < output.getNumSamples(); ++i)
                    largest = std::max (largest, std::abs (output.getSample (c, i) - expected.getSample (c, i)));
            return largest;
        };

        EXPECT_LT (reopen (state), noisePeak);

        // A state saved before the progress was kept restores as before: the match measures
        // afresh from the saved correction, and the level moves by up to a tenth of a dB.
        auto older = std::make_unique<juce::XmlElement> (*xml);
        older->removeAttribute ("partProgress");
        juce::MemoryBlock olderState;
        juce::AudioProcessor::copyXmlToBinary (*older, olderState);
        // The counterpart of the check above: without partProgress the difference exceeds 2.8e-4,
        // which shows that this attribute is what makes the match close and that the comparison
        // can detect its loss.
        EXPECT_GT (reopen (olderState), 10.0f * noisePeak);
    }

    TEST (StateRestoreOrder, StateRestoredAfterPrepareRendersAsIfItWereThereFromTheStart)
    {
        // This test has no fixture, so it sets up JUCE itself. Declared first, the object outlives
        // the processors created below.
        const juce::ScopedJuceInitialiser_GUI juce;
        constexpr double rate = 48000.0;

        for (const auto* weight : { "70", "30" })
        {
            juce::MemoryBlock state;
            // The fixed seed gives both renders the same noise, without which the exact comparison
            // at the end could not hold.
            juce::AudioProcessor::copyXmlToBinary (
                *juce::parseXML (juce::String (R"(<STATE noiseSeed="12345" partLevelDb="-21.5" partSeconds="10" partMatchDb="-1.25">)")
                                 + R"(<PARAM id="weight" value=")" + weight + R"("/></STATE>)"),
                state);

            // The flag moves one call to the other side of prepareToPlay and changes nothing else.
            // Each render has its own processor, so nothing carries over between them.
            auto render = [&] (bool restoreFirst) {
                LumoProcessor processor;
                processor.setRateAndBufferSizeDetails (rate, 256);
                if (restoreFirst)
                    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                processor.prepareToPlay (rate, 256);
                if (! restoreFirst)
                    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

                juce::AudioBuffer<float> out (2, static_cast<int> (rate));
                juce::AudioBuffer<float> block (2, 256);
                juce::MidiBuffer midi;
                for (int start = 0; start + 256 <= out.getNumSamples(); start += 256)
                {
                    // The phase is computed from start + i, the position in the whole render, so
                    // the 55 Hz sine runs on across block borders without a jump.
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < 256; ++i)
                            block.setSample (c, i, static_cast<float> (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (start + i) / rate)));
                    processor.processBlock (block, midi);
                    for (int c = 0; c < 2; ++c)
                        out.copyFrom (c, start, block, c, 0, 256);
                }
                return out;
            };

            const auto before = render (true);
            const auto after = render (false);
            float largest = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < before.getNumSamples(); ++i)
                    largest = std::max (largest, std::abs (before.getSample (c, i) - after.getSample (c, i)));
            EXPECT_EQ (largest, 0.0f) << "weight " << weight;
        }
    }

} // namespace
} // namespace lumo::test
