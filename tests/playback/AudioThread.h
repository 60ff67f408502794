// The tests' stand-in for a host's audio thread. What a job running on an AudioThread allocates,
// releases, waits for and locks is counted (audio_thread_probe.h). Jobs are made and destroyed on
// the calling thread, so only the job's own work counts.
#pragma once

#include "audio_thread_probe.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace playbacktest
{

// True on an AudioThread while it runs a job.
inline thread_local bool onAudioThread = false;

class AudioThread
{
public:
    AudioThread() : thread ([this] { loop(); }) {}

    ~AudioThread()
    {
        waitUntilIdle();

        {
            const std::lock_guard lock (mutex);
            quit = true;
        }

        wake.notify_all();
        thread.join();
    }

    // Runs job there and waits up to timeoutMs for it. False when it has not finished by then: it
    // is still running, and waitUntilIdle() waits for it (release whatever it may wait for first).
    bool run (std::function<void()> job, int timeoutMs = 10000)
    {
        start (std::move (job));

        std::unique_lock lock (mutex);
        const bool finished = wake.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                             [this] { return state == State::done; });

        if (finished)
            clearLocked();

        return finished;
    }

    // Starts job there and returns at once; waitUntilIdle() waits for it.
    void start (std::function<void()> job)
    {
        waitUntilIdle();

        const std::lock_guard lock (mutex);
        current = std::move (job);
        state = State::queued;
        wake.notify_all();
    }

    void waitUntilIdle()
    {
        std::unique_lock lock (mutex);
        wake.wait (lock, [this] { return state != State::queued && state != State::running; });
        clearLocked();
    }

    AudioThread (const AudioThread&) = delete;
    AudioThread& operator= (const AudioThread&) = delete;

private:
    enum class State { idle, queued, running, done };

    // The job is destroyed here, on the calling thread, not on the audio thread.
    void clearLocked()
    {
        current = nullptr;
        state = State::idle;
    }

    void loop()
    {
        std::unique_lock lock (mutex);

        for (;;)
        {
            wake.wait (lock, [this] { return quit || state == State::queued; });

            if (quit)
                return;

            state = State::running;
            lock.unlock();

            {
                const audioprobe::ScopedCounting counted;
                onAudioThread = true;
                current();
                onAudioThread = false;
            }

            lock.lock();
            state = State::done;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> current;
    State state = State::idle;
    bool quit = false;
    std::thread thread;
};

} // namespace playbacktest
