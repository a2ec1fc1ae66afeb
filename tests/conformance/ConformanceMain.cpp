// The suite's entry point: JUCE's message machinery on this (the message) thread, and the figures
// of what the run did, printed at its end.

#include "HostSession.h"

#include <sstream>

namespace lumo::conformance
{

// Holds the lock to the end, because the loops below walk containers that must not change
// meanwhile.
std::string Tally::summary() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    std::ostringstream text;
    text << "conformance figures: " << instances.load() << " instances, " << blocks.load() << " blocks, "
         << samples.load() << " samples per channel, largest output for in-range input " << largestOutput.load() << "\n  sample rates:";
    for (const auto rate : rates)
        text << ' ' << rate;
    // NaN is unequal even to itself, so a flag records it apart from the listed rates.
    if (sawNaNRate)
        text << " nan";
    text << "\n  block sizes: " << blockSizes.size() << " different ones";
    // An empty container has no first or last element to read, hence the test.
    if (! blockSizes.empty())
        text << ", from " << *blockSizes.begin() << " to " << *blockSizes.rbegin();
    text << "; of the host sizes";
    for (const auto size : hostBlockSizes())
        text << ' ' << size << (blockSizes.count (size) != 0 ? "" : " (missed)");
    text << '\n';
    return text.str();
}

namespace
{
    class FiguresPrinter final : public ::testing::Environment
    {
    public:
        // Runs once after the last test. A run that processed no blocks, such as a filtered one,
        // prints nothing.
        void TearDown() override
        {
            if (Tally::get().blocks.load() > 0)
                std::printf ("%s", Tally::get().summary().c_str());
        }
    };
}

} // namespace lumo::conformance

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Must outlive the tests, so it stays in scope until RUN_ALL_TESTS() has returned.
    const juce::ScopedJuceInitialiser_GUI juce;
    ::testing::AddGlobalTestEnvironment (new lumo::conformance::FiguresPrinter());
    return RUN_ALL_TESTS();
}
