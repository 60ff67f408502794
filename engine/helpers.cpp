#include "talign.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace talign
{

double positionAt (const std::vector<double>& positions, double frame)
{
    if (positions.empty())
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

    std::fputs ("    ", stdout);
    va_list args;
    va_start (args, format);
    std::vprintf (format, args);
    va_end (args);
    std::fputc ('\n', stdout);
}

} // namespace talign
