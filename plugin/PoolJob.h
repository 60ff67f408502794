// A job on the document controller's pool. The message thread names it by its ticket, which the
// controller never hands out twice, so that asking it to stop never reaches another job that
// happens to live where a finished one did.
#pragma once

#include "talign.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace corvane
{

class PoolJob : public juce::ThreadPoolJob
{
public:
    PoolJob (const juce::String& name, uint64_t ticketOfJob) : ThreadPoolJob (name), ticket (ticketOfJob) {}

    const uint64_t ticket;

protected:
    // What the engine's long stages ask, and the job between them: true from the moment the pool
    // asks the job to stop (the controller's teardown, or a region that no longer needs it).
    talign::StopQuery stopQuery() { return [this] { return shouldExit(); }; }
};

} // namespace corvane
