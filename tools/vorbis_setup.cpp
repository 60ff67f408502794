/*
 * Checks a Vorbis setup header for structural damage without decoding any audio, and returns an
 * empty string or a sentence naming the first problem. vorbisSetupProblem checks the packet's
 * seven-byte tag, then sectionsProblem reads the sections in packet order: codebooks, time-domain
 * transforms, floors, residues, mappings and modes, followed by the framing bit. Each section's
 * count is stored in Setup before the next section is read, so later items can check the indices
 * they name against earlier ones. Reads past the packet's end return zero and set a flag, which
 * itemsProblem reports as truncation.
 */
#include "vorbis_setup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace audiofiles
{

namespace
{
    // A packet's bits, each byte's least significant first, as Vorbis packs its fields.
    struct BitReader
    {
        // Held by reference, so the packet must outlive the reader and the Setup around it.
        const std::vector<uint8_t>& bytes;
        uint64_t position = 0; // in bits
        bool ended = false;    // a read asked for more than the packet holds

        // Cannot underflow: read and skip move position only when enough bits remain.
        uint64_t bitsLeft() const { return bytes.size() * 8 - position; }

        // For example, over the single byte 0xB4, read(3) takes bits 0, 1 and 2 and gives 4, then
        // read(5) gives 22. A read that does not fit consumes nothing, and once ended every later
        // read gives 0.
        uint32_t read (int count)
        {
            if (ended || static_cast<uint64_t> (count) > bitsLeft())
            {
                ended = true;
                return 0;
            }
            uint32_t value = 0;
            for (int i = 0; i < count; ++i, ++position)
                value |= static_cast<uint32_t> ((bytes[position >> 3] >> (position & 7)) & 1) << i;
            return value;
        }

        bool flag() { return read (1) != 0; }

        // The count can be very large (a lookup table's size), so it is compared with the bits
        // that remain rather than added to position first.
        void skip (uint64_t count)
        {
            ended = ended || count > bitsLeft();
            position = ended ? position : position + count;
        }
    };

    // Holds only the fields that later floors and residues check against.
    struct Codebook
    {
        uint32_t dimensions = 0;
        uint32_t entries = 0;
        uint32_t lookupType = 0; // 0: scalars only; 1 and 2: vectors too
    };

    // The counts of floors, residues and mappings are filled in by itemsProblem as their sections
    // are read. Mappings and modes check the indices they name against these counts.
    struct Setup
    {
        BitReader bits;
        int channels = 0;
        std::vector<Codebook> books;
        uint32_t floors = 0;
        uint32_t residues = 0;
        uint32_t mappings = 0;
    };

    // The bits a number below 2^result needs: 0 for 0, 1 for 1, 3 for 7.
    int ilog (uint32_t value)
    {
        int bits = 0;
        for (; value != 0; value >>= 1)
            ++bits;
        return bits;
    }

    // Returns whether base^exponent ≤ limit. The product saturates at limit + 1 instead of
    // overflowing. For example, base 3, exponent 2 and limit 8 give 9, which is false. Exponent 0
    // gives 1.
    bool powerAtMost (uint64_t base, uint32_t exponent, uint64_t limit)
    {
        uint64_t power = 1;
        for (uint32_t i = 0; i < exponent && power <= limit; ++i)
            power = base != 0 && power > limit / base ? limit + 1 : power * base;
        return power <= limit;
    }

    // The values a lattice codebook holds per dimension: the most whose dimensions-th power
    // does not exceed its entries.
    uint64_t latticeValues (uint32_t entries, uint32_t dimensions)
    {
        // The floating-point root can land just below or above a whole number; the two loops
        // correct it by exact powers. For example, 8 entries in 3 dimensions: if the root gives 1,
        // it steps up to 2 because 2³ = 8 ≤ 8, and stops there because 27 > 8. Dimensions and
        // entries are both nonzero here, since codebookProblem rejects 0 first.
        auto values = static_cast<uint64_t> (std::floor (std::pow (static_cast<double> (entries), 1.0 / dimensions)));
        while (values > 1 && ! powerAtMost (values, dimensions, entries))
            --values;
        while (powerAtMost (values + 1, dimensions, entries))
            ++values;
        return values;
    }

    juce::String named (const char* kind, uint32_t index)
    {
        return juce::String (kind) + " " + juce::String (index);
    }

    //==============================================================================
    // Codebooks

    // The codeword lengths must make a whole prefix code, neither more codewords than fit nor
    // fewer; a single codeword is the one exception.
    juce::String codeProblem (const std::array<uint64_t, 33>& ofLength)
    {
        // Each codeword of length L takes 2^(32−L) out of 2^32, so a complete code sums to exactly
        // 2^32. For example, lengths 1, 2 and 2 give 2³¹ + 2³⁰ + 2³⁰. With at most 2^24 entries,
        // the sum stays far below 2^64.
        uint64_t used = 0, space = 0;
        for (int length = 1; length <= 32; ++length)
        {
            used += ofLength[(size_t) length];
            space += ofLength[(size_t) length] << (32 - length);
        }
        if (used == 1 || space == uint64_t { 1 } << 32)
            return {};
        return space > uint64_t { 1 } << 32 ? "its codeword lengths give more codewords than a code can hold"
                                            : "its codeword lengths leave part of its code unused";
    }

    juce::String codewordLengthsProblem (BitReader& bits, uint32_t entries)
    {
        std::array<uint64_t, 33> ofLength {}; // how many codewords there are of each length
        // In the ordered form, a start length (5 bits, plus one) is followed by run counts. Each
        // run is read in ilog(remaining entries) bits, so it can name every entry still left. For
        // example, with 4 entries the first run takes 3 bits, and a run of 4 ends the loop.
        if (bits.flag()) // ordered: runs of entries, each one bit longer than the run before
        {
            uint32_t entry = 0;
            for (uint32_t length = bits.read (5) + 1; entry < entries && ! bits.ended; ++length)
            {
                // Checked before ofLength is indexed, since the array has room for lengths up to
                // 32 only.
                if (length > 32)
                    return "its codewords grow longer than 32 bits";
                const auto run = bits.read (ilog (entries - entry));
                if (run > entries - entry)
                    return "it gives lengths for more codewords than its " + juce::String (entries) + " entries";
                ofLength[length] += run;
                entry += run;
            }
        }
        else
        {
            // In the sparse form, a flag before each entry says whether it has a codeword at all,
            // and unused entries add nothing to the code. Every length read here is 1 to 32, so
            // the index stays in range.
            const bool sparse = bits.flag();
            for (uint32_t entry = 0; entry < entries && ! bits.ended; ++entry)
                if (! sparse || bits.flag())
                    ++ofLength[bits.read (5) + 1];
        }
        // On truncation, the zero-filled counts are not judged; itemsProblem reports the early end
        // instead.
        return bits.ended ? juce::String() : codeProblem (ofLength);
    }

    void skipLookupTable (BitReader& bits, const Codebook& book)
    {
        // Only the table's size matters here. A lattice (type 1) stores latticeValues values, and
        // type 2 stores one value per entry and dimension. At most 2^24 × 2^16 values of 16 bits
        // fit in 64 bits, and an oversized skip simply ends the reader.
        bits.skip (64); // the minimum and the step, as floats
        const auto valueBits = bits.read (4) + 1;
        bits.skip (1); // whether the values accumulate
        const auto values = book.lookupType == 1 ? latticeValues (book.entries, book.dimensions)
                                                 : uint64_t { book.entries } * book.dimensions;
        bits.skip (values * valueBits);
    }

    juce::String codebookProblem (Setup& setup, uint32_t index)
    {
        auto& bits = setup.bits;
        Codebook book;
        // The sync pattern is checked before any other field is trusted.
        if (bits.read (24) != 0x564342)
            return named ("codebook", index) + " does not begin with the codebook sync pattern";
        book.dimensions = bits.read (16);
        book.entries = bits.read (24);
        if (book.dimensions == 0 || book.entries == 0)
            return named ("codebook", index) + " has " + (book.dimensions == 0 ? "0 dimensions" : "0 entries");
        if (const auto problem = codewordLengthsProblem (bits, book.entries); problem.isNotEmpty())
            return named ("codebook", index) + ": " + problem;
        book.lookupType = bits.read (4);
        if (book.lookupType > 2)
            return named ("codebook", index) + " has the lookup type " + juce::String (book.lookupType) + ", which Vorbis I does not define";
        if (book.lookupType != 0)
            skipLookupTable (bits, book);
        // A book is appended only once it passes every check, so a book's index in books is its
        // number in the packet.
        setup.books.push_back (book);
        return {};
    }

    // A codebook number as a floor or residue names it; books that give vectors (every one but a
    // scalar one) need a lookup table.
    juce::String bookProblem (const Setup& setup, const juce::String& user, uint32_t book, bool givesVectors)
    {
        // Checked before setup.books is indexed. givesVectors is true for floor 0 books and for
        // residue pass books, and false for floor 1 books and classification books.
        if (book >= setup.books.size())
            return user + " names codebook " + juce::String (book) + ", but there are only " + juce::String ((int) setup.books.size());
        if (givesVectors && setup.books[book].lookupType == 0)
            return user + " takes vectors from codebook " + juce::String (book) + ", which has no lookup table";
        return {};
    }

    //==============================================================================
    // Time-domain transforms, floors, residues, mappings and modes

    juce::String timeTransformProblem (Setup& setup, uint32_t index)
    {
        // Every one must be of type 0; the count is read only so that the bits are consumed.
        const auto type = setup.bits.read (16);
        return type == 0 ? juce::String() : named ("time-domain transform", index) + " is of type " + juce::String (type) + ", which Vorbis I does not define";
    }

    juce::String floor0Problem (Setup& setup, const juce::String& floor)
    {
        auto& bits = setup.bits;
        const auto order = bits.read (8);
        const auto rateHz = bits.read (16);
        const auto barkMapSize = bits.read (16);
        bits.skip (6 + 8); // the amplitude's bits and offset
        const auto books = bits.read (4) + 1;
        if (order == 0 || rateHz == 0 || barkMapSize == 0)
            return floor + " has " + (order == 0 ? "order 0" : rateHz == 0 ? "a rate of 0 Hz" : "a Bark map of size 0");
        for (uint32_t i = 0; i < books; ++i)
            if (const auto problem = bookProblem (setup, floor, bits.read (8), true); problem.isNotEmpty())
                return problem;
        return {};
    }

    // Floor 1 draws lines between points at the positions it lists; two at one position would
    // make a line of no width.
    juce::String floor1Problem (Setup& setup, const juce::String& floor)
    {
        auto& bits = setup.bits;
        // Up to 31 partitions, each naming a class of 4 bits. classes is the highest class named
        // plus one, so it is at most 16 and fits dimensionsOfClass.
        std::vector<uint32_t> classOfPartition (bits.read (5));
        uint32_t classes = 0;
        for (auto& c : classOfPartition)
        {
            c = bits.read (4);
            classes = std::max (classes, c + 1);
        }
        std::array<uint32_t, 16> dimensionsOfClass {};
        for (uint32_t c = 0; c < classes; ++c)
        {
            dimensionsOfClass[c] = bits.read (3) + 1;
            const auto subclassBits = bits.read (2);
            if (subclassBits != 0)
                if (const auto problem = bookProblem (setup, floor, bits.read (8), false); problem.isNotEmpty())
                    return problem;
            // There are 2^subclassBits subclass books, each stored as its number plus one; 0 means
            // the subclass has no book.
            for (uint32_t j = 0; j < (1u << subclassBits); ++j)
                if (const auto book = bits.read (8); book != 0)
                    if (const auto problem = bookProblem (setup, floor, book - 1, false); problem.isNotEmpty())
                        return problem;
        }
        bits.skip (2); // the multiplier
        const int rangeBits = static_cast<int> (bits.read (4));
        // The two ends of the range come first. For example, rangeBits 7 gives 0 and 128, so a
        // listed point at 128 is reported as given twice.
        std::vector<uint32_t> positions { 0, 1u << rangeBits };
        for (const auto c : classOfPartition)
            for (uint32_t j = 0; j < dimensionsOfClass[c] && ! bits.ended; ++j)
                positions.push_back (bits.read (rangeBits));
        std::sort (positions.begin(), positions.end());
        const auto twice = std::adjacent_find (positions.begin(), positions.end());
        return twice == positions.end() || bits.ended ? juce::String() : floor + " gives the position " + juce::String (*twice) + " twice";
    }

    juce::String floorProblem (Setup& setup, uint32_t index)
    {
        const auto type = setup.bits.read (16);
        if (type == 0)
            return floor0Problem (setup, named ("floor", index));
        if (type == 1)
            return floor1Problem (setup, named ("floor", index));
        return named ("floor", index) + " is of type " + juce::String (type) + ", which Vorbis I does not define";
    }

    // The classification codebook's entries name the classes of as many partitions as it has
    // dimensions; each book of the passes decodes a partition in whole vectors.
    juce::String residueProblem (Setup& setup, uint32_t index)
    {
        auto& bits = setup.bits;
        const auto residue = named ("residue", index);
        const auto type = bits.read (16);
        if (type > 2)
            return residue + " is of type " + juce::String (type) + ", which Vorbis I does not define";
        bits.skip (24 + 24); // where it begins and ends
        const auto partitionSize = bits.read (24) + 1;
        const auto classifications = bits.read (6) + 1;
        const auto classBook = bits.read (8);
        // The bounds check must come before the classification book is indexed on the next line.
        if (const auto problem = bookProblem (setup, residue, classBook, false); problem.isNotEmpty())
            return problem;
        const auto& classes = setup.books[classBook];
        // classifications^dimensions must not exceed entries. For example, a book of 81 entries in
        // 4 dimensions can name 3 classifications (3⁴ = 81), but not 4 (4⁴ = 256).
        if (! powerAtMost (classifications, classes.dimensions, classes.entries))
            return residue + " has " + juce::String (classifications) + " classifications, more than its codebook " + juce::String (classBook)
                 + " of " + juce::String (classes.entries) + " entries can name in " + juce::String (classes.dimensions) + " dimensions";
        std::vector<uint32_t> passesOfClass (classifications);
        for (auto& passes : passesOfClass)
        {
            // The low 3 bits come first, then an optional high 5 bits, forming a mask of up to 8
            // passes. For example, low 5 with high 2 gives (2 << 3) | 5 = 21, which is passes 0, 2
            // and 4.
            const auto low = bits.read (3);
            passes = (bits.flag() ? bits.read (5) << 3 : 0) | low;
        }
        for (const auto passes : passesOfClass)
            for (int pass = 0; pass < 8; ++pass)
                if ((passes & (1u << pass)) != 0)
                {
                    const auto book = bits.read (8);
                    if (const auto problem = bookProblem (setup, residue, book, true); problem.isNotEmpty())
                        return problem;
                    // Safe to index, because bookProblem has already checked the number.
                    if (partitionSize % setup.books[book].dimensions != 0)
                        return residue + " has partitions of " + juce::String (partitionSize) + " values, not a multiple of the "
                             + juce::String (setup.books[book].dimensions) + " dimensions of its codebook " + juce::String (book);
                }
        return {};
    }

    juce::String couplingProblem (Setup& setup, const juce::String& mapping)
    {
        auto& bits = setup.bits;
        const auto steps = bits.read (8) + 1;
        // Each channel number is read in ilog(channels − 1) bits. With 2 channels that is 1 bit;
        // with 1 channel it is 0 bits, so both numbers read as 0 and are reported as equal.
        const int channelBits = ilog (static_cast<uint32_t> (setup.channels - 1));
        for (uint32_t step = 0; step < steps && ! bits.ended; ++step)
        {
            const auto magnitude = bits.read (channelBits), angle = bits.read (channelBits);
            if (magnitude == angle || std::max (magnitude, angle) >= static_cast<uint32_t> (setup.channels))
                return mapping + " couples channel " + juce::String (magnitude) + " with channel " + juce::String (angle) + " of "
                     + juce::String (setup.channels);
        }
        return {};
    }

    juce::String mappingProblem (Setup& setup, uint32_t index)
    {
        auto& bits = setup.bits;
        const auto mapping = named ("mapping", index);
        if (const auto type = bits.read (16); type != 0)
            return mapping + " is of type " + juce::String (type) + ", which Vorbis I does not define";
        // Without the flag there is a single submap and no per-channel submap numbers (see below).
        const auto submaps = bits.flag() ? bits.read (4) + 1 : 1;
        if (bits.flag())
            if (const auto problem = couplingProblem (setup, mapping); problem.isNotEmpty())
                return problem;
        if (bits.read (2) != 0)
            return mapping + " sets its reserved bits";
        for (int channel = 0; submaps > 1 && channel < setup.channels; ++channel)
            if (const auto submap = bits.read (4); submap >= submaps)
                return mapping + " puts channel " + juce::String (channel) + " in submap " + juce::String (submap) + " of " + juce::String (submaps);
        for (uint32_t submap = 0; submap < submaps; ++submap)
        {
            bits.skip (8); // a time-domain transform, unused
            const auto floor = bits.read (8), residue = bits.read (8);
            // This works only because floors and residues were counted before mappings were read.
            if (floor >= setup.floors || residue >= setup.residues)
                return mapping + " names " + (floor >= setup.floors ? named ("floor", floor) + ", but there are only " + juce::String (setup.floors)
                                                                    : named ("residue", residue) + ", but there are only " + juce::String (setup.residues));
        }
        return {};
    }

    juce::String modeProblem (Setup& setup, uint32_t index)
    {
        auto& bits = setup.bits;
        bits.skip (1); // short or long blocks
        const auto window = bits.read (16), transform = bits.read (16), mapping = bits.read (8);
        if (window != 0 || transform != 0)
            return named ("mode", index) + " has the window type " + juce::String (window) + " and transform type " + juce::String (transform)
                 + ", where Vorbis I defines only 0";
        // Likewise relies on the mapping count set by the section before.
        if (mapping >= setup.mappings)
            return named ("mode", index) + " names " + named ("mapping", mapping) + ", but there are only " + juce::String (setup.mappings);
        return {};
    }

    //==============================================================================

    using ItemCheck = juce::String (*) (Setup&, uint32_t);

    // A count of countBits bits (one less than the count), then that many items of one kind.
    juce::String itemsProblem (Setup& setup, int countBits, const char* kind, ItemCheck check, uint32_t& count)
    {
        // The count is stored one less than it is, so a section always has at least one item.
        // Codebooks use 8 bits (up to 256), and the other sections use 6 bits (up to 64).
        count = setup.bits.read (countBits) + 1;
        for (uint32_t i = 0; i < count; ++i)
        {
            const auto problem = check (setup, i);
            // Truncation is checked before the item's own problem, since a problem found among
            // zero-filled reads would misname the damage.
            if (setup.bits.ended)
                return "it ends inside its " + named (kind, i);
            if (problem.isNotEmpty())
                return problem;
        }
        return {};
    }

    juce::String sectionsProblem (Setup& setup)
    {
        // Only the counts that later sections check are kept in Setup; the others stay local.
        uint32_t books = 0, timeTransforms = 0, modes = 0;
        auto problem = itemsProblem (setup, 8, "codebook", codebookProblem, books);
        if (problem.isEmpty())
            problem = itemsProblem (setup, 6, "time-domain transform", timeTransformProblem, timeTransforms);
        if (problem.isEmpty())
            problem = itemsProblem (setup, 6, "floor", floorProblem, setup.floors);
        if (problem.isEmpty())
            problem = itemsProblem (setup, 6, "residue", residueProblem, setup.residues);
        if (problem.isEmpty())
            problem = itemsProblem (setup, 6, "mapping", mappingProblem, setup.mappings);
        if (problem.isEmpty())
            problem = itemsProblem (setup, 6, "mode", modeProblem, modes);
        if (problem.isEmpty() && ! setup.bits.flag())
            problem = "its framing bit is not set";
        return problem;
    }
} // namespace

juce::String vorbisSetupProblem (const std::vector<uint8_t>& packet, int channels)
{
    // The size is checked first, so memcmp never reads past a short packet.
    if (packet.size() < 7 || std::memcmp (packet.data(), "\x05vorbis", 7) != 0)
        return "its third Vorbis header is not a setup header";
    // channels comes from the caller and bounds the coupling and submap checks.
    Setup setup { BitReader { packet }, channels, {}, 0, 0, 0 };
    // Skips the seven bytes already checked above.
    setup.bits.skip (7 * 8);
    const auto problem = sectionsProblem (setup);
    return problem.isEmpty() ? juce::String() : "its Vorbis setup header is damaged: " + problem;
}

} // namespace audiofiles
