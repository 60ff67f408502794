// The one font of the window: the default sans-serif typeface, plain or bold, at a height in
// pixels. The panel and the lane view both draw their texts with it.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace corvane
{

juce::Font font (float height, bool bold);

} // namespace corvane
