#pragma once

#include <string>
#include <vector>

namespace lumo::test
{

/** In a test binary that uses JUCE, every JUCE assertion that fires (jassert, jassertfalse, in the
    project's code or in JUCE's) fails the running test with the assertion's file and line, from
    whichever thread it fires on. While a capture is alive, assertions are collected instead, for
    tests that provoke one on purpose. Assertions are logged only where the build keeps them
    (LUMO_ASSERTIONS, or a Debug build). */
class JuceAssertionCapture
{
public:
    JuceAssertionCapture();
    ~JuceAssertionCapture();

    JuceAssertionCapture (const JuceAssertionCapture&) = delete;
    JuceAssertionCapture& operator= (const JuceAssertionCapture&) = delete;

    /** The messages collected so far, e.g. "JUCE Assertion failure in juce_File.cpp:207". */
    std::vector<std::string> messages() const;

    /** The messages that name none of `knownSources` (file names such as "juce_File.cpp"). */
    std::vector<std::string> messagesNotFrom (const std::vector<std::string>& knownSources) const;
};

} // namespace lumo::test
