// Replays every seed input and every input a fuzz run ever crashed on through the fuzz entries,
// so that the normal test suite keeps each fixed crash fixed. An entry aborts on a broken check,
// which fails (crashes) this test with the entry's message.

#include "FuzzEntries.h"
#include "JuceAssertions.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

struct Target
{
    const char* name;
    std::function<int (const std::uint8_t*, std::size_t)> entry;
    // JUCE sources whose assertions damaged input may set off inside JUCE, which copes with it.
    std::vector<std::string> knownJuceAssertions = {};
};

const std::array<Target, 5>& targets()
{
    static const std::array<Target, 5> all { {
        { "state_information", lumo::fuzz::stateInformation },
        { "face_description", lumo::fuzz::faceDescription },
        { "art_resource_name", lumo::fuzz::artResourceName },
        { "art_piece", lumo::fuzz::artPiece },
        // JUCE's WAV reader reads a damaged chunk's size as a negative byte count: its file
        // stream asserts, reads nothing, and the reader fails or stops.
        { "audio_file", lumo::fuzz::audioFile, { "juce_FileInputStream.cpp" } },
    } };
    return all;
}

void PrintTo (const Target& target, std::ostream* out) { *out << target.name; }

class FuzzReplay : public ::testing::TestWithParam<Target>
{
};

TEST_P (FuzzReplay, SeedsAndKeptCrashInputsRunClean)
{
    const juce::File fuzzFolder (LUMO_FUZZ_DIR);
    int replayed = 0;

    for (const auto* kind : { "corpus", "regressions" })
    {
        const auto folder = fuzzFolder.getChildFile (kind).getChildFile (GetParam().name);
        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
            SCOPED_TRACE (file.getFullPathName().toStdString());
            const lumo::test::JuceAssertionCapture assertions;
            EXPECT_EQ (GetParam().entry (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize()), 0);
            ++replayed;

            for (const auto& message : assertions.messagesNotFrom (GetParam().knownJuceAssertions))
                ADD_FAILURE() << message;
        }
    }

    EXPECT_GT (replayed, 0) << "every target has a seed corpus";
}

INSTANTIATE_TEST_SUITE_P (EveryTarget, FuzzReplay, ::testing::ValuesIn (targets()),
                          [] (const ::testing::TestParamInfo<Target>& target) { return std::string (target.param.name); });

} // namespace
