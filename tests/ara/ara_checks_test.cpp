// The host rules as pure functions: each case is one call situation and the verdict it must get.
#include "TaraChecks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
using tara::checks::Violation;

struct Case
{
    const char* what;
    Violation got;
    Violation expected;
};

TEST (AraChecks, VerdictsForHostCalls)
{
    using namespace tara::checks;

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
        { "controller with objects left", checkControllerDestruction (true, 3, 0), Violation::childrenStillAlive },
        { "controller with an instance bound", checkControllerDestruction (true, 0, 1), Violation::instancesStillBound },
        { "empty controller", checkControllerDestruction (true, 0, 0), Violation::none },
        { "first binding", checkBinding (true, false), Violation::none },
        { "second binding", checkBinding (true, true), Violation::alreadyBound },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.got, c.expected) << c.what << ": " << describe (c.got);
}

TEST (AraChecks, EveryViolationHasItsOwnText)
{
    std::set<std::string> texts;

    for (int v = (int) Violation::none; v <= (int) Violation::missingHostInterface; ++v)
        texts.insert (tara::checks::describe ((Violation) v));

    EXPECT_EQ (texts.size(), (size_t) Violation::missingHostInterface + 1);
}

} // namespace
