// The Vorbis setup header check on small headers built here field by field: one a decoder can
// use, and copies of it with one field as a damaged file has it, each named in the problem.
#include "vorbis_setup.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// The fields the test cases change, each at a value that makes a small setup header a decoder can
// use; setupOf writes them in the order the header holds them.
struct Shape
{
    // One codebook
    uint32_t sync = 0x564342;
    uint32_t dimensions = 1;
    // Two codewords of length 1 fill the code exactly (1/2 + 1/2); the cases {1, 2} (3/4, part
    // unused) and {1, 1, 1} (3/2, too many) break this.
    std::vector<uint32_t> lengths { 1, 1 }; // one per entry
    uint32_t lookupType = 1;
    uint32_t timeTransformType = 0;
    // One floor, of type 1 (points at positions) or 0 (LSP at a rate)
    uint32_t floorType = 1;
    // Written after the two positions implied at 0 and 16 (2 to the 4 range bits), so a position
    // of 0 repeats the first one.
    std::vector<uint32_t> floorPositions { 3, 5 }; // in one partition, of 4 bits each
    uint32_t floor0RateHz = 44100;
    // One residue, its one classification decoded by one book in the first pass
    uint32_t residueType = 2;
    uint32_t partitionSize = 2;
    uint32_t classifications = 1;
    uint32_t passBook = 0;
    // One mapping over two channels, coupled
    uint32_t mappingType = 0;
    uint32_t magnitude = 0, angle = 1;
    std::vector<uint32_t> submapOfChannel; // empty: one submap
    uint32_t submapFloor = 0;
    // One mode
    uint32_t windowType = 0;
    uint32_t modeMapping = 0;
    bool framing = true;
};

// Packs values low bit first, each new bit going into the lowest free bit of the last byte.
struct BitWriter
{
    std::vector<uint8_t> bytes;
    // Starting at 8 makes the first put open a byte. For example put (5, 3) on an empty writer
    // gives the byte 0x05 with used at 3.
    int used = 8; // bits of the last byte

    void put (uint32_t value, int bits)
    {
        for (int i = 0; i < bits; ++i, ++used)
        {
            if (used == 8)
            {
                bytes.push_back (0);
                used = 0;
            }
            bytes.back() |= (uint8_t) (((value >> i) & 1) << used);
        }
    }
};

// Writes a floor of type 0 or 1 from the shape; any other type is written as its type alone.
void putFloor (BitWriter& out, const Shape& s)
{
    out.put (s.floorType, 16);
    if (s.floorType == 0)
    {
        out.put (8, 8);                 // order
        out.put (s.floor0RateHz, 16);
        out.put (256, 16);              // Bark map size
        out.put (6, 6);                 // amplitude bits
        out.put (100, 8);               // amplitude offset
        out.put (0, 4);                 // one book:
        out.put (0, 8);                 // codebook 0
        return;
    }
    // In floor 1 the partition count, the dimension count and the multiplier are written less 1 or
    // as they stand per field, so 1 here and the 1 below are the values the format reads with its
    // own offsets.
    out.put (1, 5);                     // one partition
    out.put (0, 4);                     // of class 0
    // The class dimension count is written less one, one dimension per position.
    out.put ((uint32_t) s.floorPositions.size() - 1, 3);
    out.put (0, 2);                     // no subclasses
    // A subclass book written as 0 means no book.
    out.put (0, 8);                     // no book: the values are all 0
    // Written less one: a multiplier of 2.
    out.put (1, 2);                     // multiplier
    out.put (4, 4);                     // range bits
    for (const auto position : s.floorPositions)
        out.put (position, 4);
}

// Counts of codebooks, transforms, floors, residues, mappings and modes are each written as count
// minus one, so the 0 before each section means one item.
std::vector<uint8_t> setupOf (const Shape& s)
{
    BitWriter out;
    // The packet type byte followed by the name, as each Vorbis header begins.
    for (const char c : std::string ("\x05vorbis"))
        out.put ((uint8_t) c, 8);
    out.put (0, 8); // one codebook
    out.put (s.sync, 24);
    out.put (s.dimensions, 16);
    out.put ((uint32_t) s.lengths.size(), 24);
    out.put (0, 1); // not ordered
    out.put (0, 1); // not sparse
    for (const auto length : s.lengths)
        out.put (length - 1, 5);
    out.put (s.lookupType, 4);
    if (s.lookupType == 1)
    {
        out.put (0, 32); // minimum
        out.put (0, 32); // step
        out.put (0, 4);  // values of 1 bit
        out.put (0, 1);
        // The lookup values of type 1: one per entry in one dimension; in two dimensions the two
        // entries give a single value.
        out.put (0, s.dimensions == 1 ? (int) s.lengths.size() : 1);
    }
    out.put (0, 6); // one time-domain transform
    out.put (s.timeTransformType, 16);
    out.put (0, 6); // one floor
    putFloor (out, s);
    out.put (0, 6); // one residue
    out.put (s.residueType, 16);
    // Residue begin and end (0 to 64), then the partition size written less one.
    out.put (0, 24);
    out.put (64, 24);
    out.put (s.partitionSize - 1, 24);
    out.put (s.classifications - 1, 6);
    out.put (0, 8); // the classification book
    for (uint32_t c = 0; c < s.classifications; ++c)
        out.put (1, 4); // the first pass only
    for (uint32_t c = 0; c < s.classifications; ++c)
        out.put (s.passBook, 8);
    out.put (0, 6); // one mapping
    out.put (s.mappingType, 16);
    out.put (s.submapOfChannel.empty() ? 0 : 1, 1);
    if (! s.submapOfChannel.empty())
        out.put (1, 4); // two submaps
    out.put (1, 1);     // coupled:
    out.put (0, 8);     // one step
    // Magnitude and angle take one bit each, enough to name either of two channels.
    out.put (s.magnitude, 1);
    out.put (s.angle, 1);
    // Reserved bits, which must be 0.
    out.put (0, 2);
    for (const auto submap : s.submapOfChannel)
        out.put (submap, 4);
    // Per submap: an unused time byte, the floor number and the residue number.
    for (size_t submap = 0; submap < (s.submapOfChannel.empty() ? 1 : 2); ++submap)
    {
        out.put (0, 8);
        out.put (s.submapFloor, 8);
        out.put (0, 8); // residue 0
    }
    out.put (0, 6); // one mode
    // The block flag, then the window and transform types, then the mapping number.
    out.put (0, 1);
    out.put (s.windowType, 16);
    out.put (0, 16);
    out.put (s.modeMapping, 8);
    out.put (s.framing ? 1 : 0, 1);
    return out.bytes;
}

struct SetupCase
{
    const char* name;
    std::function<void (Shape&)> change;
    // The expected text lacks the common prefix so that each case lists only its own damage.
    const char* problem; // after "its Vorbis setup header is damaged: "; empty when there is none
};

// The first four are valid variants; every other case changes one field so that the named problem
// is the first the check can meet.
const SetupCase setupCases[] = {
    { "AsAnEncoderWritesIt", [] (Shape&) {}, "" },
    { "WithACodebookOfOneCodeword", [] (Shape& s) { s.lengths = { 3 }; }, "" },
    { "WithLsp", [] (Shape& s) { s.floorType = 0; }, "" },
    { "WithTwoSubmaps", [] (Shape& s) { s.submapOfChannel = { 1, 0 }; }, "" },
    { "CodebookWithoutItsSync", [] (Shape& s) { s.sync = 0x564343; }, "codebook 0 does not begin with the codebook sync pattern" },
    { "CodebookOfNoDimensions", [] (Shape& s) { s.dimensions = 0; }, "codebook 0 has 0 dimensions" },
    { "CodebookOfNoEntries", [] (Shape& s) { s.lengths.clear(); }, "codebook 0 has 0 entries" },
    { "CodebookWithAnIncompleteCode", [] (Shape& s) { s.lengths = { 1, 2 }; },
      "codebook 0: its codeword lengths leave part of its code unused" },
    { "CodebookWithMoreCodewordsThanFit", [] (Shape& s) { s.lengths = { 1, 1, 1 }; },
      "codebook 0: its codeword lengths give more codewords than a code can hold" },
    { "CodebookOfAnUndefinedLookup", [] (Shape& s) { s.lookupType = 3; }, "codebook 0 has the lookup type 3, which Vorbis I does not define" },
    { "TimeTransformOfAType", [] (Shape& s) { s.timeTransformType = 1; },
      "time-domain transform 0 is of type 1, which Vorbis I does not define" },
    { "FloorOfAnUndefinedType", [] (Shape& s) { s.floorType = 2; }, "floor 0 is of type 2, which Vorbis I does not define" },
    { "FloorWithAPositionTwice", [] (Shape& s) { s.floorPositions = { 5, 5 }; }, "floor 0 gives the position 5 twice" },
    { "FloorWithAPositionAtItsStart", [] (Shape& s) { s.floorPositions = { 0, 5 }; }, "floor 0 gives the position 0 twice" },
    { "LspFloorOfNoRate", [] (Shape& s) { s.floorType = 0; s.floor0RateHz = 0; }, "floor 0 has a rate of 0 Hz" },
    { "ResidueOfAnUndefinedType", [] (Shape& s) { s.residueType = 3; }, "residue 0 is of type 3, which Vorbis I does not define" },
    { "ResidueNamingAMissingBook", [] (Shape& s) { s.passBook = 1; }, "residue 0 names codebook 1, but there are only 1" },
    { "ResidueTakingVectorsFromAScalarBook", [] (Shape& s) { s.lookupType = 0; },
      "residue 0 takes vectors from codebook 0, which has no lookup table" },
    { "ResidueOfMoreClassesThanItsBookNames", [] (Shape& s) { s.classifications = 3; },
      "residue 0 has 3 classifications, more than its codebook 0 of 2 entries can name in 1 dimensions" },
    { "ResidueWhosePartitionsSplitItsVectors", [] (Shape& s) { s.dimensions = 2; s.partitionSize = 3; },
      "residue 0 has partitions of 3 values, not a multiple of the 2 dimensions of its codebook 0" },
    { "MappingOfAnUndefinedType", [] (Shape& s) { s.mappingType = 1; }, "mapping 0 is of type 1, which Vorbis I does not define" },
    { "MappingCouplingAChannelWithItself", [] (Shape& s) { s.angle = 0; }, "mapping 0 couples channel 0 with channel 0 of 2" },
    { "MappingOfAMissingSubmap", [] (Shape& s) { s.submapOfChannel = { 0, 2 }; }, "mapping 0 puts channel 1 in submap 2 of 2" },
    { "MappingNamingAMissingFloor", [] (Shape& s) { s.submapFloor = 1; }, "mapping 0 names floor 1, but there are only 1" },
    { "ModeOfAWindowType", [] (Shape& s) { s.windowType = 1; },
      "mode 0 has the window type 1 and transform type 0, where Vorbis I defines only 0" },
    { "ModeNamingAMissingMapping", [] (Shape& s) { s.modeMapping = 1; }, "mode 0 names mapping 1, but there are only 1" },
    { "WithoutItsFramingBit", [] (Shape& s) { s.framing = false; }, "its framing bit is not set" },
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo (const SetupCase& c, std::ostream* os) { *os << c.name; }

class VorbisSetup : public testing::TestWithParam<SetupCase> {};

TEST_P (VorbisSetup, IsAcceptedOrRefusedWithItsDamageNamed)
{
    Shape shape;
    GetParam().change (shape);
    const std::string problem = GetParam().problem;
    // The 2 agrees with the two channels the mapping couples and the messages quote as "of 2".
    EXPECT_EQ (audiofiles::vorbisSetupProblem (setupOf (shape), 2).toStdString(),
               problem.empty() ? problem : "its Vorbis setup header is damaged: " + problem);
}

INSTANTIATE_TEST_SUITE_P (AudioHeaders, VorbisSetup, testing::ValuesIn (setupCases), [] (const auto& info) { return std::string (info.param.name); });

TEST (AudioHeadersVorbisSetup, ThatEndsEarlyOrIsNoSetupHeaderIsRefused)
{
    const auto setup = setupOf (Shape {});
    // 12 bytes are the 8 of the packet type, name and codebook count plus 4 of codebook 0.
    EXPECT_EQ (audiofiles::vorbisSetupProblem ({ setup.begin(), setup.begin() + 12 }, 2).toStdString(),
               "its Vorbis setup header is damaged: it ends inside its codebook 0");
    // Dropping the last byte cuts off the mode's tail and the framing bit.
    EXPECT_EQ (audiofiles::vorbisSetupProblem ({ setup.begin(), setup.end() - 1 }, 2).toStdString(),
               "its Vorbis setup header is damaged: it ends inside its mode 0");
    auto comments = setup;
    // Replaces the packet type byte (5 for a setup header), so the check must refuse the packet
    // before reading any codebook.
    comments[0] = 3;
    EXPECT_EQ (audiofiles::vorbisSetupProblem (comments, 2).toStdString(), "its third Vorbis header is not a setup header");
}

} // namespace
