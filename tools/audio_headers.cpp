#include "audio_headers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace audiofiles
{

namespace
{
    const juce::String notReadSuffix = ", an encoding this tool does not read";

    juce::String chunkId (juce::InputStream& in)
    {
        char id[4] {};
        return in.read (id, 4) == 4 ? juce::String (id, 4) : juce::String();
    }

    juce::String noChannelsOrRate (int channels, bool hasRate)
    {
        if (channels == 0)
            return "its header gives no channels";
        if (! hasRate)
            return "its header gives no sample rate";
        return {};
    }

    juce::String audioBeforeFormat (const char* formatChunk)
    {
        return juce::String ("its audio comes before its format chunk (\"") + formatChunk + "\"), an order this tool does not read";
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

    juce::String wavFormatProblem (juce::InputStream& in, int64_t size)
    {
        if (size < 16)
            return "its format chunk is too short";
        int code = static_cast<uint16_t> (in.readShort());
        const int channels = static_cast<uint16_t> (in.readShort());
        const auto rate = static_cast<uint32_t> (in.readInt());
        in.skipNextBytes (6); // byte rate, block align
        const int bits = static_cast<uint16_t> (in.readShort());
        if (code == 0xfffe && size >= 40)
        {
            in.skipNextBytes (8); // extension size, valid bits, channel mask
            code = static_cast<uint16_t> (in.readShort()); // the first two bytes of the sub-format GUID
        }

        if (const auto missing = noChannelsOrRate (channels, rate > 0); missing.isNotEmpty())
            return missing;
        if (code == 1 && ! (bits == 8 || bits == 16 || bits == 24 || bits == 32))
            return "it holds " + juce::String (bits) + "-bit integer samples" + notReadSuffix + " (it reads 8, 16, 24 and 32-bit)";
        if (code == 3 && bits != 32)
            return "it holds " + juce::String (bits) + "-bit float samples" + notReadSuffix + " (it reads 32-bit float)";
        if (code != 1 && code != 3)
            return "it holds " + wavEncodingName (code) + " audio" + notReadSuffix;
        return {};
    }

    juce::String wavProblem (juce::InputStream& in)
    {
        in.skipNextBytes (4); // RIFF size
        if (chunkId (in) != "WAVE")
            return {};
        while (! in.isExhausted())
        {
            const auto id = chunkId (in);
            const auto size = static_cast<int64_t> (static_cast<uint32_t> (in.readInt()));
            const auto bodyStart = in.getPosition();
            if (id == "data")
                return audioBeforeFormat ("fmt ");
            if (id == "fmt ")
                return wavFormatProblem (in, size);
            if (id.isEmpty() || ! in.setPosition (bodyStart + size + (size & 1)))
                break;
        }
        return "it has no format chunk (\"fmt \")";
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

    juce::String aiffCommonProblem (juce::InputStream& in, int64_t size, bool compressedForm)
    {
        if (size < 18)
            return "its format chunk is too short";
        const int channels = static_cast<uint16_t> (in.readShortBigEndian());
        in.skipNextBytes (4); // frames
        const int bits = static_cast<uint16_t> (in.readShortBigEndian());
        uint8_t rateBytes[10] {};
        in.read (rateBytes, 10);
        const auto type = compressedForm && size >= 22 ? chunkId (in) : juce::String ("NONE");

        if (const auto missing = noChannelsOrRate (channels, extendedToDouble (rateBytes) > 0.0); missing.isNotEmpty())
            return missing;
        const bool integer = type == "NONE" || type == "twos" || type == "sowt";
        if (! integer && type != "fl32" && type != "FL32")
            return "it holds " + aiffEncodingName (type) + " audio" + notReadSuffix;
        if (integer && ! (bits == 8 || bits == 16 || bits == 24 || bits == 32))
            return "it holds " + juce::String (bits) + "-bit integer samples" + notReadSuffix + " (it reads 8, 16, 24 and 32-bit)";
        return {};
    }

    juce::String aiffProblem (juce::InputStream& in)
    {
        in.skipNextBytes (4); // FORM size
        const auto form = chunkId (in);
        if (form != "AIFF" && form != "AIFC")
            return {};
        while (! in.isExhausted())
        {
            const auto id = chunkId (in);
            const auto size = static_cast<int64_t> (static_cast<uint32_t> (in.readIntBigEndian()));
            const auto bodyStart = in.getPosition();
            if (id == "SSND")
                return audioBeforeFormat ("COMM");
            if (id == "COMM")
                return aiffCommonProblem (in, size, form == "AIFC");
            if (id.isEmpty() || ! in.setPosition (bodyStart + size + (size & 1)))
                break;
        }
        return "it has no format chunk (\"COMM\")";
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

juce::String headerProblem (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return {};
    const auto kind = chunkId (in);
    if (kind == "RIFF" || kind == "RF64" || kind == "BW64")
        return wavProblem (in);
    if (kind == "FORM")
        return aiffProblem (in);
    return {};
}

bool oggEndsWhole (const juce::File& file)
{
    juce::FileInputStream in (file);
    const auto fileBytes = in.failedToOpen() ? 0 : in.getTotalLength();
    int64_t at = 0;
    uint8_t lastFlags = 0;
    while (at < fileBytes)
    {
        uint8_t header[27] {};
        if (! in.setPosition (at) || in.read (header, 27) != 27 || std::memcmp (header, "OggS", 4) != 0)
            return false;
        uint8_t lacing[255] {};
        const int segments = header[26];
        if (in.read (lacing, segments) != segments)
            return false;
        int64_t bodyBytes = 0;
        for (int i = 0; i < segments; ++i)
            bodyBytes += lacing[i];
        at += 27 + segments + bodyBytes;
        lastFlags = header[5];
    }
    constexpr uint8_t endOfStream = 0x04;
    return fileBytes > 0 && at == fileBytes && (lastFlags & endOfStream) != 0;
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
