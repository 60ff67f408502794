// How many pixels two images of one size differ in, for tests that need pixel-exact sameness.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace guitest
{

inline int differingPixels (const juce::Image& a, const juce::Image& b)
{
    auto n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

} // namespace guitest
