/*
 * Holds only the audio modification's out-of-line destructor.
 */
#include "CorvaneAudioModification.h"

namespace corvane
{

CorvaneAudioModification::~CorvaneAudioModification() = default;

} // namespace corvane
