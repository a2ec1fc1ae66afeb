#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Editors need JUCE's message manager and desktop; both work without a display.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
