// The plug-in's state in the host's project: roles, guide choices, amounts, phrase edits and cuts
// of every audio modification.
#include "DocumentArchive.h"
#include "CorvaneDocumentController.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace corvane
{

bool CorvaneDocumentController::doRestoreObjectsFromStream (ara::ARAInputStream& input, const ara::ARARestoreObjectsFilter* filter)
{
    return archive::restoreObjectsFromStream (input, filter, needsRefresh);
}

bool CorvaneDocumentController::doStoreObjectsToStream (ara::ARAOutputStream& output, const ara::ARAStoreObjectsFilter* filter)
{
    return archive::storeObjectsToStream (output, filter);
}

namespace archive
{

namespace
{

bool writeInt64 (ByteSink& sink, int64_t value)
{
    const auto bits = static_cast<uint64_t> (value);
    uint8_t bytes[8];

    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t> (bits >> (8 * i));

    return sink.write (bytes, sizeof (bytes));
}

bool writeDouble (ByteSink& sink, double value)
{
    return writeInt64 (sink, std::bit_cast<int64_t> (value));
}

// A zero byte inside the text would end it early for the reader and put everything after it out
// of step, so only the bytes before the first one are written.
bool writeString (ByteSink& sink, const std::string& text)
{
    const auto* bytes = text.c_str();
    return sink.write (bytes, std::strlen (bytes) + 1);
}

double limitEditSeconds (double seconds)
{
    // Rendering must never see a NaN; an edit of 0 is no edit.
    if (std::isnan (seconds))
        return 0.0;

    return std::clamp (seconds, -maxEditSeconds, maxEditSeconds);
}

// Counts of zero or below read nothing. A count beyond the limit marks the reader as damaged and
// gives 0, so nothing more is read.
int64_t entriesToRead (Reader& reader, int64_t count, int64_t limit)
{
    if (count > limit)
    {
        reader.markDamaged();
        return 0;
    }

    return std::max<int64_t> (count, 0);
}

// A reader refuses a whole archive for one count beyond its limits, so no list is written longer
// than the limit: the first entries are kept (the live tracks' roles come first among the items).
int64_t entriesToWrite (size_t count, int64_t limit)
{
    return std::min ((int64_t) count, limit);
}

void readEdits (Reader& reader, int64_t version, Record& record)
{
    const auto count = entriesToRead (reader, reader.readInt64(), maxEditsPerRecord);

    for (int64_t i = 0; i < count && ! reader.stopped(); ++i)
    {
        const auto key = reader.readDouble();
        PhraseEdit edit;
        edit.offset = limitEditSeconds (reader.readDouble());

        if (version >= 4)
        {
            edit.head = limitEditSeconds (reader.readDouble());
            edit.tail = limitEditSeconds (reader.readDouble());
        }

        // A NaN key has no place in an ordered map.
        if (! reader.stopped() && ! std::isnan (key))
            record.phraseEdits.insert_or_assign (key, edit);
    }
}

void readCuts (Reader& reader, Record& record)
{
    const auto count = entriesToRead (reader, reader.readInt64(), maxCutsPerRecord);

    for (int64_t i = 0; i < count && ! reader.stopped(); ++i)
    {
        const auto cut = reader.readDouble();

        if (! reader.stopped() && ! std::isnan (cut))
            record.cuts.insert (cut);
    }
}

void readItems (Reader& reader, Record& record)
{
    const auto count = entriesToRead (reader, reader.readInt64(), maxItemsPerRecord);

    for (int64_t i = 0; i < count && ! reader.stopped(); ++i)
    {
        StoredItem item;
        item.trackName = reader.readString();
        item.orderIndex = reader.readInt64();
        item.role = reader.readInt64();
        item.guideKey = reader.readString();

        if (! reader.stopped())
            record.items.push_back (std::move (item));
    }
}

std::string textOrEmpty (const char* text)
{
    return text != nullptr ? std::string (text) : std::string();
}

} // namespace

//==============================================================================
bool writeHeader (ByteSink& sink, int64_t recordCount)
{
    return writeInt64 (sink, -currentVersion) && writeInt64 (sink, recordCount);
}

bool writeRecord (ByteSink& sink, const Record& record)
{
    if (! writeString (sink, record.persistentID) || ! writeDouble (sink, record.timingAmount))
        return false;

    const auto numEdits = entriesToWrite (record.phraseEdits.size(), maxEditsPerRecord);

    if (! writeInt64 (sink, numEdits))
        return false;

    const auto editsEnd = std::next (record.phraseEdits.begin(), numEdits);

    for (auto edit = record.phraseEdits.begin(); edit != editsEnd; ++edit)
        if (! writeDouble (sink, edit->first) || ! writeDouble (sink, edit->second.offset)
            || ! writeDouble (sink, edit->second.head) || ! writeDouble (sink, edit->second.tail))
            return false;

    const auto numCuts = entriesToWrite (record.cuts.size(), maxCutsPerRecord);

    if (! writeInt64 (sink, numCuts))
        return false;

    const auto cutsEnd = std::next (record.cuts.begin(), numCuts);

    for (auto cut = record.cuts.begin(); cut != cutsEnd; ++cut)
        if (! writeDouble (sink, *cut))
            return false;

    if (! writeDouble (sink, record.pitchAmount) || ! writeInt64 (sink, record.legacyFlag ? 1 : 0))
        return false;

    if (record.legacyFlag && (! writeInt64 (sink, record.legacyRole) || ! writeString (sink, record.legacyGuideKey)))
        return false;

    const auto numItems = entriesToWrite (record.items.size(), maxItemsPerRecord);

    if (! writeInt64 (sink, numItems))
        return false;

    const auto itemsEnd = std::next (record.items.begin(), numItems);

    for (auto item = record.items.begin(); item != itemsEnd; ++item)
        if (! writeString (sink, item->trackName) || ! writeInt64 (sink, item->orderIndex)
            || ! writeInt64 (sink, item->role) || ! writeString (sink, item->guideKey))
            return false;

    return true;
}

bool writeArchive (ByteSink& sink, const std::vector<Record>& records)
{
    if (! writeHeader (sink, (int64_t) records.size()))
        return false;

    for (const auto& record : records)
        if (! writeRecord (sink, record))
            return false;

    return true;
}

//==============================================================================
bool Reader::readExactly (void* destination, size_t numBytes)
{
    const auto got = stopped() ? 0 : source.read (destination, numBytes);

    if (got == numBytes && ! source.failed())
        return true;

    if (state == ReadStatus::ok)
        state = source.failed() ? ReadStatus::failed : ReadStatus::ended;

    std::memset (destination, 0, numBytes);
    return false;
}

int64_t Reader::readInt64()
{
    uint8_t bytes[8];

    if (! readExactly (bytes, sizeof (bytes)))
        return 0;

    uint64_t bits = 0;

    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t> (bytes[i]) << (8 * i);

    return static_cast<int64_t> (bits);
}

double Reader::readDouble()
{
    return std::bit_cast<double> (readInt64());
}

std::string Reader::readString()
{
    std::string text;
    char byte = 0;

    while (readExactly (&byte, 1) && byte != 0)
        text.push_back (byte);

    return text;
}

void Reader::markDamaged() noexcept
{
    if (state == ReadStatus::ok)
        state = ReadStatus::damaged;
}

Header readHeader (Reader& reader)
{
    Header header;
    const auto first = reader.readInt64();

    if (first >= -currentVersion && first <= -2)
    {
        header.version = -first;
        header.recordCount = reader.readInt64();
    }
    else
    {
        // Version 1 has no marker: its first int64 is the record count (-1 and below -7 read as none).
        header.recordCount = first;
    }

    header.recordCount = std::max<int64_t> (header.recordCount, 0);
    return header;
}

Record readRecord (Reader& reader, int64_t version)
{
    Record record;
    record.persistentID = reader.readString();

    if (version <= 6)
    {
        record.legacyFlag = true;
        record.legacyRole = reader.readInt64();
    }

    record.timingAmount = reader.readDouble();

    if (version >= 2 && version <= 6)
        record.legacyGuideKey = reader.readString();

    if (version >= 3)
        readEdits (reader, version, record);

    if (version >= 5)
        readCuts (reader, record);

    if (version >= 6)
        record.pitchAmount = reader.readDouble();

    if (version >= 7)
    {
        record.legacyFlag = reader.readInt64() != 0;

        if (record.legacyFlag)
        {
            record.legacyRole = reader.readInt64();
            record.legacyGuideKey = reader.readString();
        }

        readItems (reader, record);
    }

    return record;
}

Contents readArchive (ByteSource& source)
{
    Reader reader (source);
    Contents contents;
    const auto header = readHeader (reader);
    contents.version = header.version;

    for (int64_t i = 0; i < header.recordCount && ! reader.stopped(); ++i)
    {
        auto record = readRecord (reader, header.version);

        if (! reader.stopped())
            contents.records.push_back (std::move (record));
    }

    contents.status = reader.status();
    return contents;
}

//==============================================================================
size_t InputStreamSource::read (void* destination, size_t numBytes)
{
    // The reader asks for 8 bytes at most.
    const auto got = stream.read (destination, (int) std::min<size_t> (numBytes, 1 << 20));
    return got > 0 ? (size_t) got : 0;
}

Role roleFromArchive (int64_t storedRole) noexcept
{
    switch (storedRole)
    {
        case 1:  return Role::Guide;
        case 2:  return Role::Double;
        default: return Role::None;
    }
}

std::vector<TrackInfo> tracksOf (const CorvaneAudioModification& modification)
{
    std::vector<TrackInfo> tracks;

    for (auto* region : modification.getPlaybackRegions())
    {
        auto* track = region->getRegionSequence();

        if (track == nullptr)
            continue;

        const bool listed = std::any_of (tracks.begin(), tracks.end(), [track] (const TrackInfo& t) { return t.sequence == track; });

        if (! listed)
            tracks.push_back ({ track, textOrEmpty (track->getName()), (int64_t) track->getOrderIndex() });
    }

    return tracks;
}

namespace
{
void takeSavedItem (TrackRoles& roles, const TrackInfo& track, size_t index)
{
    auto& entry = roles.entries[track.sequence];
    entry.role = roles.saved[index].role;
    entry.guideKey = roles.saved[index].guideKey;
    roles.saved.erase (roles.saved.begin() + (std::ptrdiff_t) index);
}

// An entry that the archive leaves out: it gives the track no role and no guide.
bool holdsNothing (const TrackRoleEntry& entry)
{
    return entry.role == Role::None && entry.guideKey.empty();
}

bool holdsRole (const TrackRoles& roles, const TrackInfo& track)
{
    const auto entry = roles.entries.find (track.sequence);
    return entry != roles.entries.end() && ! holdsNothing (entry->second);
}

using TrackSet = std::set<const ara::ARARegionSequence*>;

// The items in the order a restore matches them: the live tracks' roles (and the tracks stored
// without one) in the order of their tracks, then the waiting items in theirs.
std::vector<StoredItem> itemsInMatchOrder (const TrackRoles& roles, const std::vector<TrackInfo>& tracks, const TrackSet& storedWithoutRole)
{
    std::vector<StoredItem> items;

    for (const auto& track : tracks)
    {
        if (holdsRole (roles, track))
        {
            const auto& entry = roles.entries.at (track.sequence);
            items.push_back ({ track.name, track.orderIndex, (int64_t) entry.role, entry.guideKey });
        }
        else if (storedWithoutRole.count (track.sequence) != 0)
        {
            items.push_back ({ track.name, track.orderIndex, (int64_t) Role::None, {} });
        }
    }

    for (const auto& saved : roles.saved)
        items.push_back ({ saved.name, saved.orderIndex, (int64_t) saved.role, saved.guideKey });

    return items;
}

// The tracks stored with nothing that a restore of these items into the same document would
// give an item: one waiting for a track of the same name, or one stored for a track like it.
TrackSet tracksTakingOthersItems (const std::vector<StoredItem>& items, const TrackRoles& roles,
                                  const std::vector<TrackInfo>& tracks, const TrackSet& storedWithoutRole)
{
    TrackRoles restored;

    for (const auto& item : items)
        restored.saved.push_back ({ item.trackName, item.orderIndex, roleFromArchive (item.role), item.guideKey });

    matchSavedRoles (restored, tracks);
    TrackSet taking;

    for (const auto& track : tracks)
        if (restored.entries.count (track.sequence) != 0 && ! holdsRole (roles, track)
            && storedWithoutRole.count (track.sequence) == 0)
            taking.insert (track.sequence);

    return taking;
}

// Each round stores more tracks without a role, so there are at most as many rounds as tracks.
std::vector<StoredItem> itemsRestoringTo (const TrackRoles& roles, const std::vector<TrackInfo>& tracks)
{
    TrackSet storedWithoutRole;

    for (;;)
    {
        auto items = itemsInMatchOrder (roles, tracks, storedWithoutRole);

        // Only what is written is restored.
        items.resize (std::min (items.size(), (size_t) maxItemsPerRecord));
        const auto taking = tracksTakingOthersItems (items, roles, tracks, storedWithoutRole);

        if (taking.empty())
            return items;

        storedWithoutRole.insert (taking.begin(), taking.end());
    }
}
} // namespace

void matchSavedRoles (TrackRoles& roles, const std::vector<TrackInfo>& tracks)
{
    if (tracks.empty())
        return;

    const auto waiting = [&roles] (const TrackInfo& track)
    {
        return roles.entries.count (track.sequence) == 0 && ! roles.saved.empty();
    };

    for (const auto& track : tracks)
    {
        if (! waiting (track))
            continue;

        const auto item = std::find_if (roles.saved.begin(), roles.saved.end(), [&track] (auto& saved)
        {
            return saved.name == track.name && saved.orderIndex == track.orderIndex;
        });

        if (item != roles.saved.end())
            takeSavedItem (roles, track, (size_t) (item - roles.saved.begin()));
    }

    for (const auto& track : tracks)
    {
        if (! waiting (track))
            continue;

        const auto sameName = [&track] (auto& other) { return other.name == track.name; };
        const auto itemsNamed = std::count_if (roles.saved.begin(), roles.saved.end(), sameName);
        const auto tracksNamed = std::count_if (tracks.begin(), tracks.end(), [&] (const TrackInfo& other)
        {
            return sameName (other) && roles.entries.count (other.sequence) == 0;
        });

        if (itemsNamed == 1 && tracksNamed == 1)
        {
            const auto item = std::find_if (roles.saved.begin(), roles.saved.end(), sameName);
            takeSavedItem (roles, track, (size_t) (item - roles.saved.begin()));
        }
    }

    if (roles.legacyPending)
    {
        for (const auto& track : tracks)
            if (roles.entries.count (track.sequence) == 0)
                roles.entries[track.sequence] = roles.legacy;

        roles.legacyPending = false;
        roles.legacy = {};
    }
}

Record recordOf (const CorvaneAudioModification& modification)
{
    const auto tracks = tracksOf (modification);

    // A restore matches the roles at the end of its edit. Stored as that match would leave them
    // now, they come back the same, also where the editor or a refresh gave a track a role since
    // the last edit ended, which can leave a waiting item one track of its name to go to.
    auto roles = modification.trackRoles;
    matchSavedRoles (roles, tracks);

    Record record;
    record.persistentID = modification.getPersistentID();
    record.timingAmount = modification.timingAmount.load();
    record.phraseEdits = modification.phraseEdits;
    record.cuts = modification.cuts;
    record.pitchAmount = modification.pitchAmount.load();
    record.legacyFlag = roles.legacyPending;

    if (roles.legacyPending)
    {
        record.legacyRole = (int64_t) roles.legacy.role;
        record.legacyGuideKey = roles.legacy.guideKey;
    }

    record.items = itemsRestoringTo (roles, tracks);
    return record;
}

void applyRecord (const Record& record, CorvaneAudioModification& modification)
{
    auto& roles = modification.trackRoles;
    roles.entries.clear();
    roles.saved.clear();

    for (const auto& item : record.items)
        roles.saved.push_back ({ item.trackName, item.orderIndex, roleFromArchive (item.role), item.guideKey });

    const auto legacyRole = roleFromArchive (record.legacyRole);
    roles.legacyPending = record.legacyFlag && legacyRole != Role::None;
    roles.legacy = roles.legacyPending ? TrackRoleEntry { legacyRole, record.legacyGuideKey } : TrackRoleEntry {};

    // A NaN TIGHTNESS falls back to the amount a new modification starts with.
    modification.timingAmount = std::isnan (record.timingAmount) ? 1.0 : std::clamp (record.timingAmount, 0.0, 1.0);
    modification.pitchAmount = std::isfinite (record.pitchAmount) ? std::clamp (record.pitchAmount, 0.0, 1.0) : 0.0;
    modification.phraseEdits = record.phraseEdits;
    modification.cuts = record.cuts;
}

bool storeModifications (ByteSink& sink, const std::vector<const CorvaneAudioModification*>& modifications)
{
    if (! writeHeader (sink, (int64_t) modifications.size()))
        return false;

    for (const auto* modification : modifications)
        if (! writeRecord (sink, recordOf (*modification)))
            return false;

    return true;
}

bool restoreModifications (ByteSource& source, const ModificationLookup& modificationFor)
{
    Reader reader (source);
    const auto header = readHeader (reader);

    // Stopping at the archive's end also bounds the work a record count far beyond it could ask for.
    for (int64_t i = 0; i < header.recordCount && ! reader.stopped(); ++i)
    {
        const auto record = readRecord (reader, header.version);

        // A record cut short is not applied: its missing fields would read as zeros and wipe the
        // user's settings of that modification.
        if (reader.stopped())
            break;

        if (auto* modification = modificationFor (record.persistentID))
            applyRecord (record, *modification);
    }

    return reader.status() == ReadStatus::ok || reader.status() == ReadStatus::ended;
}

bool storeObjectsToStream (ara::ARAOutputStream& output, const ara::ARAStoreObjectsFilter* filter)
{
    OutputStreamSink sink (output);
    return storeModifications (sink, filter != nullptr ? filter->getAudioModificationsToStore<CorvaneAudioModification>()
                                                       : std::vector<const CorvaneAudioModification*>());
}

bool restoreObjectsFromStream (ara::ARAInputStream& input, const ara::ARARestoreObjectsFilter* filter, bool& needsRefresh)
{
    InputStreamSource source (input);
    const bool ok = restoreModifications (source, [filter] (const std::string& persistentID) -> CorvaneAudioModification*
    {
        return filter != nullptr ? filter->getAudioModificationToRestoreStateWithID<CorvaneAudioModification> (persistentID.c_str())
                                 : nullptr;
    });

    needsRefresh = true;
    return ok;
}

} // namespace archive
} // namespace corvane
