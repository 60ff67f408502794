/*  The Audio Unit entry of a plug-in library: what a host finds by name in the library and uses to
    make and run plug-in instances. Plain C; stands in for Apple's component interface.

    A plug-in library exports exactly two symbols, TANDRIXAUFactory and JuceAUFactory, which return
    the same TandrixAUInterface. Its copy of JUCE stays inside the library.

    Threads:
    - The host's main thread is the plug-in's message thread. Every call runs there, except
      render, which runs on the host's audio thread, and the reading of the ARA factory.
    - The plug-in's message loop (JUCE timers, asynchronous calls, change messages) only runs
      while the host pumps it with runMessageLoop.

    An instance's life: createInstance, getARAFactory (the property that carries the ARA factory),
    bindToDocumentController (once), setBusLayout, setOfflineRender, prepare, render ... render,
    release, destroyInstance. An instance goes before the ARA document controller it is bound to.

    The component: one main input and one main output bus (mono or stereo, the same on both), no
    MIDI, no parameters, one unnamed program, no tail, and an empty state.
*/
#ifndef TANDRIX_AU_H
#define TANDRIX_AU_H

#include "TaraInterface.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TANDRIX_AU_INTERFACE_VERSION 1

typedef struct TandrixAUInstanceTag* TandrixAUInstance;

/* What the host's play head reports for one block. */
typedef struct TandrixAUPlayHeadState
{
    TaraBool hasPosition; /* 0: the play head reports no position at all */
    TaraBool isPlaying;
    TaraBool hasTimeInSamples;
    int64_t timeInSamples;
    TaraBool hasTimeInSeconds;
    double timeInSeconds;
} TandrixAUPlayHeadState;

typedef struct TandrixAUInterface
{
    uint32_t version; /* TANDRIX_AU_INTERFACE_VERSION */

    /* Runs the plug-in's message loop on the calling (main) thread for about this long. */
    void (*runMessageLoop) (int32_t milliseconds);

    TandrixAUInstance (*createInstance) (void); /* NULL when the plug-in makes no processor */
    void (*destroyInstance) (TandrixAUInstance);

    /* Component properties. Strings live as long as the instance. */
    const char* (*getName) (TandrixAUInstance);
    int32_t (*getNumPrograms) (TandrixAUInstance);
    int32_t (*getCurrentProgram) (TandrixAUInstance);
    void (*setCurrentProgram) (TandrixAUInstance, int32_t index);
    const char* (*getProgramName) (TandrixAUInstance, int32_t index);
    int32_t (*getNumParameters) (TandrixAUInstance);
    TaraBool (*acceptsMidi) (TandrixAUInstance);
    TaraBool (*producesMidi) (TandrixAUInstance);
    double (*getTailSeconds) (TandrixAUInstance);
    int32_t (*getNumBuses) (TandrixAUInstance, TaraBool isInput);
    int32_t (*getBusChannels) (TandrixAUInstance, TaraBool isInput, int32_t busIndex); /* -1: no such bus */
    /* Asks for this layout of the main buses (0 channels: no such bus); false when refused. */
    TaraBool (*setBusLayout) (TandrixAUInstance, int32_t inputChannels, int32_t outputChannels);

    /* The instance's state: returns its size and copies at most capacity bytes. */
    int64_t (*getState) (TandrixAUInstance, uint8_t* buffer, int64_t capacity);
    void (*setState) (TandrixAUInstance, const uint8_t* data, int64_t size);

    /* ARA: the factory (any thread) and the binding to one document controller, with the roles the
       host knows of and those it gives (roles it does not know of are given too). NULL when the
       instance is already bound or is no ARA plug-in. */
    const TaraFactory* (*getARAFactory) (TandrixAUInstance);
    const TaraPlugInExtensionInstance* (*bindToDocumentController) (TandrixAUInstance, TaraDocumentControllerRef,
                                                                    TaraPlugInInstanceRoleFlags knownRoles,
                                                                    TaraPlugInInstanceRoleFlags assignedRoles);

    /* Rendering. */
    void (*setOfflineRender) (TandrixAUInstance, TaraBool offline);
    TaraBool (*prepare) (TandrixAUInstance, double sampleRate, int32_t maximumFramesPerSlice);
    void (*release) (TandrixAUInstance);
    /* Audio thread, between prepare and release. The host's input is in the channels on entry and
       the output replaces it. playHead NULL: the host gives no play head. */
    void (*render) (TandrixAUInstance, float* const* channels, int32_t numChannels, int32_t numFrames,
                    const TandrixAUPlayHeadState* playHead);

    /* The plug-in window, made without a screen. */
    TaraBool (*hasEditor) (TandrixAUInstance);
    TaraBool (*openEditor) (TandrixAUInstance, int32_t* width, int32_t* height);
    void (*closeEditor) (TandrixAUInstance);
} TandrixAUInterface;

typedef const TandrixAUInterface* (*TandrixAUFactoryFunction) (void);

#ifdef __cplusplus
}
#endif

#endif
