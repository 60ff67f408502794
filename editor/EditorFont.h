// The one font of the window: the default sans-serif typeface, plain or bold, at a height in
// pixels. The panel and the lane view both draw their texts with it. Characters that typeface
// lacks (the CJK of Japanese track names) are drawn with a typeface that fontconfig finds for them.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace corvane
{

juce::Font font (float height, bool bold);

// The file of the typeface that draws CJK characters the editor's typeface lacks; empty when
// fontconfig found none, and then such characters draw as the missing-glyph box.
juce::String cjkFallbackFile();

} // namespace corvane
