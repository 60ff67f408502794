// The plug-in window. It holds the panel, which draws everything, and is the glue between the
// panel and the document controller: it finds the controller anew whenever it needs it, listens to
// its change messages, keeps the edited track, follows the host's play position, refreshes the
// panel from the controller's state, carries out the panel's requests, and fits itself to a host
// container view that resizes without telling the plug-in. While it exists the instance's ARA
// editor view counts as open. Message thread only.
#pragma once

#include "ARA.h"
#include "CorvaneDocumentController.h"
#include "CorvanePanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <set>

class CorvaneProcessor;

class CorvaneEditor : public juce::AudioProcessorEditor,
                      public ara::AudioProcessorEditorARAExtension,
                      private juce::Timer,
                      private juce::ChangeListener
{
public:
    explicit CorvaneEditor (CorvaneProcessor&);
    ~CorvaneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // 30 times a second: follows the host's play position; early on and then every fourth tick,
    // fits the window to the host's container and refreshes.
    void timerCallback() override;

    //==============================================================================
    // The document controller behind this instance's ARA binding, or null (also once the host has
    // closed its document).
    corvane::CorvaneDocumentController* findController() const;

    // This instance's own track: the track of the first of its playback renderer's regions that
    // has one; null without a playback renderer.
    ara::ARARegionSequence* findHostTrack() const;

    // Keeps the edited track while it is one of the document's tracks, else takes the host track.
    ara::ARARegionSequence* validateEditedTrack (corvane::CorvaneDocumentController&);

    // Rebuilds what the window shows from the controller's state.
    void refresh();

    // Resizes the window to the host's container view when the host changed it behind our back.
    void fitToHostContainer();

    using GuidePick = std::function<void (ara::ARARegionSequence* guide)>;

    // The "Follow which guide?" menu of the document's guides, `current` ticked; `pick` runs when
    // the user chooses one, never when the menu is dismissed or there is no guide.
    void chooseGuide (corvane::CorvaneDocumentController&, ara::ARARegionSequence* current, GuidePick pick);

    //==============================================================================
    // The panel's requests (see CorvanePanel); tracks and regions arrive as identities.
    void guidePressed();
    void alignPressed();
    void tightnessReleased (double value);
    void pitchReleased (double value);
    void beforeAfterPressed (bool before);
    void selectTrack (juce::int64 track);
    void chooseGuideFor (juce::int64 track);
    void seek (double seconds, bool startPlayback);
    void toggleMute (juce::int64 track);
    void toggleSolo (juce::int64 track);
    void editPhrase (juce::int64 region, double phraseStart, corvane::PhraseEdit edit);
    void resetEdits (juce::int64 track);
    void cut (juce::int64 region, double phraseStart, double phraseEnd, double cutTime);
    void uncut (juce::int64 region, double leftPhraseStart, double cutTime);

    //==============================================================================
    CorvaneProcessor& processor;
    corvane::CorvanePanel panel;
    juce::WeakReference<corvane::CorvaneDocumentController> listenedController;
    ara::ARARegionSequence* editedTrack = nullptr; // an identity until found among the document's tracks
    int tickCount = 0;

    // Puts a pop-up menu on screen and hands the chosen item number to the callback (0 when
    // dismissed). Shows JUCE's menu; a test without a screen replaces it.
    std::function<void (juce::PopupMenu, const juce::PopupMenu::Options&, std::function<void (int)>)> showMenu;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void listenTo (corvane::CorvaneDocumentController*);
    void fillState (corvane::CorvaneDocumentController&, corvane::PanelState&);
    void toggleTrackIn (std::set<const ara::ARARegionSequence*> corvane::CorvaneDocumentController::* set, juce::int64 track);
    void setAmount (std::atomic<double> corvane::CorvaneAudioModification::* amount, double value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
