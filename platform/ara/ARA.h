// The one place where plug-in code meets ARA. Plug-in code writes
//     ara::ARAPlaybackRegion, ara::ARADocumentControllerSpecialisation, ara::ARAAudioSourceReader, ...
// for the classes of JUCE's ARA glue, and
//     ara_sdk::ARAFactory, ara_sdk::ARAAudioModificationHostRef, ara_sdk::PlugIn::DocumentController, ...
// for the names of the ARA library itself. Here both are the stand-in (namespaces tara and
// tara::sdk); on macOS, with JUCE built with ARA, the port swaps these two aliases:
//     namespace ara = juce;   namespace ara_sdk = ::ARA;
// and includes JUCE's ARA headers instead of tara.h. The stand-in declares the same types,
// constness and ownership as those headers (names come back as
// ara_sdk::PlugIn::OptionalProperty<ara_sdk::ARAUtf8String>, persistent IDs as const std::string&),
// and every target that compiles plug-in code carries the JucePlugin_ARA... settings that JUCE's
// factory configuration reads.
#pragma once

// JUCE's ARA glue spans both modules: the model objects and renderers live in the processors
// module, the audio source reader in the formats module.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "tara.h"

namespace ara = tara;
namespace ara_sdk = tara::sdk;
