// Archive bytes for the tests: a builder that spells the encodings out by hand (independent of the
// plug-in's writer), and a memory sink and source that can fail from a given byte on, as a host's
// archive writer and reader can.
#pragma once

#include "DocumentArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace archivetest
{

using Bytes = std::vector<uint8_t>;

// Appends encodings: int64 and double little-endian, strings with their zero byte.
class ByteBuilder
{
public:
    ByteBuilder& int64 (int64_t value)
    {
        auto bits = static_cast<uint64_t> (value);

        for (int i = 0; i < 8; ++i, bits >>= 8)
            bytes.push_back (static_cast<uint8_t> (bits & 0xff));

        return *this;
    }

    ByteBuilder& real (double value) { return int64 (std::bit_cast<int64_t> (value)); }

    ByteBuilder& text (const std::string& value)
    {
        bytes.insert (bytes.end(), value.begin(), value.end());
        bytes.push_back (0);
        return *this;
    }

    ByteBuilder& raw (const Bytes& more)
    {
        bytes.insert (bytes.end(), more.begin(), more.end());
        return *this;
    }

    Bytes bytes;
};

// Writes into memory; every write that touches byte failFromByte or a later one fails and writes
// nothing, as the simulated host's archive writer does.
class MemorySink : public corvane::archive::ByteSink
{
public:
    explicit MemorySink (int64_t failFrom = -1) : failFromByte (failFrom) {}

    bool write (const void* data, size_t numBytes) override
    {
        if (failures > 0)
            ++writesAfterFailure;

        if (failFromByte >= 0 && (int64_t) (bytes.size() + numBytes) > failFromByte)
        {
            ++failures;
            return false;
        }

        const auto* first = static_cast<const uint8_t*> (data);
        bytes.insert (bytes.end(), first, first + numBytes);
        return true;
    }

    Bytes bytes;
    int64_t failFromByte;
    int failures = 0;
    int writesAfterFailure = 0;
};

// Reads from memory; a read that touches byte failFromByte or a later one fails, copies nothing
// and leaves the source failed.
class MemorySource : public corvane::archive::ByteSource
{
public:
    explicit MemorySource (Bytes content, int64_t failFrom = -1) : bytes (std::move (content)), failFromByte (failFrom) {}

    size_t read (void* destination, size_t numBytes) override
    {
        ++readCalls;
        const auto count = std::min (numBytes, bytes.size() - position);

        if (failure || count == 0)
            return 0;

        if (failFromByte >= 0 && (int64_t) (position + count) > failFromByte)
        {
            failure = true;
            return 0;
        }

        std::memcpy (destination, bytes.data() + position, count);
        position += count;
        return count;
    }

    bool failed() const override { return failure; }

    Bytes bytes;
    int64_t failFromByte;
    size_t position = 0;
    bool failure = false;
    int64_t readCalls = 0;
};

// Comparisons that name the field that differs. Values bit for bit.
inline void expectItems (const std::vector<corvane::archive::StoredItem>& actual,
                         const std::vector<corvane::archive::StoredItem>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_EQ (actual[i].trackName, expected[i].trackName) << "item " << i;
        EXPECT_EQ (actual[i].orderIndex, expected[i].orderIndex) << "item " << i;
        EXPECT_EQ (actual[i].role, expected[i].role) << "item " << i;
        EXPECT_EQ (actual[i].guideKey, expected[i].guideKey) << "item " << i;
    }
}

inline bool sameEdits (const std::map<double, corvane::PhraseEdit>& a, const std::map<double, corvane::PhraseEdit>& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(), [] (const auto& x, const auto& y)
    {
        return x.first == y.first && x.second.offset == y.second.offset
            && x.second.head == y.second.head && x.second.tail == y.second.tail;
    });
}

inline void expectSame (const corvane::archive::Record& actual, const corvane::archive::Record& expected)
{
    EXPECT_EQ (actual.persistentID, expected.persistentID);
    EXPECT_EQ (actual.timingAmount, expected.timingAmount);
    EXPECT_TRUE (sameEdits (actual.phraseEdits, expected.phraseEdits));
    EXPECT_EQ (actual.cuts, expected.cuts);
    EXPECT_EQ (actual.pitchAmount, expected.pitchAmount);
    EXPECT_EQ (actual.legacyFlag, expected.legacyFlag);
    EXPECT_EQ (actual.legacyRole, expected.legacyRole);
    EXPECT_EQ (actual.legacyGuideKey, expected.legacyGuideKey);
    expectItems (actual.items, expected.items);
}

} // namespace archivetest
