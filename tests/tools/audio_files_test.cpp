// The tools' audio files: what they write reads back exactly, what they read comes whole or not
// at all, and a write replaces its target only once the new file is complete.
#include "audio_files.h"
#include "tool_files.h"

#include <gtest/gtest.h>

namespace
{
using audiofiles::AudioFiles;
using tooltest::TempFolder;

// Samples beyond full scale (3.0 and -2.0) and a tiny 1e-7 go out as a 48 kHz stereo float WAV,
// and nothing counts as clipped. Reading the file back gives 32-bit float samples with a maximum
// difference of exactly zero.
TEST (AudioFiles, FloatWavReadsBackExactlyBeyondFullScaleToo)
{
    const TempFolder folder ("roundtrip");
    const std::vector<std::vector<float>> channels { { 0.0f, 0.5f, -1.0f, 1e-7f, 0.999f }, { 1.0f, -0.25f, 0.0f, 3.0f, -2.0f } };
    AudioFiles files;
    const auto written = files.write (folder.file ("take.wav"), AudioFiles::bufferOf (channels), files.floatWav (48000.0, 2));
    ASSERT_TRUE (written.ok) << written.error;
    EXPECT_EQ (written.clippedSamples, 0);

    audiofiles::AudioFile take;
    juce::String error;
    ASSERT_TRUE (files.read (folder.file ("take.wav"), take, error)) << error;
    EXPECT_EQ (take.shape.sampleRate, 48000.0);
    EXPECT_EQ (take.shape.bitsPerSample, 32);
    EXPECT_TRUE (take.shape.floatingPoint);
    EXPECT_EQ (tooltest::maxDifference (take.audio, AudioFiles::bufferOf (channels)), 0.0f);
}

// A hand-made integer PCM stereo WAV with an odd-sized extra chunk before the data; the samples
// are given in steps of 2^(bits - 16), so that both depths hold the same values.
std::string pcmWav (int bits, const std::vector<int>& samples)
{
    std::string bytes;
    // Writes the low `size` bytes of v, lowest first (little-endian). For example, put (16, 4)
    // appends 0x10 0x00 0x00 0x00.
    auto put = [&] (int64_t v, int size) { for (int i = 0; i < size; ++i) bytes.push_back ((char) ((v >> (8 * i)) & 0xff)); };
    const int sampleBytes = bits / 8;
    const auto dataBytes = (int64_t) samples.size() * sampleBytes;
    bytes += "RIFF";
    // The RIFF size counts everything after itself: 4 for "WAVE", 24 for the fmt chunk (8 header
    // plus 16 body), 14 for the LIST chunk (8 header, 5 bytes and 1 pad), 8 for the data header,
    // then the samples.
    put (4 + 24 + 14 + 8 + dataBytes, 4);
    bytes += "WAVEfmt ";
    put (16, 4);
    // The fmt body holds format tag 1 (integer PCM), 2 channels, 22050 Hz, a byte rate of rate
    // times block size, a block of 2 * sampleBytes, and the bit depth.
    put (1, 2); put (2, 2); put (22050, 4); put (22050 * 2 * sampleBytes, 4); put (2 * sampleBytes, 2); put (bits, 2);
    bytes += "LIST";
    put (5, 4);
    bytes += "abcde";
    bytes.push_back (0); // pad byte of the odd-sized chunk
    bytes += "data";
    put (dataBytes, 4);
    for (const int s : samples)
        put ((int64_t) s * ((int64_t) 1 << (bits - 16)), sampleBytes);
    return bytes;
}

TEST (AudioFiles, ReadsIntegerPcmPastAChunkItDoesNotKnowAndWritesThirtyTwoBitsAsFloat)
{
    for (const int bits : { 16, 32 })
    {
        SCOPED_TRACE (bits);
        const TempFolder folder ("pcm");
        // The samples are interleaved: the left channel gets 0, -32768, -16384 and the right gets
        // 16384, 8192, 1.
        const auto bytes = pcmWav (bits, { 0, 16384, -32768, 8192, -16384, 1 });
        folder.file ("take.wav").replaceWithData (bytes.data(), bytes.size());

        AudioFiles files;
        audiofiles::AudioFile take;
        juce::String error;
        ASSERT_TRUE (files.read (folder.file ("take.wav"), take, error)) << error;
        EXPECT_EQ (take.shape.sampleRate, 22050.0);
        EXPECT_EQ (take.shape.bitsPerSample, bits);
        EXPECT_FALSE (take.shape.floatingPoint);
        // Each value is the sample over full scale. The last one, 1, reads as 1/32768 at 16 bits,
        // and at 32 bits as 65536 / 2^31, which is the same number.
        const std::vector<std::vector<float>> expected { { 0.0f, -1.0f, -0.5f }, { 0.5f, 0.25f, 1.0f / 32768.0f } };
        EXPECT_EQ (tooltest::maxDifference (take.audio, AudioFiles::bufferOf (expected)), 0.0f);

        // JUCE writes 32-bit WAVs only as float, which holds every 32-bit integer sample's level.
        const auto out = AudioFiles::shapeIn (*take.shape.format, take.shape);
        // shapeIn keeps the read depth, and it marks the output as float only when that depth is
        // 32.
        EXPECT_EQ (out.bitsPerSample, bits);
        EXPECT_EQ (out.floatingPoint, bits == 32);
    }
}

// Three bad inputs must all give false and a non-empty message rather than an exception: a missing
// file, text that is not a WAV, and a directory. A write into a directory that does not exist must
// return ok false with a message.
TEST (AudioFiles, FailuresAreReportedNotThrown)
{
    const TempFolder folder ("failures");
    folder.file ("garbage.wav").replaceWithText ("this is not a wave file at all");
    folder.file ("sub").createDirectory();
    AudioFiles files;
    for (const char* name : { "missing.wav", "garbage.wav", "sub" })
    {
        audiofiles::AudioFile take;
        juce::String error;
        EXPECT_FALSE (files.read (folder.file (name), take, error)) << name;
        EXPECT_TRUE (error.isNotEmpty()) << name;
    }

    const auto written = files.write (juce::File ("/nonexistent-dir/x.wav"), AudioFiles::bufferOf ({ { 0.0f } }), files.floatWav (44100.0, 1));
    EXPECT_FALSE (written.ok);
    EXPECT_TRUE (written.error.isNotEmpty());
}

TEST (AudioFiles, ATargetIsReplacedOnlyByACompleteFileAndNoTemporaryFileStays)
{
    const TempFolder folder ("replace");
    const auto target = folder.file ("take.flac");
    target.replaceWithText ("an older take");
    AudioFiles files;
    const auto audio = AudioFiles::bufferOf ({ std::vector<float> (1000, 0.25f) });
    auto* flac = files.formatForName (target);
    ASSERT_NE (flac, nullptr);

    // FLAC has no 32-bit writer: the write fails after the target was chosen.
    const auto failed = files.write (target, audio, { flac, 44100.0, 1, 32, false });
    // After the failed write, the old text is still there, and the folder still holds only the
    // target, so no temporary file was left behind.
    EXPECT_FALSE (failed.ok);
    EXPECT_EQ (target.loadFileAsString(), "an older take");
    EXPECT_EQ (folder.snapshot().size(), 1u);

    // shapeIn moves the requested 32-bit float FLAC to a depth FLAC can write, which is 24 bits,
    // so this write succeeds and replaces the old take.
    const auto replaced = files.write (target, audio, AudioFiles::shapeIn (*flac, { flac, 44100.0, 1, 32, true }));
    ASSERT_TRUE (replaced.ok) << replaced.error;
    EXPECT_EQ (replaced.written.bitsPerSample, 24);
    EXPECT_EQ (tooltest::readAudio (target).audio.getNumSamples(), 1000);
    EXPECT_EQ (folder.snapshot().size(), 1u);
}

TEST (MakeDemoTakes, WritesTheDemoTakesAsFloatWavsThatReadBackExactly)
{
    const TempFolder folder ("demo");
    // The tool runs inside the temporary folder with "takes" as its argument. Its files are then
    // compared with makeDemoTakes ({}) called in this process.
    const auto run = tooltest::runIn (folder.root(), TANDRIX_MAKE_DEMO_TAKES, { "takes" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto takes = demotakes::makeDemoTakes ({});
    for (const auto& [name, samples] : { std::pair { "takes/guide.wav", &takes.guide }, std::pair { "takes/double.wav", &takes.dub } })
    {
        const auto read = tooltest::readAudio (folder.file (name));
        ASSERT_TRUE (read.ok) << name;
        EXPECT_TRUE (read.floatingPoint);
        EXPECT_EQ (read.sampleRate, takes.sampleRate);
        // A maximum difference of zero means the float WAV held every generated sample unchanged.
        EXPECT_EQ (tooltest::maxDifference (read.audio, AudioFiles::bufferOf ({ *samples })), 0.0f) << name;
    }
    EXPECT_TRUE (folder.file ("takes/truth.csv").existsAsFile());
}

} // namespace

namespace
{
// Each depth the format does not write goes up to the next depth it does: 4 to 8, 12 to 16, 20 to
// 24 and 31 to 32 for WAV, and 8 to 16 and 20 to 24 for FLAC. For FLAC, 32 becomes 24.
TEST (AudioFiles, ADoubleOfADepthTheFormatDoesNotWriteIsWrittenAtADepthThatHoldsEverySample)
{
    AudioFiles files;
    auto* wav = files.formatForName (juce::File ("x.wav"));
    auto* flac = files.formatForName (juce::File ("x.flac"));
    ASSERT_NE (wav, nullptr);
    ASSERT_NE (flac, nullptr);
    // A FLAC double can hold any depth from 4 to 32 bits.
    const std::vector<std::tuple<juce::AudioFormat*, int, int>> cases {
        { wav, 4, 8 }, { wav, 12, 16 }, { wav, 20, 24 }, { wav, 31, 32 }, { flac, 8, 16 }, { flac, 20, 24 }, { flac, 32, 24 }
    };
    for (const auto& [format, doubleBits, writtenBits] : cases)
        EXPECT_EQ (AudioFiles::shapeIn (*format, { flac, 44100.0, 1, doubleBits, false }).bitsPerSample, writtenBits)
            << format->getFormatName() << " from " << doubleBits << " bits";
}
} // namespace
