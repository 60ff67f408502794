// The process-wide ARA factory. Its settings (name, maker, version, identifiers) come from the
// plug-in's JucePlugin_ definitions in plugin/CMakeLists.txt; the API generations and the empty
// lists (no older archives, no analysis, no playback transformations, no audio-file chunks) are
// the configuration's defaults. JUCE's ARA glue offers API generations 3 to 5; our stand-in
// knows only 3 and 4.

#include "CorvaneDocumentController.h"

// The configuration and the entry built on it are function-local statics of the entry, so the
// first call builds them once, also when hosts call from several threads at the same time.
const ara_sdk::ARAFactory* JUCE_CALLTYPE createARAFactory()
{
    return ara::ARADocumentControllerSpecialisation::createARAFactory<corvane::CorvaneDocumentController>();
}
