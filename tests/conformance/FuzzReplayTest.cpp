// Replays every seed input and every input a fuzz run ever crashed on through the fuzz entries,
// so that the normal test suite keeps each fixed crash fixed. An entry aborts on a broken check,
// which fails (crashes) this test with the entry's message.

#include "FuzzEntries.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>

namespace
{

struct Target
{
    const char* name;
    std::function<int (const std::uint8_t*, std::size_t)> entry;
};

const std::array<Target, 5>& targets()
{
    static const std::array<Target, 5> all { {
        { "state_information", lumo::fuzz::stateInformation },
        { "face_description", lumo::fuzz::faceDescription },
        { "art_resource_name", lumo::fuzz::artResourceName },
        { "art_piece", lumo::fuzz::artPiece },
        { "audio_file", lumo::fuzz::audioFile },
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
            EXPECT_EQ (GetParam().entry (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize()), 0);
            ++replayed;
        }
    }

    EXPECT_GT (replayed, 0) << "every target has a seed corpus";
}

INSTANTIATE_TEST_SUITE_P (EveryTarget, FuzzReplay, ::testing::ValuesIn (targets()),
                          [] (const ::testing::TestParamInfo<Target>& target) { return std::string (target.param.name); });

} // namespace
