// What the tools know of the files' own bytes, where JUCE's readers and writers say too little:
// whether a header can be right before a reader believes it, and AIFF written at every depth its
// reader reads (JUCE writes 8, 16 and 24-bit integer AIFF only).
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <vector>

namespace audiofiles
{

// A header field that the reader is to read as other bytes than the file holds: where a header
// was never finished, or claims less audio than the file's own frames show.
struct HeaderRepair
{
    int64_t at = 0;
    std::vector<uint8_t> bytes;
};

struct HeaderCheck
{
    juce::String problem;              // why the file cannot be read; empty when it can
    std::vector<HeaderRepair> repairs; // what the reader must read instead, so that it reads all the audio
    juce::String repairNote;           // what was wrong with the header and what is read, for the user
};

// Why the header of a WAV, RF64, AIFF, AIFF-C, FLAC or Ogg Vorbis file cannot be right, or
// cannot be read for its audio, naming the chunk, block, frame or page and the size that is
// wrong ("it holds 12-bit integer samples, ...", "the file is cut short: its "data" chunk at
// byte 36 claims ..."), or that it is none of these; no problem when the header shows nothing
// wrong. Asked before any reader sees the file: JUCE's readers believe what a header says, and
// some loop for ever, divide by a frame of no bytes or set aside gigabytes on a damaged one.
// Sizes are believed only as far as the file holds them: a chunk or block that runs past its
// end, or an Ogg stream that claims more samples than its packets can hold or does not end on a
// whole last page, is a cut copy. An Ogg file is one stream of pages in sequence, and its Vorbis
// setup header one a decoder can use (libvorbis divides by its sizes while it decodes). Every
// FLAC frame is checked against its checksum, so that a damaged one is named with its time.
// Two headers are repaired rather than refused, since the audio itself is whole: a WAV or RF64
// whose audio chunk claims no audio but is followed by it to the end of the file (a recorder
// that never finished its header), and a FLAC whose STREAMINFO claims fewer samples than its
// frames hold. Reads no more than the headers, except an Ogg file's pages and a FLAC file's
// frames, each checked whole. Reads from the stream's start, and leaves its position anywhere.
HeaderCheck checkHeader (juce::InputStream& in);

// Writes audio as big-endian AIFF: integer at 8, 16, 24 or 32 bits, with samples beyond full
// scale clipped, or 32-bit float; in an AIFF-C container when compressedForm is set, and always
// for float, which plain AIFF cannot hold. The sizes are known before the first
// byte, so the header is written once, at the start. False when the stream refuses a write.
bool writeAiff (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample,
                bool floatingPoint, bool compressedForm);

} // namespace audiofiles
