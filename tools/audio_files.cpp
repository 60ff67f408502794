#include "audio_files.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

namespace audiofiles
{

namespace
{
    // A file stream that notes when a read comes back with fewer bytes than asked for, and when
    // its reader asks whether the file is over and it is.
    class ReadWatch final : public juce::InputStream
    {
    public:
        explicit ReadWatch (std::unique_ptr<juce::InputStream> source) : inner (std::move (source)) {}

        bool sawShortRead() const { return shortRead; }
        bool sawEnd() const { return end; }
        void forget() { shortRead = end = false; }

        juce::int64 getTotalLength() override { return inner->getTotalLength(); }
        juce::int64 getPosition() override { return inner->getPosition(); }
        bool setPosition (juce::int64 position) override { return inner->setPosition (position); }

        bool isExhausted() override
        {
            const auto over = inner->isExhausted();
            end = end || over;
            return over;
        }

        int read (void* destination, int maxBytes) override
        {
            const auto got = inner->read (destination, maxBytes);
            shortRead = shortRead || got < maxBytes;
            return got;
        }

    private:
        std::unique_ptr<juce::InputStream> inner;
        bool shortRead = false, end = false;
    };

    // Whether reading the samples ran out of file. JUCE's uncompressed readers ask for exactly the
    // bytes of the frames they read and fill a short read with silence; FLAC's decoder asks
    // whether the file is over only when a frame runs past its end, and fills the rest with
    // silence too. Ogg Vorbis takes its length from the last whole page, so a cut file reads as
    // a shorter one.
    bool ranOutOfFile (juce::AudioFormat& format, const ReadWatch& watch)
    {
        if (! format.isCompressed())
            return watch.sawShortRead();
        return dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr && watch.sawEnd();
    }

    // Whether the header claims more audio than the file could hold. Checked before any memory
    // is set aside for the audio, so that a damaged header (a recorder that stopped before it
    // wrote the sizes, say) is refused rather than answered with gigabytes of silence.
    bool claimsMoreThanItHolds (juce::AudioFormat& format, const juce::AudioFormatReader& reader, juce::int64 fileBytes)
    {
        if (format.isCompressed())
            return false;
        const auto frameBytes = static_cast<juce::int64> (reader.numChannels) * std::max (1, static_cast<int> (reader.bitsPerSample) / 8);
        return reader.lengthInSamples > fileBytes / frameBytes;
    }

    // The bit depth a format writes that is nearest to the one asked for, preferring the lower.
    int nearestBitDepth (juce::AudioFormat& format, int bits)
    {
        const auto depths = format.getPossibleBitDepths();
        if (depths.isEmpty() || depths.contains (bits))
            return bits;
        int below = 0, above = std::numeric_limits<int>::max();
        for (const auto d : depths)
        {
            if (d < bits) below = std::max (below, d);
            else          above = std::min (above, d);
        }
        return below > 0 ? below : above;
    }

    // FLAC's own default compression level; Ogg Vorbis at a quality near 256 kbps.
    int qualityIndexFor (juce::AudioFormat& format)
    {
        const auto options = format.getQualityOptions();
        for (int i = 0; i < options.size(); ++i)
            if (options[i].contains ("Default"))
                return i;
        return std::min (8, std::max (0, options.size() - 1));
    }

    // Writing 32-bit samples, JUCE's WAV writer stores floats; every other integer depth is clipped.
    bool writesFloat (juce::AudioFormat& format, int bits)
    {
        return dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr && bits == 32;
    }

    juce::String channelsText (int channels)
    {
        if (channels == 1) return "mono";
        if (channels == 2) return "stereo";
        return juce::String (channels) + " channels";
    }

    struct Overs
    {
        int64_t count = 0;
        float peak = 0.0f;
    };

    Overs oversIn (const juce::AudioBuffer<float>& audio)
    {
        Overs overs;
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const auto* samples = audio.getReadPointer (c);
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const auto magnitude = std::abs (samples[i]);
                overs.peak = std::max (overs.peak, magnitude);
                overs.count += magnitude > 1.0f ? 1 : 0;
            }
        }
        return overs;
    }
} // namespace

AudioFiles::AudioFiles()
{
    formats.registerBasicFormats();
}

bool AudioFiles::read (const juce::File& file, AudioFile& result, juce::String& error)
{
    result = {};
    if (file.isDirectory())
    {
        error = "it is a folder, not an audio file";
        return false;
    }
    if (! file.existsAsFile())
    {
        error = "no such file";
        return false;
    }

    auto fileStream = std::make_unique<juce::FileInputStream> (file);
    if (fileStream->failedToOpen())
    {
        error = "it cannot be opened (" + fileStream->getStatus().getErrorMessage() + ")";
        return false;
    }

    auto* watch = new ReadWatch (std::move (fileStream));
    std::unique_ptr<juce::InputStream> stream (watch);
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormat* format = nullptr;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        format = formats.getKnownFormat (i);
        stream->setPosition (0);
        reader.reset (format->createReaderFor (stream.get(), false));
    }
    if (reader == nullptr)
    {
        error = "not a WAV, AIFF, FLAC or Ogg Vorbis file";
        return false;
    }
    stream.release(); // the reader owns it now

    if (reader->numChannels == 0 || reader->lengthInSamples <= 0)
    {
        error = "it holds no audio";
        return false;
    }
    if (! (reader->sampleRate > 0.0))
    {
        error = "its header gives no sample rate";
        return false;
    }
    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->numChannels > 256)
    {
        error = "it is too large to align in one piece";
        return false;
    }

    if (claimsMoreThanItHolds (*format, *reader, file.getSize()))
    {
        error = "the file is cut short: its audio ends before its header says";
        return false;
    }

    const auto length = static_cast<int> (reader->lengthInSamples);
    const auto channels = static_cast<int> (reader->numChannels);
    try
    {
        result.audio.setSize (channels, length);
    }
    catch (const std::bad_alloc&)
    {
        error = "there is not enough memory for its audio";
        return false;
    }
    watch->forget();
    if (! reader->read (&result.audio, 0, length, 0, true, true))
    {
        error = "its audio cannot be read";
        return false;
    }
    if (ranOutOfFile (*format, *watch))
    {
        error = "the file is cut short: its audio ends before its header says";
        return false;
    }

    result.shape = { format, reader->sampleRate, channels, static_cast<int> (reader->bitsPerSample),
                     reader->usesFloatingPointData };
    return true;
}

juce::AudioFormat* AudioFiles::formatForName (const juce::File& file)
{
    return file.getFileExtension().isEmpty() ? nullptr : formats.findFormatForFileExtension (file.getFileExtension());
}

FileShape AudioFiles::shapeIn (juce::AudioFormat& format, const FileShape& like)
{
    // Ogg Vorbis reports decoded audio as 16 bit; other formats write it at that depth too.
    auto shape = like;
    shape.format = &format;
    shape.bitsPerSample = nearestBitDepth (format, like.bitsPerSample);
    shape.floatingPoint = writesFloat (format, shape.bitsPerSample);
    return shape;
}

bool AudioFiles::canWrite (const juce::File& target, juce::String& error)
{
    const auto folder = target.getParentDirectory();
    if (target.isDirectory())
        error = "it is a folder";
    else if (! folder.isDirectory())
        error = "the folder " + folder.getFullPathName() + " does not exist";
    else if (! folder.hasWriteAccess())
        error = "the folder " + folder.getFullPathName() + " cannot be written";
    else
        return true;
    return false;
}

FileShape AudioFiles::floatWav (double sampleRate, int numChannels)
{
    return { formats.findFormatForFileExtension ("wav"), sampleRate, numChannels, 32, true };
}

juce::AudioBuffer<float> AudioFiles::bufferOf (const std::vector<std::vector<float>>& channels)
{
    const auto length = channels.empty() ? 0 : static_cast<int> (channels[0].size());
    juce::AudioBuffer<float> audio (static_cast<int> (channels.size()), length);
    for (size_t c = 0; c < channels.size(); ++c)
        audio.copyFrom (static_cast<int> (c), 0, channels[c].data(), std::min (length, static_cast<int> (channels[c].size())));
    return audio;
}

WriteResult AudioFiles::write (const juce::File& target, const juce::AudioBuffer<float>& audio, const FileShape& shape)
{
    WriteResult result;
    result.written = shape;
    if (shape.format == nullptr || audio.getNumChannels() != shape.numChannels)
    {
        result.error = "no format to write it in";
        return result;
    }
    if (! canWrite (target, result.error))
        return result;

    const juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (stream->failedToOpen())
        {
            result.error = stream->getStatus().getErrorMessage();
            return result;
        }
        std::unique_ptr<juce::AudioFormatWriter> writer (
            shape.format->createWriterFor (stream.get(), shape.sampleRate, static_cast<unsigned int> (shape.numChannels),
                                           shape.bitsPerSample, {}, qualityIndexFor (*shape.format)));
        if (writer == nullptr)
        {
            result.error = shape.format->getFormatName() + " cannot hold " + describe (shape);
            return result;
        }
        stream.release(); // the writer owns it now
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            result.error = "writing the audio failed (is the disk full?)";
            return result;
        }
    }

    // The header is complete only once the writer has gone; read it back before replacing target.
    const std::unique_ptr<juce::AudioFormatReader> reader (
        shape.format->createReaderFor (temporary.getFile().createInputStream().release(), true));
    if (reader == nullptr || reader->lengthInSamples < audio.getNumSamples()
        || static_cast<int> (reader->numChannels) != shape.numChannels)
    {
        result.error = "the written file does not read back whole (is the disk full?)";
        return result;
    }

    std::error_code ec;
    std::filesystem::rename (temporary.getFile().getFullPathName().toStdString(),
                             target.getFullPathName().toStdString(), ec);
    if (ec)
    {
        result.error = ec.message();
        return result;
    }

    const auto overs = oversIn (audio);
    result.peak = overs.peak;
    result.clippedSamples = shape.floatingPoint ? 0 : overs.count;
    result.ok = true;
    return result;
}

juce::String AudioFiles::describe (const FileShape& shape)
{
    const auto name = shape.format == nullptr ? juce::String ("audio")
                                              : shape.format->getFormatName().upToLastOccurrenceOf (" file", false, false).replace ("-", " ");
    const auto depth = dynamic_cast<juce::OggVorbisAudioFormat*> (shape.format) != nullptr ? juce::String()
                     : juce::String (shape.bitsPerSample) + (shape.floatingPoint ? "-bit float " : "-bit ");
    return depth + name + ", " + channelsText (shape.numChannels) + ", " + juce::String (shape.sampleRate, 0) + " Hz";
}

juce::String AudioFiles::extensionList()
{
    return ".wav, .aif, .aiff, .flac or .ogg";
}

juce::String AudioFiles::formatList()
{
    return "WAV (8, 16, 24 and 32-bit integer, 32-bit float), AIFF, FLAC and Ogg Vorbis";
}

} // namespace audiofiles
