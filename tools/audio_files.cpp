#include "audio_files.h"

#include "audio_headers.h"
#include "pending_file.h"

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
    // its reader finds the file over: it asks and the file is, or a read gives nothing at all.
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
            end = end || (got <= 0 && maxBytes > 0);
            return got;
        }

    private:
        std::unique_ptr<juce::InputStream> inner;
        bool shortRead = false, end = false;
    };

    // A file as its reader is to see it: with header fields repaired where the header check found
    // them unfinished or short of the audio the file holds.
    class RepairedHeader final : public juce::InputStream
    {
    public:
        RepairedHeader (std::unique_ptr<juce::InputStream> source, std::vector<HeaderRepair> fields)
            : inner (std::move (source)), repairs (std::move (fields))
        {
        }

        juce::int64 getTotalLength() override { return inner->getTotalLength(); }
        juce::int64 getPosition() override { return inner->getPosition(); }
        bool setPosition (juce::int64 position) override { return inner->setPosition (position); }
        bool isExhausted() override { return inner->isExhausted(); }

        int read (void* destination, int maxBytes) override
        {
            const auto start = inner->getPosition();
            const auto got = inner->read (destination, maxBytes);
            auto* bytes = static_cast<uint8_t*> (destination);
            for (const auto& repair : repairs)
                for (size_t i = 0; i < repair.bytes.size(); ++i)
                    if (const auto at = repair.at + static_cast<int64_t> (i) - start; at >= 0 && at < got)
                        bytes[at] = repair.bytes[i];
            return got;
        }

    private:
        std::unique_ptr<juce::InputStream> inner;
        std::vector<HeaderRepair> repairs;
    };

    // Whether reading the samples ran out of file before the header's length. JUCE's
    // uncompressed readers ask for exactly the bytes of the frames they read and fill a short
    // read with silence; FLAC's decoder asks whether the file is over only when a frame runs past
    // its end, and fills the rest with silence too. JUCE's Ogg reader decodes 4096 samples at a
    // time, and vorbisfile reads past the last page while it fills the last of them, so there the
    // end of the file tells only in a block that stops short of the claimed length: a claim of
    // fewer than 4096 samples too many is left to the header check of the granule positions.
    bool ranOutOfFile (juce::AudioFormat& format, const ReadWatch& watch, bool blockReachesClaimedEnd)
    {
        if (! format.isCompressed())
            return watch.sawShortRead();
        if (dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
            return watch.sawEnd() && ! blockReachesClaimedEnd;
        return watch.sawEnd();
    }

    // Decoded to 32-bit floats, a take of real sound is seldom more than 64 times the size of
    // its file (Ogg Vorbis at 64 kbit/s is some 22 times): up to that its length is believed
    // before it is read; beyond it the buffer grows only as audio is decoded, so that a length a
    // damaged header claims costs no more memory than the file really holds.
    juce::int64 framesBelievedAtOnce (juce::int64 fileBytes, int channels)
    {
        return 64 * fileBytes / (channels * static_cast<juce::int64> (sizeof (float))) + (1 << 16);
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

    bool isAiff (const juce::AudioFormat* format)
    {
        return dynamic_cast<const juce::AiffAudioFormat*> (format) != nullptr;
    }

    bool isOgg (const juce::AudioFormat* format)
    {
        return dynamic_cast<const juce::OggVorbisAudioFormat*> (format) != nullptr;
    }

    // AIFF is written by our own writer, which writes every depth that JUCE's AIFF reader reads.
    juce::Array<int> depthsWritten (juce::AudioFormat& format)
    {
        return isAiff (&format) ? juce::Array<int> { 8, 16, 24, 32 } : format.getPossibleBitDepths();
    }

    // The bit depth a format writes that holds every sample of the depth asked for: the smallest
    // at or above it (a 12-bit FLAC double as 16-bit), else the largest (a float double as 24-bit
    // FLAC).
    int nearestBitDepth (juce::AudioFormat& format, int bits)
    {
        const auto depths = depthsWritten (format);
        if (depths.isEmpty() || depths.contains (bits))
            return bits;
        int largest = 0, above = std::numeric_limits<int>::max();
        for (const auto d : depths)
        {
            largest = std::max (largest, d);
            if (d > bits) above = std::min (above, d);
        }
        return above < std::numeric_limits<int>::max() ? above : largest;
    }

    // FLAC's own default compression level; Ogg Vorbis at JUCE's "256 kbps" option, which is
    // libvorbis VBR quality 0.8: a voice take comes out at some 110 to 125 kbit/s mono.
    int qualityIndexFor (juce::AudioFormat& format)
    {
        const auto options = format.getQualityOptions();
        for (int i = 0; i < options.size(); ++i)
            if (options[i].contains ("Default"))
                return i;
        return std::min (8, std::max (0, options.size() - 1));
    }

    // Writing 32-bit samples, JUCE's WAV writer stores floats; AIFF keeps float as float (in
    // AIFF-C) and integer as integer; every other integer depth is clipped.
    bool writesFloat (juce::AudioFormat& format, int bits, bool likeFloat)
    {
        if (bits != 32)
            return false;
        return dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr || (isAiff (&format) && likeFloat);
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

bool AudioFiles::open (const juce::File& file, OpenFile& opened, juce::String& error)
{
    opened = {};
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

    // The header first: JUCE's readers believe it, and some hang or crash on a damaged one.
    // Checked on the stream the reader reads, so that the file checked is the file read.
    auto check = checkHeader (*fileStream);
    if (check.problem.isNotEmpty())
    {
        error = check.problem;
        return false;
    }
    std::unique_ptr<juce::InputStream> source = std::move (fileStream);
    if (! check.repairs.empty())
        source = std::make_unique<RepairedHeader> (std::move (source), std::move (check.repairs));

    auto* watch = new ReadWatch (std::move (source));
    std::unique_ptr<juce::InputStream> stream (watch);
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioFormat* format = nullptr;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        format = formats.getKnownFormat (i);
        stream->setPosition (0);
        reader.reset (format->createReaderFor (stream.get(), false));
    }
    if (reader != nullptr)
        stream.release(); // the reader owns it now

    if (reader == nullptr)
    {
        error = "not a WAV, AIFF, FLAC or Ogg Vorbis file";
        return false;
    }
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

    opened.reader = std::move (reader);
    opened.watch = watch;
    opened.format = format;
    opened.headerNote = check.repairNote;
    return true;
}

bool AudioFiles::readSamples (OpenFile& opened, juce::AudioBuffer<float>& destination, int destinationStart, int64_t start,
                              int count, juce::String& error)
{
    auto& watch = static_cast<ReadWatch&> (*opened.watch);
    watch.forget();
    if (! opened.reader->read (&destination, destinationStart, count, start, true, true))
    {
        error = "its audio cannot be read";
        return false;
    }
    if (ranOutOfFile (*opened.format, watch, start + count >= opened.reader->lengthInSamples))
    {
        error = "the file is cut short: its audio ends before its header says";
        return false;
    }
    return true;
}

bool AudioFiles::read (const juce::File& file, AudioFile& result, juce::String& error)
{
    result = {};
    OpenFile opened;
    if (! open (file, opened, error))
        return false;

    const auto& reader = *opened.reader;
    const auto length = static_cast<int> (reader.lengthInSamples);
    const auto channels = static_cast<int> (reader.numChannels);
    constexpr int blockFrames = 1 << 16;
    try
    {
        auto capacity = static_cast<int> (std::min<juce::int64> (length, framesBelievedAtOnce (file.getSize(), channels)));
        result.audio.setSize (channels, capacity);
        for (int start = 0; start < length;)
        {
            if (start == capacity)
            {
                capacity = static_cast<int> (std::min<juce::int64> (length, 2 * static_cast<juce::int64> (capacity)));
                result.audio.setSize (channels, capacity, true);
            }
            const auto count = std::min (blockFrames, capacity - start);
            if (! readSamples (opened, result.audio, start, start, count, error))
                return false;
            start += count;
        }
    }
    catch (const std::bad_alloc&)
    {
        error = "there is not enough memory for its audio";
        return false;
    }

    result.shape = { opened.format, reader.sampleRate, channels, static_cast<int> (reader.bitsPerSample),
                     reader.usesFloatingPointData };
    result.headerNote = opened.headerNote;
    return true;
}

juce::AudioFormat* AudioFiles::formatForName (const juce::File& file)
{
    if (file.hasFileExtension ("aifc")) // JUCE's AIFF format reads AIFF-C but does not claim its extension
        return formats.findFormatForFileExtension ("aiff");
    return file.getFileExtension().isEmpty() ? nullptr : formats.findFormatForFileExtension (file.getFileExtension());
}

FileShape AudioFiles::shapeIn (juce::AudioFormat& format, const FileShape& like)
{
    // Ogg Vorbis reports decoded audio as 16 bit; other formats write it at that depth too.
    auto shape = like;
    shape.format = &format;
    shape.bitsPerSample = nearestBitDepth (format, like.bitsPerSample);
    shape.floatingPoint = writesFloat (format, shape.bitsPerSample, like.floatingPoint);
    return shape;
}

bool AudioFiles::canWrite (const juce::File& target, juce::String& error)
{
    return PendingFile::mayReplace (target, error);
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

// Reads the written file back whole through the reader that reads inputs, and compares its
// audio with what was to be written: the file, not its header's word for it. A lossy format is
// held only to its shape and length.
bool AudioFiles::readsBackAsWritten (const juce::File& file, const juce::AudioBuffer<float>& audio, const FileShape& shape,
                                     juce::String& error)
{
    OpenFile opened;
    if (! open (file, opened, error))
        return false;
    const auto& reader = *opened.reader;
    if (static_cast<int> (reader.numChannels) != shape.numChannels || reader.lengthInSamples != audio.getNumSamples()
        || std::abs (reader.sampleRate - shape.sampleRate) > 0.5)
    {
        error = "it holds " + juce::String (reader.lengthInSamples) + " samples, " + channelsText (static_cast<int> (reader.numChannels))
              + ", " + juce::String (reader.sampleRate, 0) + " Hz, not " + juce::String (audio.getNumSamples()) + " samples, "
              + channelsText (shape.numChannels) + ", " + juce::String (shape.sampleRate, 0) + " Hz";
        return false;
    }

    const bool lossy = isOgg (opened.format);
    // Two steps of the integer format, or of the float the reader gives for a 32-bit integer.
    const auto tolerance = shape.floatingPoint ? 0.0f : std::ldexp (2.0f, 1 - std::min (shape.bitsPerSample, 25));
    constexpr int blockFrames = 1 << 16;
    juce::AudioBuffer<float> block (shape.numChannels, blockFrames);
    for (int start = 0; start < audio.getNumSamples(); start += blockFrames)
    {
        const auto count = std::min (blockFrames, audio.getNumSamples() - start);
        if (! readSamples (opened, block, 0, start, count, error))
            return false;
        for (int c = 0; c < shape.numChannels && ! lossy; ++c)
            for (int i = 0; i < count; ++i)
            {
                const auto expected = shape.floatingPoint ? audio.getSample (c, start + i)
                                                          : std::clamp (audio.getSample (c, start + i), -1.0f, 1.0f);
                if (! (std::abs (block.getSample (c, i) - expected) <= tolerance))
                {
                    error = "its audio differs from what was written at sample " + juce::String (start + i);
                    return false;
                }
            }
    }
    return true;
}

bool AudioFiles::writeAudio (std::unique_ptr<juce::OutputStream> out, const juce::File& target,
                             const juce::AudioBuffer<float>& audio, const FileShape& shape, juce::String& error)
{
    if (isAiff (shape.format))
        return writeAiff (*out, audio, shape.sampleRate, shape.bitsPerSample, shape.floatingPoint,
                          target.hasFileExtension ("aifc"));

    std::unique_ptr<juce::AudioFormatWriter> writer (
        shape.format->createWriterFor (out.get(), shape.sampleRate, static_cast<unsigned int> (shape.numChannels),
                                       shape.bitsPerSample, {}, qualityIndexFor (*shape.format)));
    if (writer == nullptr)
    {
        error = shape.format->getFormatName() + " cannot hold " + describe (shape);
        return false;
    }
    (void) out.release(); // the writer deletes it, with its last flush, as it goes
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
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

    PendingFile pending (target);
    if (! pending.isOpen())
    {
        pending.close (result.error);
        return result;
    }

    // The stream is gone, with its last flush, once writeAudio returns.
    juce::String error;
    const bool written = writeAudio (pending.createStream(), target, audio, shape, error);

    // Every write, flush and the close must have succeeded, and the file must hold the audio.
    juce::String closeError;
    const bool closed = pending.close (closeError);
    if (! written || ! closed)
    {
        result.error = error.isNotEmpty() ? error : closed ? juce::String ("writing it failed") : closeError;
        return result;
    }
    if (! readsBackAsWritten (pending.file(), audio, shape, error))
    {
        result.error = "the written file does not read back as written (" + error + ")";
        return result;
    }
    if (! pending.replace (result.error))
        return result;

    const auto overs = oversIn (audio);
    result.peak = overs.peak;
    result.clippedSamples = shape.floatingPoint ? 0 : overs.count;
    result.ok = true;
    return result;
}

juce::String AudioFiles::describe (const FileShape& shape)
{
    auto name = shape.format == nullptr ? juce::String ("audio")
                                        : shape.format->getFormatName().upToLastOccurrenceOf (" file", false, false).replace ("-", " ");
    if (isAiff (shape.format) && shape.floatingPoint)
        name = "AIFF-C";
    const auto depth = dynamic_cast<juce::OggVorbisAudioFormat*> (shape.format) != nullptr ? juce::String()
                     : juce::String (shape.bitsPerSample) + (shape.floatingPoint ? "-bit float " : "-bit ");
    return depth + name + ", " + channelsText (shape.numChannels) + ", " + juce::String (shape.sampleRate, 0) + " Hz";
}

juce::String AudioFiles::extensionList()
{
    return ".wav, .aif, .aiff, .aifc, .flac or .ogg";
}

juce::String AudioFiles::formatList()
{
    return "WAV and AIFF (8, 16, 24 and 32-bit integer, 32-bit float; float AIFF as AIFF-C), FLAC\n"
           "(reads 4 to 32-bit, writes 16 and 24-bit) and Ogg Vorbis";
}

} // namespace audiofiles
