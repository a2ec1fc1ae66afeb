// An assertions build (LUMO_ASSERTIONS=ON, as the scripts and CI configure) keeps assert() and
// JUCE's jassert in optimised code: in this test's own code and in JUCE's compiled modules.

#include "JuceAssertions.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>

namespace
{
bool anyMentions (const std::vector<std::string>& messages, const std::string& fileName)
{
    return std::any_of (messages.begin(), messages.end(),
                        [&] (const std::string& m) { return m.find (fileName) != std::string::npos; });
}

// Read at run time, so that the compiler cannot see that the assertion fails.
bool falseAtRunTime()
{
    return std::getenv ("LUMO_NO_SUCH_VARIABLE_4F2A") != nullptr;
}
} // namespace

class Assertions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! LUMO_ASSERTIONS_BUILD)
            GTEST_SKIP() << "not an assertions build (LUMO_ASSERTIONS=OFF)";
    }
};

TEST_F (Assertions, StandardAssertIsCompiledIn)
{
#ifdef NDEBUG
    FAIL() << "NDEBUG is defined";
#endif
#ifdef _NDEBUG
    FAIL() << "_NDEBUG is defined";
#endif
}

TEST_F (Assertions, JassertInProjectCodeFiresAndIsReported)
{
    const lumo::test::JuceAssertionCapture capture;
    jassert (falseAtRunTime());
    EXPECT_TRUE (anyMentions (capture.messages(), "AssertionsTest.cpp")) << "jassert is compiled out";
}

TEST_F (Assertions, JassertInJuceModulesFiresAndIsReported)
{
    // juce_File.cpp asserts that a File is made from an absolute path.
    const lumo::test::JuceAssertionCapture capture;
    const juce::File relative ("not/absolute");
    EXPECT_TRUE (anyMentions (capture.messages(), "juce_File.cpp")) << "JUCE's modules were compiled without assertions";
    EXPECT_TRUE (juce::File::isAbsolutePath (relative.getFullPathName())); // resolved against the working folder
}
