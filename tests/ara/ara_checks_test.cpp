// The host rules as pure functions: each case is one call situation and the verdict it must get.
#include "TaraChecks.h"

#include <gtest/gtest.h>

#include <cmath>

#include <set>
#include <string>

namespace
{
using tara::checks::Violation;

// One row of the table: a label printed on failure, the verdict the check returned and the one it
// must return.
struct Case
{
    const char* what;
    Violation got;
    Violation expected;
};

TEST (AraChecks, VerdictsForHostCalls)
{
    using namespace tara::checks;
    // checkContentUpdate takes its span duration by pointer, where null means the whole source;
    // NaN shows that a missing number gets the same verdict as a negative one.
    const double halfSecond = 0.5, noTime = 0.0, backwards = -0.5, notANumber = std::nan ("");

    // Argument roles read off the rows: the first flag is whether the call is on the message
    // thread, the second whether an edit is open, the third whether the object is known; when two
    // rules fail, the row for thread before edit fixes which verdict is reported. Each check runs
    // once, as the array is built, before any expectation is tested.
    const Case cases[] = {
        { "model change inside an edit", checkModelChange (true, true), Violation::none },
        { "model change outside an edit", checkModelChange (true, false), Violation::notInsideEdit },
        { "model change off the message thread", checkModelChange (false, true), Violation::notOnMessageThread },
        { "thread is checked before the edit", checkModelChange (false, false), Violation::notOnMessageThread },
        { "begin outside an edit", checkBeginEditing (true, false), Violation::none },
        { "begin inside an edit", checkBeginEditing (true, true), Violation::alreadyEditing },
        { "end inside an edit", checkEndEditing (true, true), Violation::none },
        { "end outside an edit", checkEndEditing (true, false), Violation::notEditing },
        { "any call off the message thread", checkControllerCall (false), Violation::notOnMessageThread },
        { "childless object destroyed in an edit", checkDestruction (true, true, true, 0), Violation::none },
        { "parent destroyed before its children", checkDestruction (true, true, true, 2), Violation::childrenStillAlive },
        { "destroyed twice", checkDestruction (true, true, false, 0), Violation::unknownObject },
        { "destroyed outside an edit", checkDestruction (true, false, true, 0), Violation::notInsideEdit },
        { "region still played by a renderer", checkRegionDestruction (true, true, true, 1), Violation::regionStillInRenderer },
        { "region played by no renderer", checkRegionDestruction (true, true, true, 0), Violation::none },
        { "controller with objects left", checkControllerDestruction (true, 3), Violation::childrenStillAlive },
        { "empty controller (instances may still be bound)", checkControllerDestruction (true, 0), Violation::none },
        { "controller destroyed off the message thread", checkControllerDestruction (false, 0), Violation::notOnMessageThread },
        { "first binding", checkBinding (true, false), Violation::none },
        { "second binding", checkBinding (true, true), Violation::alreadyBound },
        { "reader made on the message thread", checkReaderThread (true), Violation::none },
        { "reader made elsewhere", checkReaderThread (false), Violation::readerOffMessageThread },
        { "renderer's regions changed while released", checkRendererRegionChange (true, false), Violation::none },
        { "renderer's regions changed while prepared", checkRendererRegionChange (true, true), Violation::regionChangeWhilePrepared },
        { "region of equal spans", checkRegionProperties (0.5, 0.5, false), Violation::none },
        { "empty region", checkRegionProperties (0.0, 0.0, false), Violation::none },
        { "region of negative duration", checkRegionProperties (-0.5, -0.5, false), Violation::negativeProperty },
        { "region with no number for a duration", checkRegionProperties (std::nan (""), 0.5, true), Violation::negativeProperty },
        { "stretched region without time-stretching", checkRegionProperties (0.5, 1.0, false), Violation::durationsDiffer },
        { "stretched region with time-stretching", checkRegionProperties (0.5, 1.0, true), Violation::none },
        { "source of 48 kHz, empty", checkSourceProperties (48000.0, 0, 2), Violation::none },
        { "source without a rate", checkSourceProperties (0.0, 100, 2), Violation::negativeProperty },
        { "source of negative length", checkSourceProperties (48000.0, -1, 2), Violation::negativeProperty },
        { "source of negative channel count", checkSourceProperties (48000.0, 100, -1), Violation::negativeProperty },
        { "source updated with access off", checkSourceUpdate (true, true, true, false), Violation::none },
        { "source updated with access on", checkSourceUpdate (true, true, true, true), Violation::sampleAccessEnabled },
        { "unknown source updated", checkSourceUpdate (true, true, false, false), Violation::unknownObject },
        { "source updated outside an edit", checkSourceUpdate (true, false, true, false), Violation::notInsideEdit },
        { "content of the whole source", checkContentUpdate (true, true, true, nullptr), Violation::none },
        { "content over a span", checkContentUpdate (true, true, true, &halfSecond), Violation::none },
        { "content over an empty span", checkContentUpdate (true, true, true, &noTime), Violation::none },
        { "content over a span of negative duration", checkContentUpdate (true, true, true, &backwards), Violation::negativeProperty },
        { "content over a span without a duration", checkContentUpdate (true, true, true, &notANumber), Violation::negativeProperty },
        { "content of an unknown source", checkContentUpdate (true, true, false, nullptr), Violation::unknownObject },
        { "content updated outside an edit", checkContentUpdate (true, false, true, nullptr), Violation::notInsideEdit },
    };

    // EXPECT rather than ASSERT, so every row is checked; on failure the label and the returned
    // verdict's text show which situation broke.
    for (const auto& c : cases)
        EXPECT_EQ (c.got, c.expected) << c.what << ": " << describe (c.got);
}

// describe must give each verdict its own text, so a message always names one violation.
TEST (AraChecks, EveryViolationHasItsOwnText)
{
    std::set<std::string> texts;

    // Walks every value from none to missingHostInterface, which holds only while
    // missingHostInterface is the last value and the values have no gaps.
    for (int v = (int) Violation::none; v <= (int) Violation::missingHostInterface; ++v)
        texts.insert (tara::checks::describe ((Violation) v));

    // A duplicated text shrinks the set: with values 0 to N, N + 1 distinct texts are needed.
    EXPECT_EQ (texts.size(), (size_t) Violation::missingHostInterface + 1);
}

} // namespace
