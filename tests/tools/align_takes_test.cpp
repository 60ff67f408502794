// The alignment job as a user runs it: a process given studio files, judged by the files it
// writes, its exit code and what it prints.
#include "RegionRendering.h"
#include "tool_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>

namespace
{
using tooltest::TempFolder;

// The tool's path, supplied by the build as a macro.
const std::string alignTakes = TANDRIX_ALIGN_TAKES;

tooltest::Run align (const TempFolder& folder, const std::vector<std::string>& args)
{
    // Runs the tool with the folder as its working directory, so relative names in args and the
    // default output resolve inside it.
    return tooltest::runIn (folder.root(), alignTakes, args);
}

// One sample step of an integer format of this depth, no finer than a float holds; nothing for float.
float quantumOf (int bits, bool floatingPoint)
{
    // One least-significant step on a ±1 scale: 16 bits gives 2^-15 and 24 bits gives 2^-23.
    // Depths above 25 are held at 2^-24.
    return floatingPoint ? 0.0f : std::ldexp (1.0f, 1 - std::min (bits, 25));
}

// The channel mean, summed in channel order as the request job mixes a guide region.
juce::AudioBuffer<float> monoMixOf (const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> mono (1, audio.getNumSamples());
    // Each sample is scaled before it is added rather than dividing the sum afterwards. The two
    // orders round differently in float, and this test needs the exact mix.
    const auto gain = 1.0f / (float) audio.getNumChannels();
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            sum += audio.getSample (c, i) * gain;
        // Adding to 0.0f turns a -0.0f sum into +0.0f.
        mono.setSample (0, i, 0.0f + sum);
    }
    return mono;
}

// The mono guide over the double's span: cut where it is longer, silent where it is shorter.
juce::AudioBuffer<float> overSpan (const juce::AudioBuffer<float>& mono, int length)
{
    juce::AudioBuffer<float> span (1, length);
    span.clear();
    // Copies at most `length` samples of the guide. Whatever the guide does not cover keeps the
    // silence written by clear().
    span.copyFrom (0, 0, mono, 0, 0, std::min (length, mono.getNumSamples()));
    return span;
}

// The plug-in's own region job on the same audio, in this process.
juce::AudioBuffer<float> alignedByTheRegionJob (const juce::AudioBuffer<float>& guide, const juce::AudioBuffer<float>& dub, double rate)
{
    corvane::RegionRequest request;
    // The job works on copies of the test's audio, so the caller's buffers stay unchanged.
    request.unaligned = std::make_shared<juce::AudioBuffer<float>> (dub);
    request.guideMix = std::make_shared<juce::AudioBuffer<float>> (overSpan (monoMixOf (guide), dub.getNumSamples()));
    request.sampleRate = rate;
    const auto result = corvane::alignRegion (request);
    // A job that renders nothing shows up as an empty buffer, which cannot match a real output.
    return result->renderedAudio != nullptr ? *result->renderedAudio : juce::AudioBuffer<float>();
}

//==============================================================================
// Studio files aligned as the float WAV of the same audio

struct FileCase
{
    const char* name;
    const char* extension;
    int bits;
    bool floatingPoint;
    int channels;
    double rate;
    const char* formatName; // JUCE's name of the format the output must be in
};

// Covers each container at 8 to 32 bits, integer and float, mono and stereo, at both rates.
// formatName is the name JUCE reports when reading the file back.
const FileCase fileCases[] = {
    { "Wav24StereoAt48k", ".wav", 24, false, 2, 48000.0, "WAV file" },
    { "Wav16MonoAt44k", ".wav", 16, false, 1, 44100.0, "WAV file" },
    { "WavFloatStereoAt44k", ".wav", 32, true, 2, 44100.0, "WAV file" },
    { "Wav8MonoAt48k", ".wav", 8, false, 1, 48000.0, "WAV file" },
    { "Aiff24MonoAt48k", ".aiff", 24, false, 1, 48000.0, "AIFF file" },
    { "Aif16StereoAt44k", ".aif", 16, false, 2, 44100.0, "AIFF file" },
    { "Aiff32MonoAt44k", ".aiff", 32, false, 1, 44100.0, "AIFF file" },
    { "AifcFloatStereoAt48k", ".aifc", 32, true, 2, 48000.0, "AIFF file" },
    { "Flac24StereoAt44k", ".flac", 24, false, 2, 44100.0, "FLAC file" },
    { "Flac16MonoAt48k", ".flac", 16, false, 1, 48000.0, "FLAC file" },
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo (const FileCase& c, std::ostream* os) { *os << c.name; }

class StudioFiles : public testing::TestWithParam<FileCase> {};

TEST_P (StudioFiles, AlignLikeTheFloatWavOfTheSameAudioAndKeepTheDoublesShape)
{
    const auto& c = GetParam();
    const TempFolder folder (c.name);
    const auto takes = tooltest::shortTakes (c.rate);
    const std::vector<float> guideGains { 1.0f, 0.7f }, dubGains { 0.9f, 0.6f };
    // Takes the first `channels` gains. Mono keeps only 1.0, and stereo gives the two channels
    // different levels of the same take.
    const auto guide = tooltest::channelsOf (takes.guide, { guideGains.begin(), guideGains.begin() + c.channels });
    const auto dub = tooltest::channelsOf (takes.dub, { dubGains.begin(), dubGains.begin() + c.channels });

    const auto guideName = std::string ("guide") + c.extension, dubName = std::string ("double") + c.extension;
    ASSERT_TRUE (tooltest::writeAudio (folder.file (guideName), guide, c.rate, c.bits));
    ASSERT_TRUE (tooltest::writeAudio (folder.file (dubName), dub, c.rate, c.bits));

    // The same audio as the case files hold, as float WAVs.
    const auto storedGuide = tooltest::readAudio (folder.file (guideName));
    // Read back, integer files already hold audio rounded to their depth. The float WAVs written
    // from them therefore carry exactly the samples the tool reads from the case files.
    const auto storedDub = tooltest::readAudio (folder.file (dubName));
    ASSERT_TRUE (storedGuide.ok && storedDub.ok);
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("reference-guide.wav"), storedGuide.audio, c.rate, 32));
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("reference-double.wav"), storedDub.audio, c.rate, 32));

    // With no --out, the output is named aligned with the double's extension, as read back below.
    const auto run = align (folder, { "--guide", guideName, "--double", dubName });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto reference = align (folder, { "--guide", "reference-guide.wav", "--double", "reference-double.wav",
                                            "--out", "reference-aligned.wav" });
    ASSERT_EQ (reference.exitCode, 0) << reference.output;

    const auto aligned = tooltest::readAudio (folder.file (std::string ("aligned") + c.extension));
    const auto expected = tooltest::readAudio (folder.file ("reference-aligned.wav"));
    ASSERT_TRUE (aligned.ok) << run.output;
    ASSERT_TRUE (expected.ok);

    const bool floatCase = c.floatingPoint;
    EXPECT_EQ (aligned.formatName, juce::String (c.formatName));
    EXPECT_EQ (aligned.bits, c.bits);
    EXPECT_EQ (aligned.floatingPoint, floatCase);
    EXPECT_EQ (aligned.sampleRate, c.rate);
    EXPECT_EQ (aligned.audio.getNumChannels(), c.channels);
    EXPECT_EQ (aligned.audio.getNumSamples(), dub.getNumSamples());
    // The two runs may differ only by the output's rounding: at most one quantum of the case's
    // depth, with 1% slack, and not at all for float.
    EXPECT_LE (tooltest::maxDifference (aligned.audio, expected.audio), 1.01f * quantumOf (c.bits, floatCase));

    // The float WAV gives what the plug-in's region job gives for this audio, and the job did
    // align: its output is not the double it was given.
    EXPECT_EQ (tooltest::maxDifference (expected.audio, alignedByTheRegionJob (storedGuide.audio, storedDub.audio, c.rate)), 0.0f);
    // 0.01 is far above any rounding, so this fails only when the job left the double as it was.
    EXPECT_GT (tooltest::maxDifference (expected.audio, storedDub.audio), 0.01f);
}

// Names each instance after its case.
INSTANTIATE_TEST_SUITE_P (AlignTakes, StudioFiles, testing::ValuesIn (fileCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The output's format: the extension of --out, else the double's; bit depth nearest the double's

struct OutputCase
{
    const char* name;
    const char* dubExtension;
    int dubBits;
    const char* out;        // empty: the default
    const char* written;    // the file that must appear
    const char* formatName;
    int bits;               // 0: not checked (Ogg Vorbis)
    bool floatingPoint;
};

// Covers an explicit --out in each format plus two defaults. A float double written as FLAC comes
// out at 24 bits, while AIFF and AIFC stay float.
const OutputCase outputCases[] = {
    { "Wav24ToFlac", ".wav", 24, "take.flac", "take.flac", "FLAC file", 24, false },
    { "FloatWavToFlacAt24Bit", ".wav", 32, "take.flac", "take.flac", "FLAC file", 24, false },
    { "FloatWavToAiffStaysFloat", ".wav", 32, "take.aiff", "take.aiff", "AIFF file", 32, true },
    { "FloatWavToAifcStaysFloat", ".wav", 32, "take.aifc", "take.aifc", "AIFF file", 32, true },
    { "Wav24ToAifc", ".wav", 24, "take.aifc", "take.aifc", "AIFF file", 24, false },
    { "Flac16ToWav", ".flac", 16, "take.wav", "take.wav", "WAV file", 16, false },
    { "Aiff24ToFloatlessWav", ".aif", 24, "take.wav", "take.wav", "WAV file", 24, false },
    { "Wav16ToOgg", ".wav", 16, "take.ogg", "take.ogg", "Ogg-Vorbis file", 0, false },
    { "OggStaysOgg", ".ogg", 32, "", "aligned.ogg", "Ogg-Vorbis file", 0, false },
    { "FloatWavStaysFloatWav", ".wav", 32, "", "aligned.wav", "WAV file", 32, true },
};

void PrintTo (const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputFormat : public testing::TestWithParam<OutputCase> {};

TEST_P (OutputFormat, FollowsTheExtensionThenTheDouble)
{
    const auto& c = GetParam();
    const TempFolder folder (c.name);
    const auto takes = tooltest::shortTakes (44100.0);
    const auto dubName = std::string ("double") + c.dubExtension;
    // The guide is mono and the double stereo, so the output's two channels must follow the
    // double.
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("guide.wav"), tooltest::channelsOf (takes.guide, { 1.0f }), 44100.0, 32));
    ASSERT_TRUE (tooltest::writeAudio (folder.file (dubName), tooltest::channelsOf (takes.dub, { 1.0f, 0.8f }), 44100.0, c.dubBits));

    std::vector<std::string> args { "--guide", "guide.wav", "--double", dubName };
    // An empty out passes no --out, and the default name in `written` is checked instead.
    if (*c.out != '\0')
        args.insert (args.end(), { "--out", c.out });
    const auto run = align (folder, args);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto written = tooltest::readAudio (folder.file (c.written));
    ASSERT_TRUE (written.ok) << run.output;
    EXPECT_EQ (written.formatName, juce::String (c.formatName));
    // Ogg Vorbis cases have bits 0 and skip the depth checks.
    if (c.bits > 0)
    {
        EXPECT_EQ (written.bits, c.bits);
        EXPECT_EQ (written.floatingPoint, c.floatingPoint);
    }
    EXPECT_EQ (written.audio.getNumChannels(), 2);
    EXPECT_EQ (written.sampleRate, 44100.0);
    // The output is as long as the double.
    EXPECT_EQ (written.audio.getNumSamples(), (int) takes.dub.size());
}

INSTANTIATE_TEST_SUITE_P (AlignTakes, OutputFormat, testing::ValuesIn (outputCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (AlignTakesOutput, IntegerFormatsClipBeyondFullScaleAndSaySoWhileFloatKeepsIt)
{
    const TempFolder folder ("clipping");
    const auto takes = tooltest::shortTakes (44100.0);
    // The gain 3.0f / peak makes the double's loudest sample 3.0, three times full scale.
    float peak = 0.0f;
    for (const auto s : takes.dub)
        peak = std::max (peak, std::abs (s));
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("guide.wav"), tooltest::channelsOf (takes.guide, { 1.0f }), 44100.0, 32));
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("double.wav"), tooltest::channelsOf (takes.dub, { 3.0f / peak }), 44100.0, 32));

    // The default output follows the double, a float WAV here. It keeps samples above 1 and
    // reports no clipping.
    const auto kept = align (folder, { "--guide", "guide.wav", "--double", "double.wav" });
    ASSERT_EQ (kept.exitCode, 0) << kept.output;
    EXPECT_EQ (kept.output.find ("clipped"), std::string::npos) << kept.output;
    EXPECT_GT (tooltest::readAudio (folder.file ("aligned.wav")).audio.getMagnitude (0, (int) takes.dub.size()), 2.0f);

    // FLAC is an integer format: samples are held to full scale and the tool's output must mention
    // the clipping.
    const auto clipped = align (folder, { "--guide", "guide.wav", "--double", "double.wav", "--out", "aligned.flac" });
    ASSERT_EQ (clipped.exitCode, 0) << clipped.output;
    EXPECT_NE (clipped.output.find ("clipped"), std::string::npos) << clipped.output;
    EXPECT_LE (tooltest::readAudio (folder.file ("aligned.flac")).audio.getMagnitude (0, (int) takes.dub.size()), 1.0f);
}

//==============================================================================
// The guide as the plug-in hears it: mixed to mono, over the double's span

struct GuideCase
{
    const char* name;
    // Builds the guide file's channels from the mono guide take.
    std::function<juce::AudioBuffer<float> (const std::vector<float>&)> guideFile;
};

// A copy of the take 0.15 s later: a second channel that differs from the first.
std::vector<float> later (const std::vector<float>& take)
{
    std::vector<float> shifted (take.size(), 0.0f);
    // 6615 samples is 0.15 s at 44100 Hz. The copy drops the take's last 6615 samples, so the
    // shifted take keeps its length.
    const size_t delay = 6615;
    std::copy (take.begin(), take.end() - (long) delay, shifted.begin() + (long) delay);
    return shifted;
}

juce::AudioBuffer<float> channels (const std::vector<std::vector<float>>& list)
{
    // Every channel is given the first one's length.
    juce::AudioBuffer<float> audio ((int) list.size(), (int) list[0].size());
    for (size_t c = 0; c < list.size(); ++c)
        audio.copyFrom ((int) c, 0, list[c].data(), (int) list[c].size());
    return audio;
}

// Each case changes what the mono mix over the double's span has to undo: delayed and constant
// extra channels, or one second (44100 samples) added to or cut from the guide's end.
const GuideCase guideCases[] = {
    { "Stereo", [] (const auto& g) { return channels ({ g, later (g) }); } },
    { "ThreeChannels", [] (const auto& g) { return channels ({ later (g), g, std::vector<float> (g.size(), 0.01f) }); } },
    { "LongerThanTheDouble", [] (const auto& g) {
          auto longer = g;
          longer.insert (longer.end(), g.begin(), g.begin() + 44100);
          return channels ({ longer }); } },
    { "ShorterThanTheDouble", [] (const auto& g) { return channels ({ std::vector<float> (g.begin(), g.end() - 44100) }); } },
};

void PrintTo (const GuideCase& c, std::ostream* os) { *os << c.name; }

class GuideMix : public testing::TestWithParam<GuideCase> {};

TEST_P (GuideMix, AlignsExactlyAsItsMonoMixOverTheDoublesSpan)
{
    const auto& c = GetParam();
    const TempFolder folder (c.name);
    const auto takes = tooltest::shortTakes (44100.0);
    const auto guide = c.guideFile (takes.guide);
    const auto length = (int) takes.dub.size();
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("guide.wav"), guide, 44100.0, 32));
    // The reference guide is this test's own mix over the span. The tool must get the same guide
    // from the file's channels.
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("mono-guide.wav"), overSpan (monoMixOf (guide), length), 44100.0, 32));
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("double.wav"), tooltest::channelsOf (takes.dub, { 1.0f }), 44100.0, 32));

    const auto run = align (folder, { "--guide", "guide.wav", "--double", "double.wav", "--out", "aligned.wav" });
    const auto mono = align (folder, { "--guide", "mono-guide.wav", "--double", "double.wav", "--out", "mono-aligned.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (mono.exitCode, 0) << mono.output;
    // Exact equality: any difference in how the tool mixes or pads the guide would change the
    // aligned output.
    EXPECT_EQ (tooltest::maxDifference (tooltest::readAudio (folder.file ("aligned.wav")).audio,
                                        tooltest::readAudio (folder.file ("mono-aligned.wav")).audio), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (AlignTakes, GuideMix, testing::ValuesIn (guideCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Bad input: one line that says what is wrong, a non-zero exit, and the folder as it was

struct BadCase
{
    const char* name;
    std::function<void (const TempFolder&)> prepare; // beyond guide.wav and double.wav
    std::vector<std::string> args;
    const char* message;
};

void writeTake (const TempFolder& folder, const std::string& name, const std::vector<float>& take, double rate, int bits)
{
    // An ASSERT in a void helper returns only from the helper, and the calling test goes on.
    ASSERT_TRUE (tooltest::writeAudio (folder.file (name), tooltest::channelsOf (take, { 1.0f }), rate, bits));
}

// A take whose last bytes are missing, as from an interrupted copy: a third of the file, or only
// the last few samples. 24-bit where the format has depths, else as the format writes it.
void writeCutShort (const TempFolder& folder, const std::string& name, bool onlyAFewBytes = false)
{
    const bool ogg = folder.file (name).hasFileExtension ("ogg");
    writeTake (folder, name, tooltest::shortTakes (44100.0, 3.0).dub, 44100.0, ogg ? 32 : 24);
    juce::MemoryBlock bytes;
    folder.file (name).loadFileAsData (bytes);
    // Keeps two thirds of the bytes, or all but the last 12. For the 24-bit mono WAV those 12
    // bytes are the last four samples.
    folder.file (name).replaceWithData (bytes.getData(), onlyAFewBytes ? bytes.getSize() - 12 : bytes.getSize() * 2 / 3);
}

void putLittle (std::string& bytes, uint32_t value, int size)
{
    // Little-endian, lowest byte first: a value of 0x1234 in 2 bytes appends 0x34, then 0x12.
    for (int i = 0; i < size; ++i)
        bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
}

// A WAV header of a kind the tool does not read, or damaged, over a second of quiet noise.
std::string wavWith (int formatCode, int channels, int rate, int bits, bool dataFirst = false)
{
    std::string fmt, data;
    putLittle (fmt, (uint32_t) formatCode, 2);
    putLittle (fmt, (uint32_t) channels, 2);
    putLittle (fmt, (uint32_t) rate, 4);
    // Byte rate and block align follow from the other fields, so only the field under test is
    // unusual. With 0 channels or a rate of 0 they also come out as 0.
    putLittle (fmt, (uint32_t) (rate * channels * bits / 8), 4);
    putLittle (fmt, (uint32_t) (channels * bits / 8), 2);
    putLittle (fmt, (uint32_t) bits, 2);
    // The same 44100 data bytes whatever the header claims, so each case differs only in its
    // header.
    for (int i = 0; i < 44100; ++i)
        data.push_back ((char) (0x40 + (i * 7919) % 17));

    std::string chunks;
    const auto chunk = [&chunks] (const char* id, const std::string& body)
    {
        chunks += id;
        putLittle (chunks, (uint32_t) body.size(), 4);
        chunks += body;
    };
    // dataFirst swaps the chunk order, putting the audio before the format chunk.
    chunk (dataFirst ? "data" : "fmt ", dataFirst ? data : fmt);
    chunk (dataFirst ? "fmt " : "data", dataFirst ? fmt : data);
    std::string bytes = "RIFF";
    // The RIFF size counts the WAVE tag and every chunk, but not the first 8 bytes.
    putLittle (bytes, (uint32_t) (4 + chunks.size()), 4);
    return bytes + "WAVE" + chunks;
}

// An AIFF-C header with the given compression type over some bytes of audio.
std::string aifcWith (const char* compression)
{
    std::string bytes = "FORM";
    // AIFF is big-endian, highest byte first, unlike WAV.
    auto put = [&bytes] (uint64_t v, int size) { for (int i = size - 1; i >= 0; --i) bytes.push_back ((char) ((v >> (8 * i)) & 0xff)); };
    // The FORM size is the AIFC tag (4), the COMM header (8) and body (24), the SSND header (8),
    // its offset and block size (8), and 4000 bytes of audio.
    put (4 + 8 + 24 + 8 + 8 + 4000, 4);
    bytes += "AIFCCOMM";
    put (24, 4);
    // One channel, 4000 frames of 8 bits, matching the 4000 audio bytes written below.
    put (1, 2); put (4000, 4); put (8, 2);
    put (0x400E, 2); put (0xAC44000000000000ull, 8); // 44100 Hz
    bytes += compression;
    put (0, 2); // an empty name, padded
    bytes += "SSND";
    put (8 + 4000, 4);
    // SSND offset and block size, both zero.
    put (0, 8);
    bytes += std::string (4000, '\x11');
    return bytes;
}

void writeBytes (const TempFolder& folder, const std::string& name, const std::string& bytes)
{
    folder.file (name).replaceWithData (bytes.data(), bytes.size());
}

// Each case gives what it breaks, the arguments, and the text expected after the tool's prefix. A
// good guide.wav and double.wav exist first, so each case fails on one thing only.
const BadCase badCases[] = {
    { "MissingFile", nullptr, { "--guide", "missing.wav", "--double", "double.wav" },
      "cannot read the guide missing.wav: no such file" },
    { "FolderAsTake", [] (const auto& f) { f.file ("takes").createDirectory(); }, { "--guide", "takes", "--double", "double.wav" },
      "cannot read the guide takes: it is a folder, not an audio file" },
    { "UnknownFormat", [] (const auto& f) { f.file ("notes.wav").replaceWithText ("not audio at all, just some notes"); },
      { "--guide", "guide.wav", "--double", "notes.wav" }, "cannot read the double notes.wav: not a WAV, AIFF, FLAC or Ogg Vorbis file" },
    { "TruncatedWav", [] (const auto& f) { writeCutShort (f, "cut.wav"); },
      { "--guide", "guide.wav", "--double", "cut.wav" }, "cannot read the double cut.wav: the file is cut short" },
    { "TruncatedWavByAFewSamples", [] (const auto& f) { writeCutShort (f, "cut.wav", true); },
      { "--guide", "guide.wav", "--double", "cut.wav" }, "cannot read the double cut.wav: the file is cut short" },
    { "TruncatedFlac", [] (const auto& f) { writeCutShort (f, "cut.flac"); },
      { "--guide", "cut.flac", "--double", "double.wav" }, "cannot read the guide cut.flac: the file is cut short" },
    { "TruncatedOggAsGuide", [] (const auto& f) { writeCutShort (f, "cut.ogg"); },
      { "--guide", "cut.ogg", "--double", "double.wav" }, "cannot read the guide cut.ogg: the file is cut short" },
    { "TruncatedOggAsDouble", [] (const auto& f) { writeCutShort (f, "cut.ogg"); },
      { "--guide", "guide.wav", "--double", "cut.ogg" }, "cannot read the double cut.ogg: the file is cut short" },
    { "Wav64BitFloat", [] (const auto& f) { writeBytes (f, "take.wav", wavWith (3, 1, 44100, 64)); },
      { "--guide", "guide.wav", "--double", "take.wav" },
      "cannot read the double take.wav: it holds 64-bit float samples, an encoding this tool does not read" },
    { "WavALaw", [] (const auto& f) { writeBytes (f, "take.wav", wavWith (6, 1, 44100, 8)); },
      { "--guide", "guide.wav", "--double", "take.wav" },
      "cannot read the double take.wav: it holds A-law audio, an encoding this tool does not read" },
    { "WavNoChannels", [] (const auto& f) { writeBytes (f, "take.wav", wavWith (1, 0, 44100, 16)); },
      { "--guide", "take.wav", "--double", "double.wav" }, "cannot read the guide take.wav: its header gives no channels" },
    { "WavNoSampleRate", [] (const auto& f) { writeBytes (f, "take.wav", wavWith (1, 1, 0, 16)); },
      { "--guide", "guide.wav", "--double", "take.wav" }, "cannot read the double take.wav: its header gives no sample rate" },
    { "WavAudioBeforeFormat", [] (const auto& f) { writeBytes (f, "take.wav", wavWith (1, 1, 44100, 16, true)); },
      { "--guide", "guide.wav", "--double", "take.wav" },
      "cannot read the double take.wav: its audio comes before its format chunk (\"fmt \"), an order this tool does not read" },
    { "AifcMuLaw", [] (const auto& f) { writeBytes (f, "take.aifc", aifcWith ("ulaw")); },
      { "--guide", "guide.wav", "--double", "take.aifc" },
      "cannot read the double take.aifc: it holds mu-law audio, an encoding this tool does not read" },
    { "NoAudio", [] (const auto& f) { writeTake (f, "empty.flac", {}, 44100.0, 16); },
      { "--guide", "empty.flac", "--double", "double.wav" }, "cannot read the guide empty.flac: it holds no audio" },
    { "SampleRatesDiffer", [] (const auto& f) { writeTake (f, "guide48.wav", tooltest::shortTakes (48000.0).guide, 48000.0, 24); },
      { "--guide", "guide48.wav", "--double", "double.wav" },
      "the guide (48000 Hz) and the double (44100 Hz) have different sample rates" },
    { "OutputFolderMissing", nullptr, { "--guide", "guide.wav", "--double", "double.wav", "--out", "nowhere/aligned.wav" },
      "cannot write nowhere/aligned.wav: the folder " },
    { "OutputIsAFolder", [] (const auto& f) { f.file ("out").createDirectory(); },
      { "--guide", "guide.wav", "--double", "double.wav", "--out", "out" }, "cannot write out: it is a folder" },
    { "OutputIsTheDouble", nullptr, { "--guide", "guide.wav", "--double", "double.wav", "--out", "double.wav" },
      "cannot write double.wav: it would overwrite the double" },
    { "OutputIsTheGuideByAnotherPath", [] (const auto& f) { f.file ("sub").createDirectory(); },
      { "--guide", "guide.wav", "--double", "double.wav", "--out", "sub/../guide.wav" },
      "cannot write sub/../guide.wav: it would overwrite the guide" },
    { "OutputFormatUnknown", nullptr, { "--guide", "guide.wav", "--double", "double.wav", "--out", "aligned.mp3" },
      "cannot write aligned.mp3: give it the extension of a format it writes" },
    { "AmountOutOfRange", nullptr, { "--guide", "guide.wav", "--double", "double.wav", "--tightness", "1.5" },
      "--tightness takes a number from 0 to 1" },
    { "TooShortToAlignKeepsAnOlderOutput", [] (const auto& f) {
          // Ten samples are far too little sound to align. An aligned.wav from an earlier run must
          // survive the failure.
          writeTake (f, "blip.wav", std::vector<float> (10, 0.1f), 44100.0, 16);
          f.file ("aligned.wav").replaceWithText ("an aligned double from an earlier run"); },
      { "--guide", "guide.wav", "--double", "blip.wav" }, "could not align: the guide or the double has almost no sound" },
};

void PrintTo (const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public testing::TestWithParam<BadCase> {};

TEST_P (BadInput, GivesItsMessageAndNonZeroExitAndWritesNothing)
{
    const auto& c = GetParam();
    const TempFolder folder (c.name);
    const auto takes = tooltest::shortTakes (44100.0, 3.0);
    writeTake (folder, "guide.wav", takes.guide, 44100.0, 16);
    writeTake (folder, "double.wav", takes.dub, 44100.0, 16);
    if (c.prepare)
        c.prepare (folder);
    // Taken after preparing, so only the tool can change the folder from here on.
    const auto before = folder.snapshot();

    const auto run = align (folder, c.args);
    EXPECT_NE (run.exitCode, 0) << run.output;
    // Codes of 128 and above are read as the process having been ended by a signal.
    EXPECT_LT (run.exitCode, 128) << run.output; // an exit, not a signal
    EXPECT_NE (run.output.find (std::string ("align_takes: ") + c.message), std::string::npos) << run.output;
    // Exactly one line carries the tool's prefix, so the message is neither repeated nor joined by
    // another.
    EXPECT_EQ (tooltest::countLinesStartingWith (run.output, "align_takes: "), 1) << run.output;
    EXPECT_TRUE (folder.snapshot() == before) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P (AlignTakes, BadInput, testing::ValuesIn (badCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A written file is whole, or nothing is replaced

// A guide and a double of the given length and depth as WAVs, and a good earlier output at the
// target that a failed run must leave as it was.
void prepareRun (const TempFolder& folder, double seconds, const std::string& target, const std::vector<float>& dubGains, int dubBits)
{
    const auto takes = tooltest::shortTakes (44100.0, seconds);
    writeTake (folder, "guide.wav", takes.guide, 44100.0, 32);
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("double.wav"), tooltest::channelsOf (takes.dub, dubGains), 44100.0, dubBits));
    // The earlier output is a 16-bit stereo copy of the guide at half gain, unlike anything the
    // run writes.
    ASSERT_TRUE (tooltest::writeAudio (folder.file (target), tooltest::channelsOf (takes.guide, { 0.5f, 0.5f }), 44100.0, 16));
}

class LateWriteFailure : public testing::TestWithParam<const char*> {};

TEST_P (LateWriteFailure, LeavesTheTargetByteForByteAndNoOtherFile)
{
    const std::string target = std::string ("aligned") + GetParam();
    // GetParam() + 1 skips the dot, so ".wav" gives the folder name "latewav".
    const TempFolder folder (std::string ("late") + (GetParam() + 1));
    // Mono 24-bit: the writer's last block is small enough to wait in a buffer until the end.
    prepareRun (folder, 3.0, target, { 1.0f }, 24);

    // The size the whole output has, from a run that may write it in full.
    const auto full = align (folder, { "--guide", "guide.wav", "--double", "double.wav", "--out", std::string ("full") + GetParam() });
    ASSERT_EQ (full.exitCode, 0) << full.output;
    // The full output's size is read, then the file is removed so the snapshot holds only the
    // inputs and the earlier target.
    const auto fullBytes = folder.file (std::string ("full") + GetParam()).getSize();
    folder.file (std::string ("full") + GetParam()).deleteFile();
    const auto before = folder.snapshot();

    // Room for all but the last kilobytes: only the last flush and the header's rewrite fail.
    for (const int64_t missingBytes : { 2000, 1 })
    {
        // Labels any failure in this pass with how many bytes were missing.
        SCOPED_TRACE (missingBytes);
        // The last argument is the full size less the missing bytes, so writing must fail near the
        // end with "File too large".
        const auto run = tooltest::runIn (folder.root(), alignTakes, { "--guide", "guide.wav", "--double", "double.wav", "--out", target },
                                          fullBytes - missingBytes);
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_NE (run.output.find ("align_takes: cannot write " + target + ": writing it failed (File too large)"), std::string::npos) << run.output;
        // No "Wrote" line: a run whose write failed reports no success.
        EXPECT_EQ (run.output.find ("Wrote"), std::string::npos) << run.output;
        EXPECT_EQ (tooltest::countLinesStartingWith (run.output, "align_takes: "), 1) << run.output;
        // The earlier target must be unchanged byte for byte, and no partial or extra file may
        // remain.
        EXPECT_TRUE (folder.snapshot() == before) << "the folder changed";
    }
}

INSTANTIATE_TEST_SUITE_P (AlignTakes, LateWriteFailure, testing::Values (".wav", ".flac"),
                          [] (const auto& info) { return std::string (info.param + 1); });

//==============================================================================
// The report

double numberAfter (const std::string& text, const std::string& label)
{
    const auto at = text.find (label);
    // NaN when the label is missing, which makes any EXPECT comparison against it fail. atof reads
    // the number that follows the label.
    return at == std::string::npos ? std::nan ("") : std::atof (text.c_str() + at + label.size());
}

TEST (AlignTakesReport, WarnsWhenTheTakesAreFartherApartThanItFollowsAndStillWrites)
{
    const TempFolder folder ("distance");
    // With no arguments the tool runs on its demo takes, which must align without a warning.
    const auto demo = align (folder, {});
    ASSERT_EQ (demo.exitCode, 0) << demo.output;
    EXPECT_EQ (demo.output.find ("warning"), std::string::npos) << demo.output;
    EXPECT_GT (numberAfter (demo.output, "agreement with the guide "), 0.85) << demo.output;

    // A double two seconds late: beyond the 1.5 s the analysis searches.
    const auto takes = tooltest::shortTakes (44100.0, 12.0);
    std::vector<float> late (takes.dub.size(), 0.0f);
    // Two seconds at the takes' rate. The tail is dropped, so late.wav keeps the double's length.
    const auto delay = (size_t) (2.0 * takes.sampleRate);
    std::copy (takes.dub.begin(), takes.dub.end() - (long) delay, late.begin() + (long) delay);
    writeTake (folder, "guide.wav", takes.guide, takes.sampleRate, 32);
    writeTake (folder, "late.wav", late, takes.sampleRate, 32);

    const auto far = align (folder, { "--guide", "guide.wav", "--double", "late.wav", "--out", "far.wav" });
    ASSERT_EQ (far.exitCode, 0) << far.output;
    // Exactly one warning, giving the distance as the report prints it.
    EXPECT_EQ (tooltest::countLinesStartingWith (far.output, "warning: the double lies 2.01 s after the guide"), 1) << far.output;
    EXPECT_LT (numberAfter (far.output, "agreement with the guide "), 0.7) << far.output;
    // The output is still written despite the warning.
    EXPECT_TRUE (tooltest::readAudio (folder.file ("far.wav")).ok);
}

TEST (AlignTakesReport, GivesThePitchDeviationBeforeAndAfterCorrection)
{
    const TempFolder folder ("pitch");
    const auto takes = tooltest::shortTakes (44100.0, 12.0);
    writeTake (folder, "guide.wav", takes.guide, 44100.0, 32);
    writeTake (folder, "double.wav", takes.dub, 44100.0, 32);

    std::vector<double> before, after;
    // The same takes aligned at --pitch 0 and at 1. Each report gives the deviation before and
    // after correction.
    for (const char* amount : { "0", "1" })
    {
        const auto run = align (folder, { "--guide", "guide.wav", "--double", "double.wav", "--pitch", amount });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        before.push_back (numberAfter (run.output, "median note deviation "));
        after.push_back (numberAfter (run.output, "cents before correction, "));
    }
    // The double's notes lie up to 12 cents off; the deviation before is the same at both amounts,
    // PITCH 0 leaves it, PITCH 1 pulls the notes beyond the plan's threshold onto the guide.
    EXPECT_EQ (before[0], before[1]);
    // More than 3 cents, so there is something to correct.
    EXPECT_GT (before[0], 3.0);
    EXPECT_NEAR (after[0], before[0], 1.0);
    // Full correction must lower the deviation by more than 1.5 cents.
    EXPECT_LT (after[1], before[1] - 1.5);
}

TEST (AlignTakesHelp, SaysWhatItDoesItsOptionsWithRangesAndTheFormats)
{
    const TempFolder folder ("help");
    const auto run = align (folder, { "--help" });
    EXPECT_EQ (run.exitCode, 0);
    for (const char* part : { "--guide", "--double", "--out", "--tightness 0..1", "--pitch 0..1", "WAV", "24", "32-bit float",
                              "AIFF", "FLAC", "Ogg Vorbis" })
        EXPECT_NE (run.output.find (part), std::string::npos) << part;
    // An empty prefix matches every line, so the whole help must fit in 12 lines.
    EXPECT_LE (tooltest::countLinesStartingWith (run.output, ""), 12);
    // --help writes nothing into the folder.
    EXPECT_TRUE (folder.snapshot().empty());
}

TEST (DemoScriptHelp, PrintsAtOnceWithoutInstallingOrBuilding)
{
    // A copy of the script in a folder with nothing else: it may not reach for setup or build.
    const TempFolder folder ("demohelp");
    ASSERT_TRUE (folder.file ("tools").createDirectory());
    // The script is copied alone into an empty tree. Anything it set up or built there would show
    // in the snapshot comparison below.
    ASSERT_TRUE (juce::File (TANDRIX_DEMO_SCRIPT).copyFileTo (folder.file ("tools/demo.sh")));
    const auto before = folder.snapshot();
    for (const char* flag : { "--help", "-h" })
    {
        const auto run = tooltest::runIn (folder.root(), "/bin/bash", { "tools/demo.sh", flag });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        for (const char* part : { "usage", "GUIDE DOUBLE", "--tightness", "--pitch", "--out" })
            EXPECT_NE (run.output.find (part), std::string::npos) << part << "\n" << run.output;
    }
    // Both flags left the folder exactly as the copy made it.
    EXPECT_TRUE (folder.snapshot() == before);
}

} // namespace
