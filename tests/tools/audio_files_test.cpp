// The tools' audio files: what they write reads back exactly, what they read comes whole or not
// at all, and a write replaces its target only once the new file is complete.
#include "audio_files.h"
#include "tool_files.h"

#include <gtest/gtest.h>

namespace
{
using audiofiles::AudioFiles;
using tooltest::TempFolder;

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

TEST (AudioFiles, ReadsSixteenBitPcmPastAChunkItDoesNotKnow)
{
    // A hand-made 16-bit stereo file with an odd-sized extra chunk before the data.
    std::string bytes;
    auto put16 = [&] (int v) { bytes.push_back ((char) (v & 0xff)); bytes.push_back ((char) ((v >> 8) & 0xff)); };
    auto put32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back ((char) ((v >> (8 * i)) & 0xff)); };
    bytes += "RIFF";
    put32 (4 + 24 + 14 + 8 + 12);
    bytes += "WAVEfmt ";
    put32 (16);
    put16 (1); put16 (2); put32 (22050); put32 (22050 * 4); put16 (4); put16 (16);
    bytes += "LIST";
    put32 (5);
    bytes += "abcde";
    bytes.push_back (0); // pad byte of the odd-sized chunk
    bytes += "data";
    put32 (12);
    for (const int s : { 0, 16384, -32768, 32767, -16384, 1 })
        put16 (s);
    const TempFolder folder ("pcm16");
    folder.file ("take.wav").replaceWithData (bytes.data(), bytes.size());

    AudioFiles files;
    audiofiles::AudioFile take;
    juce::String error;
    ASSERT_TRUE (files.read (folder.file ("take.wav"), take, error)) << error;
    EXPECT_EQ (take.shape.sampleRate, 22050.0);
    EXPECT_EQ (take.shape.bitsPerSample, 16);
    const std::vector<std::vector<float>> expected { { 0.0f, -1.0f, -0.5f }, { 0.5f, 32767.0f / 32768.0f, 1.0f / 32768.0f } };
    EXPECT_EQ (tooltest::maxDifference (take.audio, AudioFiles::bufferOf (expected)), 0.0f);
}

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
    const auto target = folder.file ("take.aiff");
    target.replaceWithText ("an older take");
    AudioFiles files;
    const auto audio = AudioFiles::bufferOf ({ std::vector<float> (1000, 0.25f) });
    auto* aiff = files.formatForName (target);
    ASSERT_NE (aiff, nullptr);

    // AIFF has no 32-bit float writer: the write fails after the target was chosen.
    const auto failed = files.write (target, audio, { aiff, 44100.0, 1, 32, true });
    EXPECT_FALSE (failed.ok);
    EXPECT_EQ (target.loadFileAsString(), "an older take");
    EXPECT_EQ (folder.snapshot().size(), 1u);

    const auto replaced = files.write (target, audio, AudioFiles::shapeIn (*aiff, { aiff, 44100.0, 1, 32, true }));
    ASSERT_TRUE (replaced.ok) << replaced.error;
    EXPECT_EQ (replaced.written.bitsPerSample, 24);
    EXPECT_EQ (tooltest::readAudio (target).audio.getNumSamples(), 1000);
    EXPECT_EQ (folder.snapshot().size(), 1u);
}

TEST (MakeDemoTakes, WritesTheDemoTakesAsFloatWavsThatReadBackExactly)
{
    const TempFolder folder ("demo");
    const auto run = tooltest::runIn (folder.root(), TANDRIX_MAKE_DEMO_TAKES, { "takes" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto takes = demotakes::makeDemoTakes ({});
    for (const auto& [name, samples] : { std::pair { "takes/guide.wav", &takes.guide }, std::pair { "takes/double.wav", &takes.dub } })
    {
        const auto read = tooltest::readAudio (folder.file (name));
        ASSERT_TRUE (read.ok) << name;
        EXPECT_TRUE (read.floatingPoint);
        EXPECT_EQ (read.sampleRate, takes.sampleRate);
        EXPECT_EQ (tooltest::maxDifference (read.audio, AudioFiles::bufferOf ({ *samples })), 0.0f) << name;
    }
    EXPECT_TRUE (folder.file ("takes/truth.csv").existsAsFile());
}

} // namespace
