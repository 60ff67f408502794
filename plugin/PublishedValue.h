// A value that one thread (the message thread) replaces now and then and that other threads (the
// host's audio threads) read at any moment without waiting, allocating or freeing anything.
//
// A reader enters by counting itself in one of two reader counts and loading the current value;
// what it sees stays alive until it leaves. The publishing thread frees a replaced value only once
// both counts have been seen at zero after the replacement: a reader that could have loaded the
// old value counted itself in before the replacement and stays counted until it is done with it.
// New readers are steered to the count that is not being waited for, so a count that holds up
// the freeing drains within the time that one reader stays. Replaced values that are still
// visible wait in a list until the next publish or the next freeUnreadRetired.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace corvane
{

template <typename Value>
class PublishedValue
{
public:
    PublishedValue() : current (new Value()) {}

    // No reader may be inside.
    ~PublishedValue() { delete current.load(); }

    //==============================================================================
    // Publishing thread only. Readers that enter from now on see next; the old value is freed
    // here, now or in a later call, never by a reader.
    void publish (std::unique_ptr<const Value> next)
    {
        retired.push_back ({ std::unique_ptr<const Value> (current.exchange (next.release())), { true, true } });
        freeUnreadRetired();
    }

    // Publishing thread only. Frees the replaced values that no reader can see any more.
    void freeUnreadRetired()
    {
        for (size_t side = 0; side < readers.size(); ++side)
            if (readers[side].load() == 0)
                for (auto& old : retired)
                    old.mayBeRead[side] = false;

        std::erase_if (retired, [] (const Retired& old) { return ! old.mayBeRead[0] && ! old.mayBeRead[1]; });

        bool waitingFor[2] = { false, false };

        for (const auto& old : retired)
            for (size_t side = 0; side < 2; ++side)
                waitingFor[side] = waitingFor[side] || old.mayBeRead[side];

        if (waitingFor[0] != waitingFor[1])
            enterSide.store (waitingFor[0] ? 1 : 0);
        else if (waitingFor[0])
            enterSide.store (1 - enterSide.load());
    }

    // Publishing thread only: replaced values that are not freed yet.
    size_t numRetired() const noexcept { return retired.size(); }

    //==============================================================================
    // Any thread. Reads the value published last, which stays valid while this lives: two atomic
    // increments and two loads, no wait, no allocation, no release.
    class ScopedRead
    {
    public:
        explicit ScopedRead (const PublishedValue& published) noexcept
            : count (published.readers[(size_t) published.enterSide.load()]),
              value ((count.fetch_add (1), *published.current.load()))
        {
        }

        ~ScopedRead() { count.fetch_sub (1); }

        const Value& operator*() const noexcept { return value; }
        const Value* operator->() const noexcept { return &value; }

        ScopedRead (const ScopedRead&) = delete;
        ScopedRead& operator= (const ScopedRead&) = delete;

    private:
        std::atomic<int>& count;
        const Value& value;
    };

    PublishedValue (const PublishedValue&) = delete;
    PublishedValue& operator= (const PublishedValue&) = delete;

private:
    struct Retired
    {
        std::unique_ptr<const Value> value;
        std::array<bool, 2> mayBeRead; // not yet seen that count at zero since it was replaced
    };

    // Every operation on these is sequentially consistent: a reader's count comes before its load
    // of the value, and the replacement before the publisher's look at the counts.
    std::atomic<const Value*> current;
    mutable std::array<std::atomic<int>, 2> readers {};
    std::atomic<int> enterSide { 0 };

    std::vector<Retired> retired; // publishing thread only
};

} // namespace corvane
