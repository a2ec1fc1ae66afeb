/*
 * Turns JUCE assertion messages into test failures, unless a capture object is alive to collect
 * them instead. A process-wide logger receives the messages, and captures share its counter and
 * list under one mutex. Tests open a capture, run the code expected to assert, then read the
 * messages.
 */
#include "JuceAssertions.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace lumo::test
{
namespace
{
    /** Installed as JUCE's logger before main() runs; passes every other message on to stderr. */
    class AssertionLogger final : public juce::Logger
    {
    public:
        void logMessage (const juce::String& message) override
        {
            const auto text = message.toStdString();
            if (! message.startsWith ("JUCE Assertion failure"))
            {
                std::fprintf (stderr, "%s\n", text.c_str());
                return;
            }

            {
                // The lock ends with this block, so printing and reporting a failure happen
                // without holding it.
                const std::lock_guard<std::mutex> lock (mutex);
                if (captures > 0)
                {
                    captured.push_back (text);
                    return;
                }
            }

            std::fprintf (stderr, "%s\n", text.c_str());
            // Outside a running test there is nothing to fail, so the message is only printed.
            if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
                ADD_FAILURE() << text;
        }

        std::mutex mutex;
        int captures = 0;
        std::vector<std::string> captured;
    };

    // Never destroyed: JUCE may still log while static objects are torn down.
    AssertionLogger& logger()
    {
        // Built on first use, so it is ready when the initialiser below needs it.
        static auto* instance = new AssertionLogger();
        return *instance;
    }

    [[maybe_unused]] const bool installed = [] {
        juce::Logger::setCurrentLogger (&logger());
        return true;
    }();
} // namespace

JuceAssertionCapture::JuceAssertionCapture()
{
    const std::lock_guard<std::mutex> lock (logger().mutex);
    // Only the outermost capture clears the list; a nested one also sees messages collected before
    // it began.
    if (logger().captures++ == 0)
        logger().captured.clear();
}

JuceAssertionCapture::~JuceAssertionCapture()
{
    const std::lock_guard<std::mutex> lock (logger().mutex);
    // Collected messages stay in the list until the next outermost capture starts.
    --logger().captures;
}

std::vector<std::string> JuceAssertionCapture::messages() const
{
    const std::lock_guard<std::mutex> lock (logger().mutex);
    // The copy is made while the lock is still held.
    return logger().captured;
}

std::vector<std::string> JuceAssertionCapture::messagesNotFrom (const std::vector<std::string>& knownSources) const
{
    auto unknown = messages();
    unknown.erase (std::remove_if (unknown.begin(), unknown.end(),
                                   [&] (const std::string& message) {
                                       // Sources match as plain substrings, so an empty one would
                                       // filter out every message.
                                       return std::any_of (knownSources.begin(), knownSources.end(),
                                                           [&] (const std::string& source) { return message.find (source) != std::string::npos; });
                                   }),
                   unknown.end());
    return unknown;
}

} // namespace lumo::test
