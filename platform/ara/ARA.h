// The one place where plug-in code meets ARA. Plug-in code writes
//     ara::ARAPlaybackRegion, ara::ARADocumentControllerSpecialisation, ara::ARAAudioSourceReader, ...
// for the classes of JUCE's ARA glue, and
//     ara_sdk::ARAFactory, ara_sdk::ARAAudioModificationHostRef, ara_sdk::PlugIn::DocumentController, ...
// for the names of the ARA library itself. Here both are the stand-in (namespaces tara and
// tara::sdk); on macOS, with JUCE built with ARA, the port swaps these two aliases:
//     namespace ara = juce;   namespace ara_sdk = ::ARA;
// and includes JUCE's ARA headers instead of tara.h.
#pragma once

#include "tara.h"

namespace ara = tara;
namespace ara_sdk = tara::sdk;
