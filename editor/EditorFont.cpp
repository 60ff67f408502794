#include "EditorFont.h"

namespace corvane
{

juce::Font font (float height, bool bold)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height,
                       bold ? juce::Font::bold : juce::Font::plain);
}

} // namespace corvane
