/*
 * Maps fractional frame indices through a table of positions, converts frequency to cents against
 * 440 Hz, and writes indented debug lines to stdout only while TALIGN_DEBUG is set.
 */
#include "talign.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talign
{

// Interpolates linearly between neighbouring entries and extrapolates with slope 1 past either
// end; with positions {10, 20, 40}, frame 1.5 gives 30 and frame 3 gives 41.
double positionAt (const std::vector<double>& positions, double frame)
{
    if (positions.empty() || std::isnan (frame))
        return frame;

    const auto last = static_cast<double> (positions.size() - 1);

    if (frame <= 0.0)
        return positions.front() + frame;

    if (frame >= last)
        return positions.back() + (frame - last);

    const auto k = static_cast<size_t> (frame);
    const auto f = frame - static_cast<double> (k);
    return positions[k] + (positions[k + 1] - positions[k]) * f;
}

double centsFromHz (double hz)
{
    // The negated test also catches NaN, so zero, negative and NaN input all give NaN.
    if (! (hz > 0.0))
        return std::numeric_limits<double>::quiet_NaN();

    return 1200.0 * std::log2 (hz / 440.0);
}

bool debugEnabled()
{
    return std::getenv ("TALIGN_DEBUG") != nullptr;
}

void debugLine (const char* format, ...)
{
    if (! debugEnabled())
        return;

    // Formatted into one buffer first: every stdio call locks the stream on its own, so a line
    // written in pieces could have another thread's line land in the middle of it.
    constexpr char indent[] = "    ";
    constexpr size_t indentLength = sizeof (indent) - 1;
    char local[512];
    std::vector<char> large;
    char* line = local;

    va_list args;
    va_start (args, format);
    va_list again;
    va_copy (again, args);
    const int length = std::vsnprintf (local + indentLength, sizeof (local) - indentLength - 1, format, args);
    va_end (args);

    if (length < 0)
    {
        va_end (again);
        return;
    }

    const auto textLength = static_cast<size_t> (length);

    // vsnprintf reports the full length even when it truncates, and up to 506 characters fit
    // beside the indent; longer text is formatted again from the copied list because the first one
    // was consumed.
    if (textLength + indentLength + 1 >= sizeof (local))
    {
        large.resize (indentLength + textLength + 2);
        line = large.data();
        std::vsnprintf (line + indentLength, textLength + 1, format, again);
    }

    va_end (again);
    std::memcpy (line, indent, indentLength);
    // The newline takes the terminator's place, so the line is written without it.
    line[indentLength + textLength] = '\n';
    std::fwrite (line, 1, indentLength + textLength + 1, stdout);
}

} // namespace talign
