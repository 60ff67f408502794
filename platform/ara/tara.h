// The ARA stand-in: everything a plug-in uses of ARA and of JUCE's ARA glue, in namespace tara
// (and tara::sdk for the ARA library's own names). Plug-in code includes ARA.h, not this file.
#pragma once

#include "TaraInterface.h"
#include "TaraSdk.h"
#include "TaraChecks.h"
#include "TaraModelObjects.h"
#include "TaraDocumentController.h"
#include "TaraPlugInInstance.h"
#include "TaraAudioSourceReader.h"

// Every ARA plug-in defines this: it returns ARADocumentControllerSpecialisation::createARAFactory<Its
// document controller>(). The Audio Unit entry calls it when the host asks for the ARA factory.
const tara::sdk::ARAFactory* JUCE_CALLTYPE createARAFactory();
