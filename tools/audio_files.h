// Audio files for the tools, through JUCE's basic formats: WAV (8, 16, 24 and 32-bit integer,
// 32-bit float), AIFF and AIFF-C (8, 16, 24 and 32-bit integer, 32-bit float), FLAC and Ogg
// Vorbis. Failures are values: a one-line reason, no exception and no assertion, whatever the
// file holds.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <vector>

namespace audiofiles
{

// How a file stores its audio; the aligned double is written in the shape of the double.
struct FileShape
{
    juce::AudioFormat* format = nullptr; // owned by the AudioFiles that read or chose it
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
};

struct AudioFile
{
    FileShape shape;
    juce::AudioBuffer<float> audio;
    juce::String headerNote; // what its header got wrong and how the audio was read all the same
};

struct WriteResult
{
    bool ok = false;
    juce::String error;
    FileShape written;
    int64_t clippedSamples = 0; // samples beyond full scale that an integer format clipped
    float peak = 0.0f;          // the largest magnitude in the audio given
};

class AudioFiles
{
public:
    AudioFiles();

    // Reads the whole file, whatever its name; on failure error says why, without the path.
    bool read (const juce::File& file, AudioFile& result, juce::String& error);

    // The registered format that writes files with this name's extension, or null.
    juce::AudioFormat* formatForName (const juce::File& file);

    // The shape in which format writes audio shaped like `like`: the same rate and channels and
    // the bit depth nearest to like's that the format writes.
    static FileShape shapeIn (juce::AudioFormat& format, const FileShape& like);

    // Whether a new file can be put at target, without writing anything: as PendingFile::mayReplace.
    static bool canWrite (const juce::File& target, juce::String& error);

    // 32-bit float WAV: the demo takes are written in it, so that every sample reads back exactly.
    FileShape floatWav (double sampleRate, int numChannels);

    // Channels of equal length as one buffer.
    static juce::AudioBuffer<float> bufferOf (const std::vector<std::vector<float>>& channels);

    // Writes the audio in full to a new file beside target, checking every write, flush and the
    // close, reads that file back whole as an input is read and compares its audio, and only then
    // renames it onto target (through a symbolic link, onto the file it names), with the replaced
    // file's permissions, owner and group. On failure the new file is gone and target is as it was.
    WriteResult write (const juce::File& target, const juce::AudioBuffer<float>& audio, const FileShape& shape);

    // "24-bit WAV, stereo, 48000 Hz" and the like.
    static juce::String describe (const FileShape& shape);

    // The formats this reads and writes, and the extensions that name them, for messages.
    static juce::String formatList();
    static juce::String extensionList();

private:
    struct OpenFile
    {
        std::unique_ptr<juce::AudioFormatReader> reader;
        juce::InputStream* watch = nullptr; // the reader's stream, which notes short reads
        juce::AudioFormat* format = nullptr;
        juce::String headerNote;
    };

    bool open (const juce::File& file, OpenFile& opened, juce::String& error);
    static bool readSamples (OpenFile& opened, juce::AudioBuffer<float>& destination, int destinationStart, int64_t start,
                             int count, juce::String& error);
    bool readsBackAsWritten (const juce::File& file, const juce::AudioBuffer<float>& audio, const FileShape& shape,
                             juce::String& error);
    static bool writeAudio (std::unique_ptr<juce::OutputStream> out, const juce::File& target,
                            const juce::AudioBuffer<float>& audio, const FileShape& shape, juce::String& error);

    juce::AudioFormatManager formats;
};

} // namespace audiofiles
