#include "audio_headers.h"

#include "vorbis_setup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace audiofiles
{

namespace
{
    const juce::String notReadSuffix = ", an encoding this tool does not read";

    // Beyond these a header is damaged, not a recording: JUCE's readers would loop or divide by a
    // frame size of nothing on the frames they imply.
    constexpr int maxChannels = 256;
    constexpr double maxSampleRateHz = 768000.0;

    juce::String cutShort (const juce::String& why)
    {
        return "the file is cut short: " + why;
    }

    juce::String chunkId (juce::InputStream& in)
    {
        char id[4] {};
        return in.read (id, 4) == 4 ? juce::String (id, 4) : juce::String();
    }

    bool readAt (juce::InputStream& in, int64_t at, void* destination, int bytes)
    {
        return in.setPosition (at) && in.read (destination, bytes) == bytes;
    }

    juce::String hexBytes (const uint8_t* bytes, int count)
    {
        juce::StringArray parts;
        for (int i = 0; i < count; ++i)
            parts.add (juce::String::toHexString (bytes[i]).paddedLeft ('0', 2).toUpperCase());
        return parts.joinIntoString (" ");
    }

    bool isPrintableId (const uint8_t id[4])
    {
        return std::all_of (id, id + 4, [] (uint8_t c) { return c >= 0x20 && c <= 0x7e; });
    }

    juce::String quoted (const juce::String& id)
    {
        return "\"" + id + "\"";
    }

    juce::String noChannelsOrRate (int channels, double rateHz)
    {
        if (channels == 0)
            return "its header gives no channels";
        if (channels > maxChannels)
            return "its header gives " + juce::String (channels) + " channels, more than the " + juce::String (maxChannels) + " this tool reads";
        if (! (rateHz > 0.0))
            return "its header gives no sample rate";
        if (rateHz > maxSampleRateHz)
            return "its header gives a sample rate of " + juce::String (rateHz, 0) + " Hz, more than the "
                 + juce::String (maxSampleRateHz, 0) + " Hz this tool reads";
        return {};
    }

    juce::String integerDepthProblem (int bits)
    {
        if (bits == 8 || bits == 16 || bits == 24 || bits == 32)
            return {};
        return "it holds " + juce::String (bits) + "-bit integer samples" + notReadSuffix + " (it reads 8, 16, 24 and 32-bit)";
    }

    //==============================================================================
    // WAV and AIFF: chunks of an id and a size

    struct Chunk
    {
        juce::String id;
        int64_t at = 0;   // where its id stands
        int64_t size = 0; // of its body, which follows the id and the size
        bool unfinished = false; // an audio chunk that claimed no audio, taken to run to the end of the file
        int64_t body() const { return at + 8; }
    };

    struct Chunks
    {
        std::vector<Chunk> list;
        juce::String problem;

        // The one chunk of this id, or null; two of them is a problem, since the readers take the
        // last one and the checks here the first.
        const Chunk* find (const char* id)
        {
            const Chunk* found = nullptr;
            for (const auto& chunk : list)
                if (chunk.id == id)
                {
                    if (found != nullptr && problem.isEmpty())
                        problem = "it has two " + quoted (id) + " chunks, at bytes " + juce::String (found->at) + " and " + juce::String (chunk.at);
                    found = found == nullptr ? &chunk : found;
                }
            return found;
        }

        juce::String missing (const juce::String& what) const
        {
            juce::StringArray ids;
            for (size_t i = 0; i < list.size() && i < 8; ++i)
                ids.add (quoted (list[i].id));
            return "it has no " + what + (ids.isEmpty() ? juce::String (" and no other chunk")
                                                        : "; its chunks are " + ids.joinIntoString (", "));
        }
    };

    Chunks walkChunks (juce::InputStream& in, int64_t start, int64_t end, bool bigEndian, int64_t rf64DataBytes,
                       bool mayBeUnfinished = true);

    // A recorder writes its header before the audio and its sizes once it stops; if it never
    // stops properly, the audio chunk claims no audio and the audio follows it to the end of the
    // file. An empty audio chunk followed by chunks that walk whole to the end is just empty.
    bool claimsNoAudioButAudioFollows (juce::InputStream& in, const Chunk& chunk, int64_t end, bool bigEndian)
    {
        return chunk.id == "data" && chunk.size == 0 && chunk.body() < in.getTotalLength()
            && walkChunks (in, chunk.body(), end, bigEndian, -1, false).problem.isNotEmpty();
    }

    // The chunks from start up to end (the container's end or the file's, whichever comes first).
    // Every one must have an id of printable characters and fit in the file: the readers set aside
    // memory for some chunks as their sizes say, and read on from where a size points. A "data"
    // chunk of an RF64 file takes its size from the file's "ds64" chunk (rf64DataBytes, -1 for
    // other files).
    Chunks walkChunks (juce::InputStream& in, int64_t start, int64_t end, bool bigEndian, int64_t rf64DataBytes,
                       bool mayBeUnfinished)
    {
        Chunks chunks;
        const int64_t fileBytes = in.getTotalLength();
        for (int64_t at = start; at + 8 <= end;)
        {
            uint8_t header[8] {};
            if (! readAt (in, at, header, 8))
                break;
            if (! isPrintableId (header))
            {
                chunks.problem = "its chunk id at byte " + juce::String (at) + " is damaged (bytes " + hexBytes (header, 4) + ")";
                break;
            }
            Chunk chunk { juce::String (reinterpret_cast<const char*> (header), 4), at,
                          bigEndian ? juce::ByteOrder::bigEndianInt (header + 4) : juce::ByteOrder::littleEndianInt (header + 4) };
            if (rf64DataBytes >= 0 && chunk.id == "data")
                chunk.size = rf64DataBytes;
            const auto following = fileBytes - chunk.body();
            if (mayBeUnfinished && claimsNoAudioButAudioFollows (in, chunk, end, bigEndian))
            {
                chunk.size = following;
                chunk.unfinished = true;
                chunks.list.push_back (chunk);
                break;
            }
            if (chunk.size > following)
            {
                chunks.problem = cutShort ("its " + quoted (chunk.id) + " chunk at byte " + juce::String (at) + " claims "
                                           + juce::String (chunk.size) + " bytes, but only " + juce::String (following) + " follow");
                break;
            }
            chunks.list.push_back (chunk);
            at = chunk.body() + chunk.size + (chunk.size & 1);
        }
        return chunks;
    }

    struct FormatAndAudio
    {
        const Chunk* format = nullptr;
        const Chunk* audio = nullptr;
        juce::String problem; // when either is not there, or not one of its kind, or not in order
    };

    // The one format chunk and the one audio chunk after it, which every reader needs.
    FormatAndAudio findFormatAndAudio (Chunks& chunks, const char* formatId, const char* audioKind, const char* audioId)
    {
        const auto* format = chunks.find (formatId);
        const auto* audio = chunks.find (audioId);
        if (chunks.problem.isNotEmpty())
            return { nullptr, nullptr, chunks.problem };
        if (format == nullptr)
            return { nullptr, nullptr, chunks.missing ("format chunk (" + quoted (formatId) + ")") };
        if (audio == nullptr)
            return { nullptr, nullptr, chunks.missing (juce::String (audioKind) + " chunk (" + quoted (audioId) + ")") };
        if (audio->at < format->at)
            return { nullptr, nullptr, "its audio comes before its format chunk (" + quoted (formatId) + "), an order this tool does not read" };
        return { format, audio, {} };
    }

    // WAV format codes of the encodings a user meets, by name.
    juce::String wavEncodingName (int code)
    {
        switch (code)
        {
            case 2:      return "ADPCM";
            case 6:      return "A-law";
            case 7:      return "mu-law";
            case 0x11:   return "IMA ADPCM";
            case 0x50:
            case 0x55:   return "MPEG";
            default:     return juce::String::formatted ("WAV format code 0x%04X", code);
        }
    }

    // The sub-format GUID of extensible WAV after its first two bytes (the format code), for PCM
    // and float; and the one JUCE reads as ambisonic PCM.
    bool isKnownSubFormat (const uint8_t guid[16])
    {
        static const uint8_t standardTail[14] { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
        static const uint8_t ambisonic[16] { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00 };
        return std::memcmp (guid + 2, standardTail, 14) == 0 || std::memcmp (guid, ambisonic, 16) == 0;
    }

    juce::String wavFormatProblem (juce::InputStream& in, int64_t size)
    {
        if (size < 16)
            return "its format chunk (\"fmt \") is too short (" + juce::String (size) + " bytes, not 16)";
        int code = static_cast<uint16_t> (in.readShort());
        const int channels = static_cast<uint16_t> (in.readShort());
        const auto rate = static_cast<uint32_t> (in.readInt());
        in.skipNextBytes (6); // byte rate, block align
        const int bits = static_cast<uint16_t> (in.readShort());
        if (code == 0xfffe)
        {
            if (size < 40)
                return "its format chunk (\"fmt \") is too short for the extensible format it names (" + juce::String (size) + " bytes, not 40)";
            in.skipNextBytes (8); // extension size, valid bits, channel mask
            uint8_t guid[16] {};
            in.read (guid, 16);
            if (! isKnownSubFormat (guid))
                return "it holds an extensible WAV sub-format " + hexBytes (guid, 16) + notReadSuffix;
            code = guid[0] | (guid[1] << 8);
        }

        if (const auto missing = noChannelsOrRate (channels, rate); missing.isNotEmpty())
            return missing;
        if (code == 1)
            return integerDepthProblem (bits);
        if (code == 3 && bits != 32)
            return "it holds " + juce::String (bits) + "-bit float samples" + notReadSuffix + " (it reads 32-bit float)";
        if (code != 3)
            return "it holds " + wavEncodingName (code) + " audio" + notReadSuffix;
        return {};
    }

    void putLittleEndian (std::vector<uint8_t>& bytes, uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back (static_cast<uint8_t> (value >> (8 * i)));
    }

    HeaderRepair littleEndianField (int64_t at, uint64_t value, int size)
    {
        HeaderRepair repair { at, {} };
        putLittleEndian (repair.bytes, value, size);
        return repair;
    }

    // The sizes an unfinished recording's header would have had: its audio chunk and its
    // container run to the end of the file.
    void finishWavHeader (const Chunk& audio, bool rf64, int64_t fileBytes, HeaderCheck& check)
    {
        constexpr uint64_t most32 = std::numeric_limits<uint32_t>::max();
        const auto containerBytes = static_cast<uint64_t> (fileBytes - 8);
        const auto audioBytes = static_cast<uint64_t> (audio.size);
        if (rf64)
        {
            check.repairs.push_back (littleEndianField (20, containerBytes, 8));
            check.repairs.push_back (littleEndianField (28, audioBytes, 8));
        }
        else
        {
            check.repairs.push_back (littleEndianField (4, std::min (containerBytes, most32), 4));
            check.repairs.push_back (littleEndianField (audio.at + 4, std::min (audioBytes, most32), 4));
        }
        check.repairNote = "its audio chunk (\"data\") claims no audio, as when a recording's header was never finished: "
                           "its audio was read to the end of the file";
    }

    juce::String wavProblem (juce::InputStream& in, const juce::String& kind, HeaderCheck& check)
    {
        const int64_t fileBytes = in.getTotalLength();
        const auto riffBytes32 = static_cast<uint32_t> (in.readInt());
        // A container size of 0 is one more size that an unfinished header never set.
        auto end = riffBytes32 == 0 ? fileBytes : static_cast<int64_t> (riffBytes32) + 8;
        if (chunkId (in) != "WAVE")
            return {};
        int64_t rf64DataBytes = -1;
        if (kind != "RIFF")
        {
            // RF64 gives the sizes that 32 bits cannot hold in a "ds64" chunk, first after its id.
            uint8_t ds64[24] {};
            if (! readAt (in, 12, ds64, 24) || std::memcmp (ds64, "ds64", 4) != 0)
                return "its 64-bit size chunk (\"ds64\") is missing";
            if (juce::ByteOrder::littleEndianInt (ds64 + 4) < 28)
                return "its 64-bit size chunk (\"ds64\") is too short";
            const auto riffBytes = juce::ByteOrder::littleEndianInt64 (ds64 + 8);
            const auto dataBytes = juce::ByteOrder::littleEndianInt64 (ds64 + 16);
            end = riffBytes > 0 && riffBytes < static_cast<uint64_t> (fileBytes) ? static_cast<int64_t> (riffBytes) + 8 : fileBytes;
            rf64DataBytes = dataBytes < static_cast<uint64_t> (std::numeric_limits<int64_t>::max()) ? static_cast<int64_t> (dataBytes)
                                                                                                 : std::numeric_limits<int64_t>::max();
        }

        auto chunks = walkChunks (in, 12, std::min (end, fileBytes), false, rf64DataBytes);
        const auto found = findFormatAndAudio (chunks, "fmt ", "audio", "data");
        if (found.problem.isNotEmpty())
            return found.problem;
        in.setPosition (found.format->body());
        if (const auto problem = wavFormatProblem (in, found.format->size); problem.isNotEmpty())
            return problem;
        if (found.audio->unfinished)
            finishWavHeader (*found.audio, kind != "RIFF", fileBytes, check);
        return {};
    }

    // The 80-bit extended sample rate of an AIFF header, 0 when it holds none.
    double extendedToDouble (const uint8_t bytes[10])
    {
        const int exponent = ((bytes[0] & 0x7f) << 8) | bytes[1];
        uint64_t mantissa = 0;
        for (int i = 2; i < 10; ++i)
            mantissa = (mantissa << 8) | bytes[i];
        if (mantissa == 0 || (bytes[0] & 0x80) != 0)
            return 0.0;
        return std::ldexp (static_cast<double> (mantissa), exponent - 16383 - 63);
    }

    juce::String aiffEncodingName (const juce::String& type)
    {
        const auto lower = type.toLowerCase();
        if (lower == "ulaw") return "mu-law";
        if (lower == "alaw") return "A-law";
        if (lower == "fl64") return "64-bit float";
        return "'" + type + "' compressed";
    }

    struct AiffCommon
    {
        int channels = 0;
        int64_t frames = 0;
        int bits = 0;
    };

    juce::String aiffCommonProblem (juce::InputStream& in, int64_t size, bool compressedForm, AiffCommon& common)
    {
        if (size < 18)
            return "its format chunk (\"COMM\") is too short (" + juce::String (size) + " bytes, not 18)";
        common.channels = static_cast<uint16_t> (in.readShortBigEndian());
        common.frames = static_cast<uint32_t> (in.readIntBigEndian());
        common.bits = static_cast<uint16_t> (in.readShortBigEndian());
        uint8_t rateBytes[10] {};
        in.read (rateBytes, 10);
        // JUCE's reader takes a chunk of 18 bytes as uncompressed, whatever its container says.
        const auto type = compressedForm && size > 18 ? chunkId (in) : juce::String ("NONE");

        if (const auto missing = noChannelsOrRate (common.channels, extendedToDouble (rateBytes)); missing.isNotEmpty())
            return missing;
        const bool integer = type == "NONE" || type == "twos" || type == "sowt";
        if (! integer && type != "fl32" && type != "FL32")
            return "it holds " + aiffEncodingName (type) + " audio" + notReadSuffix;
        if (! integer && common.bits != 32)
            return "it holds " + juce::String (common.bits) + "-bit float samples" + notReadSuffix + " (it reads 32-bit float)";
        return integerDepthProblem (common.bits);
    }

    // JUCE's reader reads as many comments or markers as the count of their chunk says, on past
    // the chunk's end: a damaged count of up to 65535 costs it seconds. Each must fit in the chunk.
    juce::String aiffListProblem (juce::InputStream& in, const Chunk& chunk)
    {
        const bool comments = chunk.id == "COMT";
        if (! comments && chunk.id != "MARK")
            return {};
        const auto name = juce::String (comments ? "comment" : "marker") + " chunk (" + quoted (chunk.id) + ") at byte " + juce::String (chunk.at);
        uint8_t countBytes[2] {};
        if (chunk.size < 2 || ! readAt (in, chunk.body(), countBytes, 2))
            return "its " + name + " is too short (" + juce::String (chunk.size) + " bytes, not 2)";
        const int count = (countBytes[0] << 8) | countBytes[1];
        const auto end = chunk.body() + chunk.size;
        const int entryHeaderBytes = comments ? 8 : 7; // a comment's time, marker and length; a marker's id, position and length
        int held = 0;
        for (auto at = chunk.body() + 2; held < count; ++held)
        {
            uint8_t entry[8] {};
            if (at + entryHeaderBytes > end || ! readAt (in, at, entry, entryHeaderBytes))
                break;
            // A comment's text is padded to an even size; a marker's name is a Pascal string,
            // padded with its length byte to an even size.
            const int64_t text = comments ? (entry[6] << 8) | entry[7] : entry[6];
            const auto entryBytes = entryHeaderBytes + text + (comments ? (text & 1) : 1 - (text & 1));
            if (at + entryBytes > end)
                break;
            at += entryBytes;
        }
        if (held == count)
            return {};
        return "its " + name + " is damaged: it claims " + juce::String (count) + (comments ? " comments" : " markers") + ", but its "
             + juce::String (chunk.size) + " bytes hold " + juce::String (held);
    }

    juce::String aiffProblem (juce::InputStream& in)
    {
        const int64_t fileBytes = in.getTotalLength();
        const auto end = static_cast<int64_t> (static_cast<uint32_t> (in.readIntBigEndian())) + 8;
        const auto form = chunkId (in);
        if (form != "AIFF" && form != "AIFC")
            return {};

        auto chunks = walkChunks (in, 12, std::min (end, fileBytes), true, -1, false);
        const auto found = findFormatAndAudio (chunks, "COMM", "sound", "SSND");
        if (found.problem.isNotEmpty())
            return found.problem;
        const auto* common = found.format;
        const auto* sound = found.audio;
        for (const auto& chunk : chunks.list)
            if (const auto problem = aiffListProblem (in, chunk); problem.isNotEmpty())
                return problem;

        AiffCommon shape;
        in.setPosition (common->body());
        if (const auto problem = aiffCommonProblem (in, common->size, form == "AIFC", shape); problem.isNotEmpty())
            return problem;

        if (sound->size < 8)
            return "its sound chunk (\"SSND\") is too short (" + juce::String (sound->size) + " bytes, not 8)";
        in.setPosition (sound->body());
        const auto offset = static_cast<int64_t> (static_cast<uint32_t> (in.readIntBigEndian()));
        if (offset > sound->size - 8)
            return "its sound chunk (\"SSND\") puts its audio " + juce::String (offset) + " bytes in, beyond its "
                 + juce::String (sound->size) + " bytes";
        const auto framesHeld = (sound->size - 8 - offset) / (shape.channels * shape.bits / 8);
        if (shape.frames > framesHeld)
            return "its format chunk (\"COMM\") claims " + juce::String (shape.frames) + " frames, more than the "
                 + juce::String (framesHeld) + " its sound chunk (\"SSND\") holds";
        return {};
    }

    //==============================================================================
    // FLAC: metadata blocks, then frames

    juce::String flacBlockName (int type)
    {
        static const char* const names[] { "STREAMINFO", "PADDING", "APPLICATION", "SEEKTABLE", "VORBIS_COMMENT", "CUESHEET", "PICTURE" };
        return type < 7 ? juce::String (names[type]) : "of type " + juce::String (type);
    }

    struct StreamInfo
    {
        int channels = 0;
        int bits = 0;
        uint32_t rateHz = 0;
        uint64_t frames = 0; // 0: not told
        uint8_t depthAndTotalByte = 0; // its byte 13: the depth's low bits and the total's high ones
    };

    StreamInfo parseStreamInfo (const uint8_t info[34])
    {
        StreamInfo stream;
        stream.rateHz = (static_cast<uint32_t> (info[10]) << 12) | (static_cast<uint32_t> (info[11]) << 4) | (info[12] >> 4);
        stream.channels = ((info[12] >> 1) & 7) + 1;
        stream.bits = (((info[12] & 1) << 4) | (info[13] >> 4)) + 1;
        stream.depthAndTotalByte = info[13];
        stream.frames = static_cast<uint64_t> (info[13] & 0x0f) << 32;
        for (int i = 14; i < 18; ++i)
            stream.frames |= static_cast<uint64_t> (info[i]) << (8 * (17 - i));
        return stream;
    }

    // The fewest bytes a FLAC frame takes: a header of 6 bytes, a subframe of at least 12 bits for
    // each channel (a constant of 4 bits), padding and a CRC of 2 bytes. No frame holds more than
    // 65536 samples, so this bounds how many the frames can hold.
    int64_t mostFlacFramesIn (int64_t frameBytes, int channels)
    {
        return (frameBytes / (8 + channels) + 1) * 65536;
    }

    //==============================================================================
    // FLAC frames: each begins with a header of its own checksum (CRC-8) and ends with the
    // checksum (CRC-16) of all its bytes, which a flipped bit anywhere in it breaks

    // The bytes of a stream from a position on, read a block at a time, for one pass over a
    // file's frames: a position asked for may lie at most 64 bytes before one asked for earlier.
    class ForwardBytes
    {
    public:
        ForwardBytes (juce::InputStream& source, int64_t start) : in (source), first (start) {}

        // The byte at position, or -1 beyond the end of the stream.
        int operator[] (int64_t position)
        {
            while (position >= first + static_cast<int64_t> (bytes.size()))
                if (! readMore (position))
                    return -1;
            return bytes[static_cast<size_t> (position - first)];
        }

        // Whether the stream holds text at position, read from the stream itself.
        bool holdsAt (int64_t position, const char* text)
        {
            const auto length = static_cast<int> (std::strlen (text));
            std::vector<char> found (static_cast<size_t> (length));
            return readAt (in, position, found.data(), length) && std::memcmp (found.data(), text, found.size()) == 0;
        }

    private:
        bool readMore (int64_t position)
        {
            constexpr int blockBytes = 1 << 20;
            const auto kept = std::clamp<int64_t> (position - 64 - first, 0, static_cast<int64_t> (bytes.size()));
            bytes.erase (bytes.begin(), bytes.begin() + static_cast<long> (kept));
            first += kept;
            const auto held = bytes.size();
            bytes.resize (held + blockBytes);
            const auto got = in.setPosition (first + static_cast<int64_t> (held)) ? in.read (bytes.data() + held, blockBytes) : 0;
            bytes.resize (held + static_cast<size_t> (std::max (got, 0)));
            return got > 0;
        }

        juce::InputStream& in;
        int64_t first;
        std::vector<uint8_t> bytes;
    };

    // FLAC's checksums: CRC-8 with the polynomial x^8 + x^2 + x + 1 over a frame's header, and
    // CRC-16 with x^16 + x^15 + x^2 + 1 over the whole frame, both from zero, high bit first.
    template <typename Word, unsigned int polynomial>
    struct FlacCrc
    {
        static constexpr int shift = 8 * sizeof (Word) - 8;

        static Word next (Word crc, uint8_t byte)
        {
            static const auto table = []
            {
                std::array<Word, 256> entries {};
                for (unsigned int i = 0; i < 256; ++i)
                {
                    auto r = static_cast<Word> (i << shift);
                    for (int bit = 0; bit < 8; ++bit)
                        r = static_cast<Word> ((r >> (8 * sizeof (Word) - 1)) != 0 ? (r << 1) ^ polynomial : r << 1);
                    entries[i] = r;
                }
                return entries;
            }();
            return static_cast<Word> ((crc << 8) ^ table[((crc >> shift) ^ byte) & 0xff]);
        }
    };

    using FlacHeaderCrc = FlacCrc<uint8_t, 0x07>;
    using FlacFrameCrc = FlacCrc<uint16_t, 0x8005>;

    struct FlacFrameHeader
    {
        int bytes = 0;         // of the header, its checksum included
        int64_t samples = 0;   // in the frame
        bool variable = false; // numbered by sample, not by frame
        int64_t number = 0;    // of the frame, or of its first sample
    };

    int64_t flacBlockSamples (int code, int64_t given)
    {
        if (code == 1)
            return 192;
        if (code <= 5)
            return int64_t { 576 } << (code - 2);
        if (code <= 7)
            return given + 1;
        return int64_t { 256 } << (code - 8);
    }

    // The frame header at the position, when one of a stream of this many channels stands there:
    // its sync code, reserved bits and coded number well formed and its checksum right.
    bool readFlacFrameHeader (ForwardBytes& bytes, int64_t at, int channels, FlacFrameHeader& header)
    {
        uint8_t h[16] {};
        int length = 0;
        const auto take = [&] (int count)
        {
            for (int i = 0; i < count; ++i)
            {
                const auto b = bytes[at + length];
                if (b < 0)
                    return false;
                h[length++] = static_cast<uint8_t> (b);
            }
            return true;
        };
        if (! take (4) || h[0] != 0xff || (h[1] & 0xfe) != 0xf8)
            return false;
        const int sizeCode = h[2] >> 4, rateCode = h[2] & 0x0f, channelCode = h[3] >> 4, depthCode = (h[3] >> 1) & 7;
        const int frameChannels = channelCode < 8 ? channelCode + 1 : 2;
        if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || depthCode == 3 || (h[3] & 1) != 0 || frameChannels != channels)
            return false;

        // The coded number: its first byte's leading ones give the bytes that follow it, as in UTF-8.
        header.variable = (h[1] & 1) != 0;
        if (! take (1))
            return false;
        const int lead = h[length - 1];
        const int extra = lead < 0x80 ? 0 : lead >= 0xc0 && lead < 0xfe ? (lead >= 0xfc ? 5 : lead >= 0xf8 ? 4 : lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1) : -1;
        if (extra < 0 || (extra > 4 && ! header.variable) || ! take (extra))
            return false;
        header.number = extra == 0 ? lead : lead & (0x3f >> extra);
        for (int i = length - extra; i < length; ++i)
        {
            if ((h[i] & 0xc0) != 0x80)
                return false;
            header.number = (header.number << 6) | (h[i] & 0x3f);
        }

        const int sizeBytes = sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0;
        if (! take (sizeBytes))
            return false;
        const int64_t givenSize = sizeBytes == 1 ? h[length - 1] : sizeBytes == 2 ? (h[length - 2] << 8) | h[length - 1] : 0;
        if (! take (rateCode == 12 ? 1 : rateCode > 12 ? 2 : 0) || ! take (1))
            return false;
        uint8_t crc = 0;
        for (int i = 0; i < length - 1; ++i)
            crc = FlacHeaderCrc::next (crc, h[i]);
        if (crc != h[length - 1])
            return false;
        header.bytes = length;
        header.samples = flacBlockSamples (sizeCode, givenSize);
        return true;
    }

    bool continues (const FlacFrameHeader& frame, const FlacFrameHeader& next)
    {
        return next.variable == frame.variable && next.number == frame.number + (frame.variable ? frame.samples : 1);
    }

    struct FlacFrameEnd
    {
        int64_t at = -1;            // where the frame ends; -1 when no end makes it whole by its checksum
        FlacFrameHeader next;       // the frame that begins there; none (0 bytes) after the last
        bool nextDamaged = false;   // the frame is whole, but where the next should begin no header is right
        bool framesFollow = false;  // a frame header stands somewhere after the frame's start
    };

    // What some programs append to a FLAC file after its last frame.
    bool isTagAt (ForwardBytes& bytes, int64_t at)
    {
        return bytes.holdsAt (at, "TAG") || bytes.holdsAt (at, "ID3") || bytes.holdsAt (at, "APETAGEX");
    }

    // Where the frame at `at` ends: at the first header of the frame that continues it where the
    // checksum of the bytes before it comes out right, else at the end of the file. A whole last
    // frame may be followed by a tag. Where the checksum fails, an end that makes it right (by
    // chance once in 65536 bytes) counts only where a frame's sync code or a tag follows it.
    FlacFrameEnd flacFrameEnd (ForwardBytes& bytes, int64_t at, const FlacFrameHeader& frame, int channels)
    {
        FlacFrameEnd end;
        uint16_t crc = 0;
        int64_t p = at;
        for (; p < at + frame.bytes; ++p)
            crc = FlacFrameCrc::next (crc, static_cast<uint8_t> (bytes[p]));
        int64_t firstWhole = -1, lastWhole = -1, laterHeader = -1;
        for (;; ++p)
        {
            const auto b = bytes[p];
            if (b < 0)
                break;
            FlacFrameHeader next;
            if (b == 0xff && readFlacFrameHeader (bytes, p, channels, next))
            {
                if (crc == 0 && continues (frame, next))
                {
                    end.at = p;
                    end.next = next;
                    return end;
                }
                laterHeader = laterHeader < 0 ? p : laterHeader;
            }
            if (crc == 0 && b == 0xff && (bytes[p + 1] & 0xfe) == 0xf8)
                firstWhole = firstWhole < 0 ? p : firstWhole;
            if (crc == 0 && laterHeader < 0 && isTagAt (bytes, p))
                lastWhole = p;
            crc = FlacFrameCrc::next (crc, static_cast<uint8_t> (b));
        }
        end.framesFollow = laterHeader >= 0;
        if (crc == 0)
            end.at = p;
        else if (end.framesFollow && firstWhole >= 0 && firstWhole <= laterHeader)
            end.at = firstWhole, end.nextDamaged = true;
        else if (! end.framesFollow)
            end.at = lastWhole;
        return end;
    }

    juce::String secondsText (int64_t samples, uint32_t rateHz)
    {
        return juce::String (static_cast<double> (samples) / rateHz, 2) + " s";
    }

    // Every frame, in one pass: each must be whole by its checksum and continue the numbering of
    // the one before, and together they must hold the samples STREAMINFO claims (streamInfoAt:
    // where its bytes begin). Fewer claimed is repaired: the frames hold the audio.
    juce::String flacFramesProblem (juce::InputStream& in, int64_t start, const StreamInfo& stream, int64_t streamInfoAt,
                                    HeaderCheck& check)
    {
        ForwardBytes bytes (in, start);
        FlacFrameHeader frame;
        if (! readFlacFrameHeader (bytes, start, stream.channels, frame))
            return "its first audio frame, at byte " + juce::String (start) + ", has a damaged header";
        int64_t samples = 0; // before the frame
        const auto damaged = [&stream] (int64_t at, int64_t samplesBefore)
        {
            return "its audio frame at byte " + juce::String (at) + ", " + secondsText (samplesBefore, stream.rateHz)
                 + " into the take, is damaged (its checksum does not match)";
        };
        for (auto at = start;;)
        {
            const auto end = flacFrameEnd (bytes, at, frame, stream.channels);
            if (end.nextDamaged)
                return damaged (end.at, samples + frame.samples);
            if (end.at < 0 && ! end.framesFollow && stream.frames > static_cast<uint64_t> (samples + frame.samples))
                return cutShort ("its audio ends before its header says, inside its frame at byte " + juce::String (at) + ", "
                                 + secondsText (samples, stream.rateHz) + " into the take");
            if (end.at < 0)
                return damaged (at, samples);
            samples += frame.samples;
            if (end.next.bytes == 0)
                break;
            at = end.at;
            frame = end.next;
        }

        const auto claimed = static_cast<int64_t> (stream.frames);
        if (claimed > samples)
            return cutShort ("its STREAMINFO claims " + juce::String (claimed) + " samples, but its audio frames hold " + juce::String (samples));
        if (samples > std::numeric_limits<int>::max())
            return "it is too large to align in one piece";
        if (claimed != 0 && claimed < samples)
        {
            // The total is the low 36 bits of STREAMINFO's bytes 13 to 17.
            HeaderRepair repair { streamInfoAt + 13, {} };
            repair.bytes.push_back (static_cast<uint8_t> ((stream.depthAndTotalByte & 0xf0) | ((samples >> 32) & 0x0f)));
            for (int shift = 24; shift >= 0; shift -= 8)
                repair.bytes.push_back (static_cast<uint8_t> (samples >> shift));
            check.repairs.push_back (repair);
            check.repairNote = "its STREAMINFO claims " + juce::String (claimed) + " samples (" + secondsText (claimed, stream.rateHz)
                             + "), but its audio frames hold " + juce::String (samples) + " (" + secondsText (samples, stream.rateHz)
                             + "), each whole by its checksum: all of them were read";
        }
        return {};
    }

    juce::String flacProblem (juce::InputStream& in, int64_t start, HeaderCheck& check)
    {
        const int64_t fileBytes = in.getTotalLength();
        StreamInfo stream;
        int64_t streamInfoAt = 0;
        bool last = false;
        int64_t at = start;
        for (int index = 0; ! last; ++index)
        {
            uint8_t header[4] {};
            if (! readAt (in, at, header, 4))
                return cutShort ("its metadata ends at byte " + juce::String (fileBytes) + ", inside a block header");
            last = (header[0] & 0x80) != 0;
            const int type = header[0] & 0x7f;
            const auto size = static_cast<int64_t> ((header[1] << 16) | (header[2] << 8) | header[3]);
            const auto name = flacBlockName (type);
            if (type == 127)
                return "its metadata block at byte " + juce::String (at) + " has the invalid type 127";
            if ((index == 0) != (type == 0))
                return index == 0 ? "its first metadata block is not STREAMINFO but " + name
                                  : "it has a second STREAMINFO block, at byte " + juce::String (at);
            if (type == 0 && size != 34)
                return "its STREAMINFO block is " + juce::String (size) + " bytes long, not 34";
            if (size > fileBytes - at - 4)
                return cutShort ("its " + name + " block at byte " + juce::String (at) + " claims " + juce::String (size)
                                 + " bytes, but only " + juce::String (fileBytes - at - 4) + " follow");
            if (type == 0)
            {
                uint8_t info[34] {};
                readAt (in, at + 4, info, 34);
                stream = parseStreamInfo (info);
                streamInfoAt = at + 4;
            }
            at += 4 + size;
        }

        if (const auto missing = noChannelsOrRate (stream.channels, stream.rateHz); missing.isNotEmpty())
            return missing;
        uint8_t sync[2] {};
        if (at == fileBytes)
            return stream.frames == 0 ? juce::String() : cutShort ("its audio frames are missing after its metadata");
        if (! readAt (in, at, sync, 2) || sync[0] != 0xff || (sync[1] & 0xfe) != 0xf8)
            return "its first audio frame, at byte " + juce::String (at) + ", does not begin with a frame sync code (it begins "
                 + hexBytes (sync, 2) + ")";
        const auto most = mostFlacFramesIn (fileBytes - at, stream.channels);
        if (stream.frames > static_cast<uint64_t> (most))
            return cutShort ("its STREAMINFO claims " + juce::String (static_cast<juce::int64> (stream.frames)) + " samples, more than its "
                             + juce::String (fileBytes - at) + " bytes of audio frames can hold");
        if (stream.frames > static_cast<uint64_t> (std::numeric_limits<int>::max()))
            return "it is too large to align in one piece";
        return flacFramesProblem (in, at, stream, streamInfoAt, check);
    }

    // ID3v2 tags, which some programs put before a FLAC stream: where the stream begins.
    int64_t afterId3Tag (juce::InputStream& in)
    {
        uint8_t tag[10] {};
        if (! readAt (in, 0, tag, 10) || std::memcmp (tag, "ID3", 3) != 0)
            return 0;
        const auto size = (static_cast<int64_t> (tag[6] & 0x7f) << 21) | ((tag[7] & 0x7f) << 14) | ((tag[8] & 0x7f) << 7) | (tag[9] & 0x7f);
        return 10 + size + ((tag[5] & 0x10) != 0 ? 10 : 0);
    }

    //==============================================================================
    // Ogg Vorbis: pages, each with a checksum, a granule position and the packets it ends

    uint32_t oggChecksum (const uint8_t* bytes, size_t count)
    {
        static const auto table = []
        {
            std::array<uint32_t, 256> entries {};
            for (uint32_t i = 0; i < 256; ++i)
            {
                auto r = i << 24;
                for (int bit = 0; bit < 8; ++bit)
                    r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
                entries[i] = r;
            }
            return entries;
        }();
        uint32_t crc = 0;
        for (size_t i = 0; i < count; ++i)
            crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xff];
        return crc;
    }

    struct VorbisStream
    {
        uint32_t serial = 0;
        uint32_t pageNumber = 0;      // of the last page
        bool packetOpen = false;      // the last page ended inside a packet
        int channels = 0;
        uint32_t rateHz = 0;
        int64_t longBlockSamples = 0; // blocksize 1
        int headersRead = 0;          // of the three header packets
        std::vector<uint8_t> header;  // the header packet being gathered
        int64_t packetsEnded = 0;     // the three header packets first
        int64_t granule = -1;         // of the last page that gave one after the headers
        int64_t packetsAtGranule = 0;
    };

    juce::String vorbisIdentificationProblem (const std::vector<uint8_t>& packet, VorbisStream& stream)
    {
        if (packet.size() < 30)
            return "its Vorbis identification header is " + juce::String ((int) packet.size()) + " bytes long, not 30";
        if (const auto version = juce::ByteOrder::littleEndianInt (packet.data() + 7); version != 0)
            return "it holds Vorbis of version " + juce::String (version) + notReadSuffix;
        stream.channels = packet[11];
        stream.rateHz = juce::ByteOrder::littleEndianInt (packet.data() + 12);
        const int shortExponent = packet[28] & 0x0f, longExponent = packet[28] >> 4;
        if (const auto missing = noChannelsOrRate (stream.channels, stream.rateHz); missing.isNotEmpty())
            return missing;
        if (shortExponent < 6 || longExponent > 13 || shortExponent > longExponent)
            return "its Vorbis header gives the block sizes " + juce::String (1 << shortExponent) + " and " + juce::String (1 << longExponent)
                 + ", which cannot be right";
        if ((packet[29] & 1) == 0)
            return "its Vorbis identification header is damaged (its framing bit is not set)";
        stream.longBlockSamples = int64_t { 1 } << longExponent;
        return {};
    }

    // The three header packets, in order: identification, comments, setup. A stream that does
    // not begin with a Vorbis identification header is left to the reader, which refuses it.
    juce::String headerPacketProblem (VorbisStream& stream)
    {
        const auto index = stream.headersRead++;
        const auto& packet = stream.header;
        if (index == 0)
        {
            const bool vorbis = packet.size() >= 7 && std::memcmp (packet.data(), "\x01vorbis", 7) == 0;
            stream.headersRead = vorbis ? stream.headersRead : 3;
            return vorbis ? vorbisIdentificationProblem (packet, stream) : juce::String();
        }
        if (index == 1)
            return packet.size() >= 7 && std::memcmp (packet.data(), "\x03vorbis", 7) == 0
                       ? juce::String() : "its second Vorbis header is not a comment header";
        return vorbisSetupProblem (packet, stream.channels);
    }

    // Gathers the header packets from a page's segments (a packet ends with a segment shorter
    // than 255 bytes) and checks each as it is whole.
    juce::String headerPacketsProblem (VorbisStream& stream, const std::vector<uint8_t>& page, int segments)
    {
        size_t body = 27 + static_cast<size_t> (segments);
        for (int i = 0; i < segments && stream.headersRead < 3; ++i)
        {
            const auto bytes = page[27 + static_cast<size_t> (i)];
            stream.header.insert (stream.header.end(), page.begin() + (long) body, page.begin() + (long) (body + bytes));
            body += bytes;
            if (bytes < 255)
            {
                if (const auto problem = headerPacketProblem (stream); problem.isNotEmpty())
                    return problem;
                stream.header.clear();
            }
        }
        return {};
    }

    // One logical stream, its pages in sequence, each continuing the packet the page before
    // left open and no other: the decoder would join or drop packets where these do not hold,
    // and decode headers that no check here has seen.
    juce::String pageOrderProblem (VorbisStream& stream, const uint8_t* header, int64_t at)
    {
        const auto serial = juce::ByteOrder::littleEndianInt (header + 14);
        const auto number = juce::ByteOrder::littleEndianInt (header + 18);
        const bool continued = (header[5] & 0x01) != 0;
        const auto page = "its Ogg page at byte " + juce::String (at);
        if (at == 0)
            stream.serial = serial;
        else if (serial != stream.serial)
            return page + " belongs to a second stream, which this tool does not read";
        else if (number != stream.pageNumber + 1)
            return page + " is out of sequence (number " + juce::String (number) + " after " + juce::String (stream.pageNumber) + ")";
        if (continued != stream.packetOpen)
            return page + (continued ? " continues a packet that the page before it ended" : " leaves unfinished the packet of the page before it");
        stream.pageNumber = number;
        return {};
    }

    // Each packet of Vorbis audio adds at most half a long block to the stream's length, so the
    // granule positions (the samples decoded by the end of each page, the last one the stream's
    // length) can claim no more than that between two pages.
    juce::String granuleProblem (VorbisStream& stream, int64_t granule, int64_t pageAt, bool lastPage)
    {
        constexpr int64_t headerPackets = 3;
        if (granule == -1 || stream.packetsEnded <= headerPackets)
            return {};
        if (stream.granule >= 0)
        {
            const auto most = stream.granule + (stream.packetsEnded - stream.packetsAtGranule) * stream.longBlockSamples / 2;
            if (granule < stream.granule || granule > most)
            {
                const auto claim = juce::String (granule) + " samples, where its packets end by sample " + juce::String (most) + " at most";
                return lastPage ? cutShort ("its last Ogg page claims " + claim)
                                : "its Ogg page at byte " + juce::String (pageAt) + " is damaged: it claims " + claim;
            }
        }
        stream.granule = granule;
        stream.packetsAtGranule = stream.packetsEnded;
        return {};
    }

    juce::String oggProblem (juce::InputStream& in)
    {
        const int64_t fileBytes = in.getTotalLength();
        VorbisStream stream;
        uint8_t lastFlags = 0;
        std::vector<uint8_t> page;
        for (int64_t at = 0; at < fileBytes;)
        {
            uint8_t header[27 + 255] {};
            if (! readAt (in, at, header, 27) || ! readAt (in, at + 27, header + 27, header[26]))
                return cutShort ("its last Ogg page is incomplete");
            if (std::memcmp (header, "OggS", 4) != 0 || header[4] != 0)
                return "its Ogg page at byte " + juce::String (at) + " is damaged (it does not begin with \"OggS\" and version 0)";
            const int segments = header[26];
            int64_t bodyBytes = 0, packets = 0;
            for (int i = 0; i < segments; ++i)
            {
                bodyBytes += header[27 + i];
                packets += header[27 + i] < 255 ? 1 : 0;
            }
            const auto pageBytes = 27 + segments + bodyBytes;
            if (pageBytes > fileBytes - at)
                return cutShort ("its last Ogg page is incomplete");

            page.assign (header, header + 27 + segments);
            page.resize (static_cast<size_t> (pageBytes));
            readAt (in, at + 27 + segments, page.data() + 27 + segments, static_cast<int> (bodyBytes));
            const auto stored = juce::ByteOrder::littleEndianInt (page.data() + 22);
            std::fill (page.begin() + 22, page.begin() + 26, uint8_t { 0 });
            if (oggChecksum (page.data(), page.size()) != stored)
                return "its Ogg page at byte " + juce::String (at) + " is damaged (its checksum does not match)";

            if (const auto problem = pageOrderProblem (stream, header, at); problem.isNotEmpty())
                return problem;
            stream.packetOpen = segments == 0 ? stream.packetOpen : header[27 + segments - 1] == 255;
            if (const auto problem = headerPacketsProblem (stream, page, segments); problem.isNotEmpty())
                return problem;
            if (stream.longBlockSamples > 0)
            {
                stream.packetsEnded += packets;
                const auto granule = static_cast<int64_t> (juce::ByteOrder::littleEndianInt64 (header + 6));
                if (const auto problem = granuleProblem (stream, granule, at, at + pageBytes == fileBytes); problem.isNotEmpty())
                    return problem;
            }
            lastFlags = header[5];
            at += pageBytes;
        }
        constexpr uint8_t endOfStream = 0x04;
        if ((lastFlags & endOfStream) == 0)
            return cutShort ("its last Ogg page does not end the stream");
        if (stream.headersRead < 3)
            return cutShort ("it ends before its three Vorbis headers");
        if (stream.granule > std::numeric_limits<int>::max())
            return "it is too large to align in one piece";
        return {};
    }

    void putBigEndian (char*& at, uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            *at++ = static_cast<char> ((value >> (8 * i)) & 0xff);
    }

    // The sample rate as an 80-bit extended number, as AIFF's COMM chunk holds it.
    void putExtended (char*& at, double value)
    {
        int exponent = 0;
        const auto fraction = std::frexp (value, &exponent); // value = fraction * 2^exponent, 0.5 <= fraction < 1
        const auto mantissa = static_cast<uint64_t> (std::ldexp (fraction, 64));
        putBigEndian (at, value > 0.0 ? static_cast<uint64_t> (exponent - 1 + 16383) : 0, 2);
        putBigEndian (at, value > 0.0 ? mantissa : 0, 8);
    }

    // One sample as a big-endian integer of the given width, clipped to its range.
    void putIntegerSample (char*& at, float sample, int bytes)
    {
        const auto fullScale = std::ldexp (1.0, 8 * bytes - 1);
        const auto scaled = std::round (static_cast<double> (sample) * fullScale);
        const auto clipped = std::clamp (std::isnan (scaled) ? 0.0 : scaled, -fullScale, fullScale - 1.0);
        putBigEndian (at, static_cast<uint64_t> (static_cast<int64_t> (clipped)), bytes);
    }

    void putFloatSample (char*& at, float sample)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &sample, sizeof bits);
        putBigEndian (at, bits, 4);
    }
} // namespace

namespace
{
    juce::String problemOf (juce::InputStream& in, HeaderCheck& check)
    {
        in.setPosition (0);
        const auto kind = chunkId (in);
        if (kind == "RIFF" || kind == "RF64" || kind == "BW64")
            return wavProblem (in, kind, check);
        if (kind == "FORM")
            return aiffProblem (in);
        if (kind == "OggS")
            return oggProblem (in);
        const auto flacStart = afterId3Tag (in);
        in.setPosition (flacStart);
        if (chunkId (in) == "fLaC")
            return flacProblem (in, flacStart + 4, check);
        // FLAC's and Ogg's decoders look for a stream beyond anything else a file begins with, and
        // would decode one that no check here has seen.
        return "not a WAV, AIFF, FLAC or Ogg Vorbis file";
    }
} // namespace

HeaderCheck checkHeader (juce::InputStream& in)
{
    HeaderCheck check;
    check.problem = problemOf (in, check);
    if (check.problem.isNotEmpty())
        check.repairs.clear(), check.repairNote.clear();
    return check;
}

bool writeAiff (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample,
                bool floatingPoint, bool compressedForm)
{
    compressedForm = compressedForm || floatingPoint; // plain AIFF has no float samples
    const int sampleBytes = floatingPoint ? 4 : bitsPerSample / 8;
    const int channels = audio.getNumChannels();
    const auto frames = static_cast<int64_t> (audio.getNumSamples());
    const auto soundBytes = frames * channels * sampleBytes;
    // The encoding's name as a Pascal string (its length, then its text), padded to an even size.
    const auto* const encodingName = floatingPoint ? "\x0c" "32-bit float" "" : "\x0e" "not compressed" "\0";
    const int nameBytes = floatingPoint ? 14 : 16;
    const int commBytes = compressedForm ? 18 + 4 + nameBytes : 18;
    const int versionChunkBytes = compressedForm ? 8 + 4 : 0;
    const auto formBytes = 4 + versionChunkBytes + 8 + commBytes + 8 + 8 + soundBytes + (soundBytes & 1);
    if (formBytes > std::numeric_limits<uint32_t>::max())
        return false;

    char header[96] {};
    char* at = header;
    std::memcpy (at, "FORM", 4); at += 4;
    putBigEndian (at, static_cast<uint64_t> (formBytes), 4);
    std::memcpy (at, compressedForm ? "AIFC" : "AIFF", 4); at += 4;
    if (compressedForm)
    {
        std::memcpy (at, "FVER", 4); at += 4;
        putBigEndian (at, 4, 4);
        putBigEndian (at, 0xA2805140, 4); // the AIFF-C version of 1990, the only one there is
    }
    std::memcpy (at, "COMM", 4); at += 4;
    putBigEndian (at, static_cast<uint64_t> (commBytes), 4);
    putBigEndian (at, static_cast<uint64_t> (channels), 2);
    putBigEndian (at, static_cast<uint64_t> (frames), 4);
    putBigEndian (at, static_cast<uint64_t> (floatingPoint ? 32 : bitsPerSample), 2);
    putExtended (at, sampleRate);
    if (compressedForm)
    {
        std::memcpy (at, floatingPoint ? "fl32" : "NONE", 4); at += 4;
        std::memcpy (at, encodingName, static_cast<size_t> (nameBytes)); at += nameBytes;
    }
    std::memcpy (at, "SSND", 4); at += 4;
    putBigEndian (at, static_cast<uint64_t> (8 + soundBytes), 4);
    putBigEndian (at, 0, 8); // offset and block size
    if (! out.write (header, static_cast<size_t> (at - header)))
        return false;

    constexpr int blockFrames = 4096;
    std::vector<char> block (static_cast<size_t> (blockFrames * channels * sampleBytes));
    for (int64_t start = 0; start < frames; start += blockFrames)
    {
        const auto count = static_cast<int> (std::min<int64_t> (blockFrames, frames - start));
        char* sample = block.data();
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const auto value = audio.getSample (c, static_cast<int> (start) + i);
                if (floatingPoint)
                    putFloatSample (sample, value);
                else
                    putIntegerSample (sample, value, sampleBytes);
            }
        if (! out.write (block.data(), static_cast<size_t> (sample - block.data())))
            return false;
    }
    return (soundBytes & 1) == 0 || out.writeByte (0);
}

} // namespace audiofiles
