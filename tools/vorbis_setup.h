// The Vorbis setup header (the third header packet of an Ogg Vorbis stream), read far enough to
// know that a decoder can use it: libvorbis takes most of its numbers on trust and divides by
// them, or indexes with them, while it decodes.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace audiofiles
{

// Why the setup header of a stream of the given channel count cannot be decoded ("its codebook 3
// has 0 dimensions", "it ends inside its residue 1"), or empty when every codebook, floor,
// residue, mapping and mode in it is one a decoder can use. The packet begins with its type byte.
juce::String vorbisSetupProblem (const std::vector<uint8_t>& packet, int channels);

} // namespace audiofiles
