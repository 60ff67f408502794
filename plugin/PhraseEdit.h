// A user's manual edit of one phrase of a double.
#pragma once

namespace corvane
{

// Seconds; positive moves later.
struct PhraseEdit
{
    double offset = 0.0; // move of the whole phrase on the aligned output
    double head = 0.0;   // extra move of its start edge
    double tail = 0.0;   // extra move of its end edge
};

} // namespace corvane
