/*
 * Wraps juce::Font construction so callers pass just a height.
 */
#include "qk/controls/Fonts.h"

namespace qk
{

juce::Font plainFont (float height)
{
    return juce::Font (height, juce::Font::plain);
}

juce::Font boldFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}

} // namespace qk
