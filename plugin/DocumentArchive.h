// The document archive: the byte stream in which the host keeps, with its project, the settings of
// the audio modifications (TIGHTNESS and PITCH, phrase edits, cuts, and the roles of the tracks
// that use each modification). It is the plug-in's only persistent format, and projects saved
// with every earlier version of it must keep loading.
//
// Encodings: int64 = 8 bytes, two's complement, little-endian; double = its IEEE 754 bit pattern
// written as an int64; string = the UTF-8 bytes and one zero byte. No magic, checksum or padding.
//
//     int64 -7                 version marker (the negated version)
//     int64 N                  number of records, then N times:
//       string                 persistent ID of the audio modification
//       double                 TIGHTNESS
//       int64 E, E x 4 doubles phrase edits: key (phrase start, modification time), offset, head, tail
//       int64 C, C x double    cuts (modification time), ascending
//       double                 PITCH
//       int64 0|1              legacy flag; when 1: int64 role, string guide key
//       int64 S, S x (string track name, int64 order index, int64 role, string guide key)
//
// Older archives as read: a first int64 in -7..-2 is the negated version; anything else is a
// version-1 record count. Per record, versions 1-6 hold a role (int64) after the persistent ID,
// 2-6 a guide key after TIGHTNESS, 3-7 edits (key and offset only in 3), 5-7 cuts, 6-7 PITCH,
// and only 7 the legacy flag and the items.
//
// The byte layer (ByteSink, ByteSource, Record, the write and read functions) knows nothing of
// the document and is what the tests pin down byte for byte; the hook layer at the end maps
// records to and from the controller's audio modifications.
#pragma once

#include "ARA.h"
#include "CorvaneAudioModification.h"
#include "PhraseEdit.h"
#include "TrackRoles.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace corvane::archive
{

inline constexpr int64_t currentVersion = 7;

// Reading limits per record. No modification holds that many, so a larger count means the archive
// is damaged: everything after it would be read out of step. The writer never writes more than
// these: it keeps the first entries of a longer list.
inline constexpr int64_t maxEditsPerRecord = 100000;
inline constexpr int64_t maxCutsPerRecord = 100000;
inline constexpr int64_t maxItemsPerRecord = 10000;

// Edit values are limited to this many seconds either way when read.
inline constexpr double maxEditSeconds = 2.0;

//==============================================================================
// Where the archive's bytes go.
class ByteSink
{
public:
    virtual ~ByteSink() = default;

    // False when the bytes could not be written.
    virtual bool write (const void* data, size_t numBytes) = 0;
};

// Where the archive's bytes come from.
class ByteSource
{
public:
    virtual ~ByteSource() = default;

    // Copies up to numBytes and returns how many it copied: fewer at the end of the archive or
    // when the read failed.
    virtual size_t read (void* destination, size_t numBytes) = 0;

    // The host reported a failed read. Stays set.
    virtual bool failed() const = 0;
};

//==============================================================================
// One track item of a version-7 record: the role a track had in the modification.
struct StoredItem
{
    std::string trackName;   // empty when the host gave the track no name
    int64_t orderIndex = 0;
    int64_t role = 0;        // 0 none, 1 guide, 2 double as stored; other values read as none
    std::string guideKey;
};

// One record as it stands in the archive. Amounts and roles are kept as stored: the clamps and
// role decoding belong to applying a record, not to reading it. Edits and cuts are already in
// their ordered containers (a repeated key keeps the later edit, a repeated cut is kept once),
// with edit values limited to ±maxEditSeconds; a NaN edit value reads as 0, and edits with a NaN
// key and NaN cuts are left out, since they have no place in an ordered container.
struct Record
{
    std::string persistentID;
    double timingAmount = 1.0;
    std::map<double, PhraseEdit> phraseEdits;
    std::set<double> cuts;
    double pitchAmount = 0.0;
    bool legacyFlag = false;     // always set for records of versions 1 to 6
    int64_t legacyRole = 0;
    std::string legacyGuideKey;
    std::vector<StoredItem> items;
};

//==============================================================================
// Writing (always the current version). Each returns false at the first write that fails. Lists
// longer than the reading limits are written up to them.
bool writeHeader (ByteSink&, int64_t recordCount);
bool writeRecord (ByteSink&, const Record&);
bool writeArchive (ByteSink&, const std::vector<Record>&);

//==============================================================================
// How reading stands.
enum class ReadStatus
{
    ok,        // every byte asked for was there
    ended,     // the archive ended early
    failed,    // the host reported a failed read
    damaged    // a count beyond the reading limits: what follows cannot be read in step
};

// Reads the archive's encodings. Once a read comes up short, fails or meets a damaged count,
// every later read gives zero or the empty string without touching the source.
class Reader
{
public:
    explicit Reader (ByteSource& byteSource) noexcept : source (byteSource) {}

    int64_t readInt64();
    double readDouble();
    std::string readString(); // the bytes up to the first zero byte, unchanged

    void markDamaged() noexcept;
    ReadStatus status() const noexcept { return state; }
    bool stopped() const noexcept { return state != ReadStatus::ok; }

private:
    bool readExactly (void* destination, size_t numBytes);

    ByteSource& source;
    ReadStatus state = ReadStatus::ok;
};

struct Header
{
    int64_t version = 1;
    int64_t recordCount = 0; // zero or below: no records
};

Header readHeader (Reader&);

// Reads one record of the given version. The record is whole only when the reader's status is
// still ok afterwards; a record read up to a stop carries what was read before it.
Record readRecord (Reader&, int64_t version);

// The whole archive: its version, the records read whole, and how reading ended. Reading stops
// at the first record that cannot be read whole, which is then left out.
struct Contents
{
    int64_t version = 1;
    std::vector<Record> records;
    ReadStatus status = ReadStatus::ok;
};

Contents readArchive (ByteSource&);

//==============================================================================
// The hook layer: records made from and applied to audio modifications. Message thread.

// The host's archive streams as a sink and a source.
class OutputStreamSink : public ByteSink
{
public:
    explicit OutputStreamSink (juce::OutputStream& s) noexcept : stream (s) {}
    bool write (const void* data, size_t numBytes) override { return stream.write (data, numBytes); }

private:
    juce::OutputStream& stream;
};

class InputStreamSource : public ByteSource
{
public:
    explicit InputStreamSource (ara::ARAInputStream& s) noexcept : stream (s) {}
    size_t read (void* destination, size_t numBytes) override;
    bool failed() const override { return stream.failed(); }

private:
    ara::ARAInputStream& stream;
};

Role roleFromArchive (int64_t storedRole) noexcept;

// The live tracks of a modification: each track of its regions once, in the order of their first
// region; regions without a track are passed over.
std::vector<TrackInfo> tracksOf (const CorvaneAudioModification&);

// Gives the live tracks of one modification (as tracksOf lists them) the roles saved for them:
// first by name and order index, then by name alone where that is unambiguous on both sides;
// then any role left by an older archive to every track still without one. A track that
// already has an entry keeps it. A modification without tracks keeps everything waiting.
void matchSavedRoles (TrackRoles&, const std::vector<TrackInfo>& tracks);

// The modification's state as a record. Its roles are those the end of the host's next edit
// leaves (roles still waiting go to the tracks that can take them then), as items that a restore
// into the same document matches back to the same tracks: the roles of its live tracks that hold
// anything first, in the order of tracksOf, then the items still waiting for their tracks, so that
// those survive the next save. A live track without a role that a restore would give an item
// meant for another (one waiting for a track of its name, or that of a track like it) is stored
// as well, with no role, which it then takes instead.
Record recordOf (const CorvaneAudioModification&);

// Replaces the modification's state with the record's: the live tracks lose their entries and
// get their roles from the saved items at the end of the host's next edit (matchSavedRoles);
// amounts are limited to 0..1 (a NaN TIGHTNESS becomes the initial 1, a non-finite PITCH 0).
void applyRecord (const Record&, CorvaneAudioModification&);

// The archive of the given modifications, in order. False at the first write that fails.
bool storeModifications (ByteSink&, const std::vector<const CorvaneAudioModification*>&);

// Applies each record read whole to the modification that modificationFor gives for its
// persistent ID (records without one are passed over). A record that the archive's end, a failed
// read or a damaged count cuts short is not applied; the records before it stay applied.
// False when the host reported a failed read or the archive is damaged.
using ModificationLookup = std::function<CorvaneAudioModification* (const std::string& persistentID)>;
bool restoreModifications (ByteSource&, const ModificationLookup& modificationFor);

// The controller's two archive hooks. A restore always asks for a refresh.
bool storeObjectsToStream (ara::ARAOutputStream&, const ara::ARAStoreObjectsFilter*);
bool restoreObjectsFromStream (ara::ARAInputStream&, const ara::ARARestoreObjectsFilter*, bool& needsRefresh);

} // namespace corvane::archive
