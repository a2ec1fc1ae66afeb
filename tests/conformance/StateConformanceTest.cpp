// Saving and restoring as hosts do it: mid-stream, into another instance, from another thread
// while audio runs, and with blobs that are cut short, foreign or hold unusable values.

#include "HostSession.h"

#include <array>
#include <thread>

namespace lumo::conformance
{
namespace
{

    juce::MemoryBlock blobFromXml (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        const auto xml = juce::parseXML (xmlText);
        if (xml != nullptr)
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    std::unique_ptr<juce::XmlElement> xmlFromBlob (const juce::MemoryBlock& block)
    {
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    }

    /** Runs `blocks` blocks of varying size from the session's current position; returns channel 0. */
    std::vector<float> runBlocks (HostSession& session, int blocks, unsigned seed)
    {
        std::mt19937 random (seed);
        std::vector<float> result;
        for (int b = 0; b < blocks; ++b)
        {
            const int size = 1 + static_cast<int> (random() % 900);
            session.processBlock (size, false);
            for (int i = 0; i < size; ++i)
                result.push_back (session.lastOutput().getSample (0, i));
        }
        return result;
    }

    float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        float largest = 0.0f;
        for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            largest = std::max (largest, std::abs (a[i] - b[i]));
        return largest;
    }

    // A save and restore in the middle of playback (a host's undo point, a preset comparison) leaves
    // the sound exactly as it would have been.
    TEST (StateConformance, SaveAndRestoreMidStreamLeavesTheSoundUnchanged)
    {
        for (const int numChannels : { 1, 2 })
        {
            const auto seedState = blobFromXml ("<STATE noiseSeed=\"12345\"><PARAM id=\"weight\" value=\"70\"/></STATE>");
            HostSession original (numChannels), roundTrip (numChannels);
            for (auto* session : { &original, &roundTrip })
            {
                session->restoreState (seedState);
                session->prepare (44100.0, 512);
            }

            // Long enough to learn a part level and a loudness match.
            EXPECT_EQ (runBlocks (original, 400, 1), runBlocks (roundTrip, 400, 1));
            ASSERT_GT (xmlFromBlob (roundTrip.saveState())->getDoubleAttribute ("partSeconds"), 0.0);

            roundTrip.restoreState (roundTrip.saveState());

            const auto expected = runBlocks (original, 300, 2);
            const auto actual = runBlocks (roundTrip, 300, 2);
            EXPECT_EQ (largestDifference (expected, actual), 0.0f) << numChannels << " channel(s)";
            original.expectHealthy ("original");
            roundTrip.expectHealthy ("round trip");
        }
    }

    /** Level difference in dB between two outputs over 50 ms windows: the largest, and the last. */
    std::pair<double, double> windowLevelDifferenceDb (const std::vector<float>& a, const std::vector<float>& b, double rate)
    {
        const auto window = static_cast<std::size_t> (0.05 * rate);
        double worst = 0.0, last = 0.0;
        for (std::size_t start = 0; start + window <= std::min (a.size(), b.size()); start += window)
        {
            double powerA = 1.0e-20, powerB = 1.0e-20;
            for (std::size_t i = start; i < start + window; ++i)
            {
                powerA += static_cast<double> (a[i]) * a[i];
                powerB += static_cast<double> (b[i]) * b[i];
            }
            last = std::abs (10.0 * std::log10 (powerA / powerB));
            worst = std::max (worst, last);
        }
        return { worst, last };
    }

    // A state saved mid-stream and loaded into a fresh instance (a project reopened, a track
    // duplicated) gives the same sound from then on as the instance it came from, once both start
    // again from the same point. The state holds what the engine has learned (part level, its
    // seconds, the loudness match), not the moment-to-moment smoothing and measurement behind it,
    // so the two agree in level to a fraction of a decibel rather than to the bit; without the
    // learned values they would be decibels apart.
    TEST (StateConformance, StateLoadedIntoAnotherInstanceGivesTheSameSound)
    {
        for (const double rate : { 44100.0, 96000.0 })
        {
            SCOPED_TRACE (std::to_string (static_cast<int> (rate)) + " Hz");
            HostSession source (2);
            source.automate (0.85f);
            source.prepare (rate, 512);
            runBlocks (source, 500, 3);

            const auto saved = source.saveState();
            auto withoutPart = xmlFromBlob (saved);
            ASSERT_GT (withoutPart->getDoubleAttribute ("partSeconds"), 0.0);
            for (const auto* key : { "partLevelDb", "partSeconds", "partMatchDb" })
                withoutPart->removeAttribute (key);
            juce::MemoryBlock unlearned;
            juce::AudioProcessor::copyXmlToBinary (*withoutPart, unlearned);

            HostSession copy (2), fresh (2);
            copy.automate (0.1f); // whatever the new instance had is replaced
            copy.restoreState (saved);
            fresh.restoreState (unlearned);
            EXPECT_EQ (copy.processor->getWeightValue()->load(), source.processor->getWeightValue()->load());
            EXPECT_EQ (copy.processor->getNoiseSeed(), source.processor->getNoiseSeed());

            // The host starts playback again on all three: same rate, same input from here.
            for (auto* session : { &source, &copy, &fresh })
            {
                session->prepare (rate, 512);
                session->position = 0;
            }

            const auto expected = runBlocks (source, 600, 4);
            const auto [worstDb, lastDb] = windowLevelDifferenceDb (expected, runBlocks (copy, 600, 4), rate);
            const auto [unlearnedWorstDb, unlearnedLastDb] = windowLevelDifferenceDb (expected, runBlocks (fresh, 600, 4), rate);
            EXPECT_LT (worstDb, 0.5) << "the learned level, match, seed and weight all travel";
            EXPECT_LT (lastDb, 0.15) << "and the copy does not drift away";
            EXPECT_GT (unlearnedWorstDb, 4.0 * worstDb) << "the learned values are what makes the difference";
            juce::ignoreUnused (unlearnedLastDb);

            // And the copy saves what it was given.
            const auto again = xmlFromBlob (copy.saveState()), first = xmlFromBlob (saved);
            EXPECT_EQ (again->getStringAttribute ("noiseSeed"), first->getStringAttribute ("noiseSeed"));
            EXPECT_EQ (again->getChildByAttribute ("id", "weight")->getDoubleAttribute ("value"),
                       first->getChildByAttribute ("id", "weight")->getDoubleAttribute ("value"));
        }
    }

    // The host's state thread saves and restores while the audio thread plays: the audio never
    // allocates, locks or goes non-finite, every save is a whole, valid state, and the last restore
    // wins.
    TEST (StateConformance, StateCallsFromAnotherThreadDuringProcessing)
    {
        HostSession session (2);
        session.prepare (48000.0, 256);

        const std::array<juce::MemoryBlock, 2> states {
            blobFromXml (R"(<STATE noiseSeed="1" partLevelDb="-20" partSeconds="5" partMatchDb="1.5"><PARAM id="weight" value="20"/></STATE>)"),
            blobFromXml (R"(<STATE noiseSeed="2"><PARAM id="weight" value="80"/></STATE>)"),
        };
        juce::MemoryBlock truncated (states[0].getData(), states[0].getSize() / 2);
        const auto foreign = blobFromXml (R"(<OTHER noiseSeed="3"><PARAM id="weight" value="5"/></OTHER>)");

        std::atomic<bool> audioDone { false };
        std::atomic<int> saves { 0 }, badSaves { 0 };

        std::thread stateThread ([&] {
            for (int i = 0; ! audioDone.load(); ++i)
            {
                const auto& blob = i % 4 == 0 ? states[0] : (i % 4 == 1 ? truncated : (i % 4 == 2 ? states[1] : foreign));
                session.processor->setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));

                juce::MemoryBlock saved;
                session.processor->getStateInformation (saved);
                const auto xml = xmlFromBlob (saved);
                const bool whole = xml != nullptr && xml->hasTagName ("STATE") && xml->getChildByAttribute ("id", "weight") != nullptr;
                const auto weight = whole ? xml->getChildByAttribute ("id", "weight")->getDoubleAttribute ("value") : -1.0;
                const auto seed = whole ? xml->getStringAttribute ("noiseSeed") : juce::String();

                if (! whole || (weight != 20.0 && weight != 80.0) || (seed != "1" && seed != "2"))
                {
                    badSaves += 1;
                }
                saves += 1;
            }
        });

        // The audio thread: this one. Blocks of varying size, bypass now and then.
        std::mt19937 random (11);
        for (int b = 0; b < 3000 || saves.load() < 200; ++b)
            session.processBlock (1 + static_cast<int> (random() % 600), b % 17 == 16);

        audioDone = true;
        stateThread.join();

        session.expectHealthy ("audio thread against the state thread");
        EXPECT_EQ (badSaves.load(), 0) << "of " << saves.load() << " saves";

        session.restoreState (states[1]);
        session.processBlock (64, false);
        EXPECT_EQ (session.processor->getWeightValue()->load(), 80.0f);
        EXPECT_EQ (session.processor->getNoiseSeed(), 2u);
    }

    // Blobs cut short at every length, and foreign ones, change nothing and never crash; values
    // that cannot be used are screened, and the audio that follows is finite.
    TEST (StateConformance, TruncatedForeignAndUnusableStatesChangeNothingHarmful)
    {
        HostSession session (2);
        session.prepare (48000.0, 512);
        runBlocks (session, 200, 5);

        const auto good = session.saveState();
        const auto before = xmlFromBlob (good)->toString();

        for (std::size_t length = 0; length < good.getSize(); ++length)
        {
            session.processor->setStateInformation (good.getData(), static_cast<int> (length));
            EXPECT_EQ (xmlFromBlob (session.saveState())->toString(), before) << "cut to " << length << " bytes";
        }

        struct Case
        {
            const char* name;
            const char* xml;
            float weight; // after the restore
        };

        const std::array<Case, 10> cases { {
            { "foreign root", R"(<PLUGIN noiseSeed="9"><PARAM id="weight" value="10"/></PLUGIN>)", 30.0f },
            { "repeated attribute (not well-formed)", R"(<STATE noiseSeed="x9" noiseSeed="9"><PARAM id="weight" value="80"/></STATE>)", 30.0f },
            { "parameter under another tag", R"(<STATE noiseSeed="9"><PARAM0 id="weight" value="nan"/></STATE>)", 30.0f },
            { "NaN weight", R"(<STATE noiseSeed="9"><PARAM id="weight" value="nan"/></STATE>)", 30.0f },
            { "infinite weight", R"(<STATE noiseSeed="9"><PARAM id="weight" value="-inf"/></STATE>)", 30.0f },
            { "weight far out of range", R"(<STATE noiseSeed="9"><PARAM id="weight" value="1e300"/></STATE>)", 100.0f },
            { "negative weight", R"(<STATE noiseSeed="9"><PARAM id="weight" value="-5"/></STATE>)", 0.0f },
            { "NaN part values", R"(<STATE noiseSeed="9" partLevelDb="nan" partSeconds="nan" partMatchDb="nan"><PARAM id="weight" value="30"/></STATE>)", 30.0f },
            { "huge part values", R"(<STATE noiseSeed="9" partLevelDb="1e308" partSeconds="1e308" partMatchDb="-1e308"><PARAM id="weight" value="30"/></STATE>)", 30.0f },
            { "unknown parameters and children", R"(<STATE noiseSeed="9"><PARAM id="drive" value="5"/><JUNK/><PARAM id="weight"/></STATE>)", 30.0f },
        } };

        for (const auto& c : cases)
        {
            HostSession fresh (2);
            fresh.automate (0.3f);
            fresh.prepare (48000.0, 512);
            fresh.restoreState (blobFromXml (c.xml));
            runBlocks (fresh, 100, 6);
            fresh.expectHealthy (c.name);
            EXPECT_EQ (fresh.processor->getWeightValue()->load(), c.weight) << c.name;

            const auto saved = xmlFromBlob (fresh.saveState());
            ASSERT_NE (saved, nullptr) << c.name;
            const auto part = fresh.processor->getPartReport();
            EXPECT_TRUE (std::isfinite (part.levelDb) && std::isfinite (part.seconds) && std::isfinite (part.matchDb)) << c.name;
            EXPECT_LE (part.seconds, 10.0) << c.name;
            EXPECT_LE (std::abs (part.matchDb), 10.0) << c.name;
        }
    }

} // namespace
} // namespace lumo::conformance
