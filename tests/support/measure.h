// Measurements the test suites check signal processing with: pitch of a steady stretch of voice,
// note onsets from the energy envelope, and level. Simple on purpose, so a failing test points at
// the code under test and not at these.
#pragma once

#include <cstddef>
#include <vector>

namespace testsupport
{

// Fundamental of a steady, periodic stretch x[0 .. n) in Hz, or 0 when it is not periodic enough
// (unvoiced, silent, or n too short for two periods of minHz). Cumulative mean normalised
// difference function (the lag's difference energy over its running mean), first dip below 0.15,
// parabolic interpolation around that minimum. Within about 1 cent on steady harmonic tones of
// 80 .. 1000 Hz with n >= 4096 at 44.1 kHz; vibrato averages over the stretch.
double estimatePitchHz (const float* x, size_t n, double sampleRate, double minHz = 60.0, double maxHz = 1000.0);

// Pitch of the stretch [startSec, endSec) of a signal, as above; 0 when it lies outside.
double pitchInSec (const std::vector<float>& x, double sampleRate, double startSec, double endSec);

struct OnsetOptions
{
    double windowSec = 0.005;    // RMS window of the envelope, centred
    double hopSec = 0.001;       // envelope resolution
    double floorDb = -20.0;      // an onset must rise above the loudest envelope value + floorDb
    double rearmDb = -12.0;      // after an onset, the envelope must fall this far below the note's peak
    double minGapSec = 0.06;     // shortest time between two onsets
    double peakSearchSec = 0.12; // the note's early peak is searched this long after the trigger
};

// Note onsets in seconds, ascending. An onset is the moment the RMS envelope first reaches half
// the amplitude (-6 dB) of the note's early peak, on a rise that crosses the floor, climbs at
// least 6 dB out of its valley and follows a fall of rearmDb below the previous note's peak. Two takes with the same attack
// shape are thus measured at the same point of the attack, whatever their levels: good to a few
// milliseconds on the demo takes' notes.
std::vector<double> detectOnsetsSec (const float* x, size_t n, double sampleRate, const OnsetOptions& options = {});

// For each expected time, the nearest detected onset minus the expected time, in seconds; NaN
// where none lies within toleranceSec.
std::vector<double> onsetErrorsSec (const std::vector<double>& detected, const std::vector<double>& expected, double toleranceSec);

// 20 log10 of the RMS of x[0 .. n); -200 for silence or n = 0.
double rmsDb (const float* x, size_t n);

// Pitch difference in cents, 1200 log2 (hz / referenceHz).
double centsBetween (double hz, double referenceHz);

} // namespace testsupport
