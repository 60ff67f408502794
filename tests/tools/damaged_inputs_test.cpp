// Damaged takes, made here from good files as a disk, a cut copy or a careless editor damages
// them: the alignment job refuses each at once with one line that names what is wrong, within a
// bounded CPU time and memory, as the guide and as the double.
#include "tool_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace
{
using tooltest::TempFolder;
using tooltest::Bytes;
using tooltest::bytesOf;
using tooltest::oggPages;
using tooltest::putLittle;
using tooltest::resealOggPage;

const std::string alignTakes = TANDRIX_ALIGN_TAKES;

// A reader that spins is stopped after 30 CPU seconds; memory is held to 1 GB.
const tooltest::Limits limits { -1, 30, int64_t { 1 } << 30 };

//==============================================================================
// Bytes of files

void writeBytes (const juce::File& file, const Bytes& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

size_t offsetOf (const Bytes& bytes, const char* text, size_t from = 0)
{
    const auto length = std::strlen (text);
    for (size_t at = from; at + length <= bytes.size(); ++at)
        if (std::memcmp (bytes.data() + at, text, length) == 0)
            return at;
    ADD_FAILURE() << "no " << text << " in the file";
    return 0;
}

void putBig (Bytes& bytes, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + (size_t) i] = (uint8_t) (value >> (8 * (size - 1 - i)));
}

// A good take of 3 s at 44.1 kHz, as JUCE's writer for the extension writes it.
Bytes goodTake (const TempFolder& folder, const std::string& name, int channels, int bits)
{
    const auto takes = tooltest::shortTakes (44100.0, 3.0);
    const std::vector<float> gains (channels, 0.8f);
    EXPECT_TRUE (tooltest::writeAudio (folder.file (name), tooltest::channelsOf (takes.dub, gains), 44100.0, bits));
    return bytesOf (folder.file (name));
}

//==============================================================================
// Ogg pages

int64_t granuleAt (const Bytes& bytes, size_t page)
{
    int64_t granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = (granule << 8) | bytes[page + 6 + (size_t) i];
    return granule;
}

// A page's granule position (the samples decoded by its end) set to claim, its checksum made
// good; by default the last page's, which gives the stream's length.
Bytes oggClaiming (Bytes bytes, const std::function<int64_t (int64_t)>& claim, bool middlePage = false)
{
    const auto pages = oggPages (bytes);
    const auto page = middlePage ? pages[pages.size() / 2] : pages.back();
    putLittle (bytes, page + 6, (uint64_t) claim (granuleAt (bytes, page)), 8);
    resealOggPage (bytes, page);
    return bytes;
}

// The last page's 32-bit field at byte offset field (14: the stream's serial number, 18: the
// page's sequence number) one more, its checksum made good.
Bytes oggWithItsLastPageRenumbered (Bytes bytes, size_t field)
{
    const auto last = oggPages (bytes).back();
    putLittle (bytes, last + field, bytes[last + field] + 1u, 1);
    resealOggPage (bytes, last);
    return bytes;
}

// A stereo take's setup header begins its first codebook on a byte boundary: after the packet's
// type and "vorbis", the count of codebooks, the sync pattern, the dimensions and the entries
// comes a byte whose bits 2 to 6 hold the first codeword's length less one. Changed, the lengths
// no longer make a code: libvorbis takes them and divides by zero while it decodes.
Bytes oggWithItsFirstCodewordLengthFlipped (Bytes bytes, int bit)
{
    const auto at = offsetOf (bytes, "\x05vorbis") + 16;
    bytes[at] ^= (uint8_t) (1 << bit);
    const auto pages = oggPages (bytes);
    resealOggPage (bytes, *std::prev (std::upper_bound (pages.begin(), pages.end(), at)));
    return bytes;
}

//==============================================================================
// The damaged takes

// The sample size in the AIFF's format chunk ("COMM") set to bits.
Bytes aiffOfSampleSize (Bytes bytes, int bits)
{
    putBig (bytes, offsetOf (bytes, "COMM") + 14, (uint64_t) bits, 2);
    return bytes;
}

// STREAMINFO is the first block, right after "fLaC" and its 4-byte header; its total sample
// count is the low 36 bits of its bytes 13 to 17.
constexpr size_t flacStreamInfo = 8;

Bytes flacClaiming (Bytes bytes, uint64_t samples)
{
    bytes[flacStreamInfo + 13] = (uint8_t) ((bytes[flacStreamInfo + 13] & 0xf0) | ((samples >> 32) & 0x0f));
    putBig (bytes, flacStreamInfo + 14, samples & 0xffffffffu, 4);
    return bytes;
}

// 256 KB of padding put after STREAMINFO, the copy cut at 100 KB: inside the padding.
Bytes flacCutInItsPadding (Bytes bytes)
{
    const bool streamInfoWasLast = (bytes[4] & 0x80) != 0;
    bytes[4] &= 0x7f;
    Bytes padding (4 + 256 * 1024, 0);
    padding[0] = (uint8_t) (1 | (streamInfoWasLast ? 0x80 : 0));
    putBig (padding, 1, 256 * 1024, 3);
    bytes.insert (bytes.begin() + (long) (flacStreamInfo + 34), padding.begin(), padding.end());
    bytes.resize (100 * 1024);
    return bytes;
}

// A comment chunk ("COMT") of one comment put before the sound chunk, its count set to count.
Bytes aiffWithComments (Bytes bytes, int count)
{
    Bytes chunk { 'C', 'O', 'M', 'T', 0, 0, 0, 16 };
    const Bytes body { 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0 };
    chunk.insert (chunk.end(), body.begin(), body.end());
    putBig (chunk, 8, (uint64_t) count, 2);
    bytes.insert (bytes.begin() + (long) offsetOf (bytes, "SSND"), chunk.begin(), chunk.end());
    putBig (bytes, 4, bytes.size() - 8, 4);
    return bytes;
}

struct DamageCase
{
    const char* name;
    const char* extension;
    std::function<Bytes (const TempFolder&, const std::string& name)> damaged;
    const char* message; // after "cannot read the guide NAME: "
};

const DamageCase damageCases[] = {
    { "AiffSampleSizeBeyondAnyFrame", ".aiff", [] (const auto& f, const auto& n) {
          return aiffOfSampleSize (goodTake (f, n, 2, 16), 0x5A10); },
      "it holds 23056-bit integer samples, an encoding this tool does not read" },
    { "AiffFourBitWithADamagedSoundId", ".aiff", [] (const auto& f, const auto& n) {
          auto bytes = aiffOfSampleSize (goodTake (f, n, 1, 16), 4);
          bytes[offsetOf (bytes, "SSND") + 1] = 0;
          return bytes; },
      "its chunk id at byte " },
    { "AiffWithADamagedSoundId", ".aiff", [] (const auto& f, const auto& n) {
          auto bytes = goodTake (f, n, 1, 16);
          bytes[offsetOf (bytes, "SSND") + 2] = 'X';
          return bytes; },
      "it has no sound chunk (\"SSND\"); its chunks are \"COMM\", \"SSXD\"" },
    { "Aiff12Bit", ".aiff", [] (const auto& f, const auto& n) {
          return aiffOfSampleSize (goodTake (f, n, 1, 16), 12); },
      "it holds 12-bit integer samples, an encoding this tool does not read" },
    { "AiffWithACommentCountBeyondItsChunk", ".aiff", [] (const auto& f, const auto& n) {
          return aiffWithComments (goodTake (f, n, 1, 16), 65535); },
      "its comment chunk (\"COMT\") at byte 38 is damaged: it claims 65535 comments, but its 16 bytes hold 1" },
    { "Wav12Bit", ".wav", [] (const auto& f, const auto& n) {
          auto bytes = goodTake (f, n, 1, 16);
          putLittle (bytes, offsetOf (bytes, "fmt ") + 22, 12, 2);
          return bytes; },
      "it holds 12-bit integer samples, an encoding this tool does not read" },
    { "WavCutInsideItsFormatChunk", ".wav", [] (const auto& f, const auto& n) {
          auto bytes = goodTake (f, n, 1, 16);
          bytes.resize (offsetOf (bytes, "fmt ") + 8 + 6);
          return bytes; },
      "the file is cut short: its \"fmt \" chunk at byte 72 claims 16 bytes, but only 6 follow" },
    { "WavWithADamagedFormatId", ".wav", [] (const auto& f, const auto& n) {
          auto bytes = goodTake (f, n, 1, 16);
          bytes[offsetOf (bytes, "fmt ") + 2] = 0;
          return bytes; },
      "its chunk id at byte 72 is damaged (bytes 66 6D 00 20)" },
    { "FlacClaimingTwoToTheThirtyOneSamples", ".flac", [] (const auto& f, const auto& n) {
          return flacClaiming (goodTake (f, n, 1, 16), (uint64_t { 1 } << 31) - 1); },
      "the file is cut short: " },
    { "FlacOfEightChannelsClaimingTwoToTheThirtyOne", ".flac", [] (const auto& f, const auto& n) {
          return flacClaiming (goodTake (f, n, 8, 16), (uint64_t { 1 } << 31) - 1); },
      "the file is cut short: " },
    { "FlacCutInsideItsMetadata", ".flac", [] (const auto& f, const auto& n) {
          return flacCutInItsPadding (goodTake (f, n, 1, 16)); },
      "the file is cut short: its PADDING block at byte 42 claims 262144 bytes" },
    { "FlacWithAZeroedByteInItsCommentBlock", ".flac", [] (const auto& f, const auto& n) {
          auto bytes = goodTake (f, n, 1, 16);
          bytes[flacStreamInfo + 34] = 0; // the comment block's type: a second STREAMINFO
          return bytes; },
      "it has a second STREAMINFO block, at byte 42" },
    { "FlacWithABitFlippedInAnAudioFrame", ".flac", [] (const auto& f, const auto& n) {
          auto bytes = goodTake (f, n, 1, 16);
          bytes[bytes.size() * 3 / 5] ^= 0x10;
          return bytes; },
      "its audio frame at byte 69844, 1.76 s into the take, is damaged (its checksum does not match)" },
    { "FlacAfterBytesOfNoFormat", ".flac", [] (const auto& f, const auto& n) {
          auto bytes = goodTake (f, n, 1, 16);
          bytes.insert (bytes.begin(), 35, 0); // FLAC's decoder would look past them for its stream
          return bytes; },
      "not a WAV, AIFF, FLAC or Ogg Vorbis file" },
    { "OggClaimingTwoToTheThirtyOneSamples", ".ogg", [] (const auto& f, const auto& n) {
          return oggClaiming (goodTake (f, n, 1, 16), [] (int64_t) { return (int64_t { 1 } << 31) - 1; }); },
      "the file is cut short: its last Ogg page claims 2147483647 samples" },
    { "OggClaimingTwiceItsSamples", ".ogg", [] (const auto& f, const auto& n) {
          return oggClaiming (goodTake (f, n, 2, 16), [] (int64_t length) { return 2 * length; }); },
      "the file is cut short: its last Ogg page claims 264600 samples" },
    { "OggWhoseFirstCodewordIsABitLonger", ".ogg", [] (const auto& f, const auto& n) {
          return oggWithItsFirstCodewordLengthFlipped (goodTake (f, n, 2, 16), 2); }, // 7 bits become 8
      "its Vorbis setup header is damaged: codebook 0: its codeword lengths leave part of its code unused" },
    { "OggWhoseFirstCodewordIsTwoBitsShorter", ".ogg", [] (const auto& f, const auto& n) {
          return oggWithItsFirstCodewordLengthFlipped (goodTake (f, n, 2, 16), 3); }, // 7 bits become 5
      "its Vorbis setup header is damaged: codebook 0: its codeword lengths give more codewords than a code can hold" },
    { "OggWhoseLastPageIsOfAnotherStream", ".ogg", [] (const auto& f, const auto& n) {
          return oggWithItsLastPageRenumbered (goodTake (f, n, 1, 16), 14); },
      "its Ogg page at byte 20289 belongs to a second stream, which this tool does not read" },
    { "OggWhoseLastPageIsOutOfSequence", ".ogg", [] (const auto& f, const auto& n) {
          return oggWithItsLastPageRenumbered (goodTake (f, n, 1, 16), 18); },
      "its Ogg page at byte 20289 is out of sequence (number 7 after 5)" },
    { "OggWhoseMiddlePageClaimsMoreThanItsPacketsHold", ".ogg", [] (const auto& f, const auto& n) {
          return oggClaiming (goodTake (f, n, 1, 16), [] (int64_t) { return (int64_t { 1 } << 31) - 1; }, true); },
      "its Ogg page at byte 7695 is damaged: it claims 2147483647 samples, where its packets end by sample 59968 at most" },
    { "OggCutAtAPageBoundary", ".ogg", [] (const auto& f, const auto& n) {
          auto bytes = goodTake (f, n, 1, 16);
          const auto pages = oggPages (bytes);
          bytes.resize (pages[pages.size() / 2]);
          return bytes; },
      "the file is cut short: its last Ogg page does not end the stream" },
};

struct RoleCase
{
    DamageCase damage;
    bool asGuide;
};

void PrintTo (const RoleCase& c, std::ostream* os) { *os << c.damage.name << (c.asGuide ? "AsGuide" : "AsDouble"); }

class DamagedTake : public testing::TestWithParam<RoleCase> {};

TEST_P (DamagedTake, IsRefusedAtOnceWithItsProblemNamed)
{
    const auto& c = GetParam().damage;
    const bool asGuide = GetParam().asGuide;
    const TempFolder folder (std::string (c.name) + (asGuide ? "Guide" : "Double"));
    const auto takes = tooltest::shortTakes (44100.0, 3.0);
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("guide.wav"), tooltest::channelsOf (takes.guide, { 1.0f }), 44100.0, 16));
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("double.wav"), tooltest::channelsOf (takes.dub, { 1.0f }), 44100.0, 16));
    const auto name = std::string ("damaged") + c.extension;
    const auto bytes = c.damaged (folder, name);
    writeBytes (folder.file (name), bytes);
    const auto before = folder.snapshot();

    const auto run = tooltest::runLimited (folder.root(), alignTakes, { "--guide", asGuide ? name : "guide.wav", "--double", asGuide ? "double.wav" : name },
                                           limits);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    const auto line = "align_takes: cannot read the " + std::string (asGuide ? "guide " : "double ") + name + ": " + c.message;
    EXPECT_NE (run.output.find (line), std::string::npos) << run.output;
    EXPECT_LT (run.peakBytes, limits.memoryBytes / 2);
    EXPECT_TRUE (folder.snapshot() == before) << "the folder changed";
}

std::vector<RoleCase> roleCases()
{
    std::vector<RoleCase> cases;
    for (const auto& damage : damageCases)
        for (const bool asGuide : { true, false })
            cases.push_back ({ damage, asGuide });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (AlignTakes, DamagedTake, testing::ValuesIn (roleCases()),
                          [] (const auto& info) { return std::string (info.param.damage.name) + (info.param.asGuide ? "AsGuide" : "AsDouble"); });

//==============================================================================
// Takes whose header says less than the file holds: read whole, and the header named

struct RepairCase
{
    const char* name;
    const char* extension;
    std::function<Bytes (Bytes intact)> damage;
    const char* note; // the line after the double's, after "  header      "
};

void PrintTo (const RepairCase& c, std::ostream* os) { *os << c.name; }

class TakeWithAShortHeader : public testing::TestWithParam<RepairCase> {};

TEST_P (TakeWithAShortHeader, IsAlignedAsTheIntactTakeAndItsHeaderIsNamed)
{
    const auto& c = GetParam();
    const TempFolder folder (c.name);
    const auto takes = tooltest::shortTakes (44100.0, 3.0);
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("guide.wav"), tooltest::channelsOf (takes.guide, { 1.0f }), 44100.0, 16));
    const auto intact = std::string ("intact") + c.extension, damaged = std::string ("damaged") + c.extension;
    writeBytes (folder.file (damaged), c.damage (goodTake (folder, intact, 1, 16)));

    const auto run = tooltest::runLimited (folder.root(), alignTakes, { "--guide", "guide.wav", "--double", damaged, "--out", "from-damaged.wav" },
                                           limits);
    const auto reference = tooltest::runIn (folder.root(), alignTakes, { "--guide", "guide.wav", "--double", intact, "--out", "from-intact.wav" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (reference.exitCode, 0) << reference.output;
    const auto lineOf = [] (const std::string& name) { return "double  " + name + ": 16-bit "; };
    const auto intactLine = reference.output.substr (reference.output.find (lineOf (intact)));
    const auto takeLine = lineOf (damaged) + intactLine.substr (lineOf (intact).size(), intactLine.find ('\n') - lineOf (intact).size());
    EXPECT_NE (run.output.find (takeLine + "\n  header      " + c.note + "\n"), std::string::npos) << run.output;
    const auto aligned = tooltest::readAudio (folder.file ("from-damaged.wav"));
    EXPECT_EQ (aligned.audio.getNumSamples(), (int) takes.dub.size());
    EXPECT_EQ (tooltest::maxDifference (aligned.audio, tooltest::readAudio (folder.file ("from-intact.wav")).audio), 0.0f);
}

// The size of the "data" chunk (and with wholeFile the container's) set to 0.
Bytes wavOfNoAudio (Bytes bytes, bool wholeFile)
{
    putLittle (bytes, offsetOf (bytes, "data") + 4, 0, 4);
    if (wholeFile)
        putLittle (bytes, 4, 0, 4);
    return bytes;
}

const char* const unfinishedWav = "its audio chunk (\"data\") claims no audio, as when a recording's header was never finished: "
                                  "its audio was read to the end of the file";

const RepairCase repairCases[] = {
    { "FlacClaimingHalfItsSamples", ".flac", [] (Bytes b) { return flacClaiming (b, 66150); },
      "its STREAMINFO claims 66150 samples (1.50 s), but its audio frames hold 132300 (3.00 s), each whole by its checksum: "
      "all of them were read" },
    { "WavWhoseAudioChunkClaimsNoAudio", ".wav", [] (Bytes b) { return wavOfNoAudio (b, false); }, unfinishedWav },
    { "WavWhoseSizesAreAllZero", ".wav", [] (Bytes b) { return wavOfNoAudio (b, true); }, unfinishedWav },
    { "Rf64WhoseSizesAreAllZero", ".wav", [] (Bytes b) {
          auto rf64 = tooltest::rf64Of (b);
          putLittle (rf64, 20, 0, 8);
          putLittle (rf64, 28, 0, 8);
          return rf64; },
      unfinishedWav },
};

INSTANTIATE_TEST_SUITE_P (AlignTakes, TakeWithAShortHeader, testing::ValuesIn (repairCases),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
