// lumo-icon OUT.png SIZE: the maker's logo drawn into a SIZE x SIZE picture with a transparent
// background, for the desktop menu entry of the packaged Standalone app.

#include "Logo.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdio>

int main (int argc, char** argv)
{
    // Drawing creates JUCE's singletons (its run loop among them); the initialiser deletes them
    // again before the program ends, as JUCE requires.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    constexpr int smallestSize = 16, largestSize = 1024;
    const int size = argc == 3 ? juce::String (argv[2]).getIntValue() : 0;

    if (argc != 3 || size < smallestSize || size > largestSize)
    {
        std::fprintf (stderr, "usage: lumo-icon OUT.png SIZE (%d to %d)\n", smallestSize, largestSize);
        return 2;
    }

    juce::Image icon (juce::Image::ARGB, size, size, true);
    {
        juce::Graphics g (icon);
        qk::art::drawMakerLogo (g, icon.getBounds().toFloat());
    }

    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (icon, stream))
    {
        std::fprintf (stderr, "lumo-icon: cannot write %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
