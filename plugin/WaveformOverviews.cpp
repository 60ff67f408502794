// Waveform overviews of the regions' own audio for the editor, made on the controller's pool and
// cached per region.
#include "CorvaneDocumentController.h"

namespace corvane
{

// Not built yet: no region has an overview to show.
std::vector<std::shared_ptr<const Overview>> CorvaneDocumentController::getTrackOverviews (ara::ARARegionSequence*)
{
    return {};
}

} // namespace corvane
