// What the tools know of the files' own bytes, where JUCE's readers and writers say too little:
// why a WAV or AIFF header cannot be read, whether an Ogg stream ends whole, and AIFF written at
// every depth its reader reads (JUCE writes 8, 16 and 24-bit integer AIFF only).
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace audiofiles
{

// Why the WAV or AIFF header of file cannot be read for its audio ("it holds 64-bit float
// samples, ..."), or empty when the header shows nothing wrong or the file is neither.
juce::String headerProblem (const juce::File& file);

// Whether an Ogg file is whole: its pages follow one another to the end of the file, and the
// last one ends its stream. A copy that stopped early ends in a part page or in a page that
// does not end the stream, and vorbisfile reads it, without a word, as a shorter take.
bool oggEndsWhole (const juce::File& file);

// Writes audio as big-endian AIFF: integer at 8, 16, 24 or 32 bits, with samples beyond full
// scale clipped, or 32-bit float; in an AIFF-C container when compressedForm is set, and always
// for float, which plain AIFF cannot hold. The sizes are known before the first
// byte, so the header is written once, at the start. False when the stream refuses a write.
bool writeAiff (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample,
                bool floatingPoint, bool compressedForm);

} // namespace audiofiles
