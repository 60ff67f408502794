// The plug-in window on the plug-in's own document controller. The plug-in's code is linked into
// this executable and the simulated host loads it from the executable itself, so the host makes
// the document controller as a real host would; the plug-in instance is made here, bound to that
// controller, and its window is made on it without a screen. Pop-up menus are caught instead of
// shown: the test reads their items and picks one.
#pragma once

#include "CorvaneEditor.h"
#include "CorvaneProcessor.h"
#include "DocumentAccess.h"
#include "NativeView.h"
#include "controller_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace editorwin
{

using controllertest::controllerOf;
using controllertest::linkedPlugIn;
using controllertest::modelOf;
using controllertest::monoAudio;
using controllertest::placementAt;

inline juce::int64 idOf (const tarahost::Track& track)
{
    return corvane::identityOf (modelOf (track));
}

inline juce::int64 idOf (const tarahost::Region& region)
{
    return corvane::identityOf (modelOf (region));
}

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
    int messages = 0;
};

// A menu the window wanted to show, with the callback that takes the user's choice.
struct CaughtMenu
{
    juce::PopupMenu menu;
    std::function<void (int)> choose;

    struct Item
    {
        int id = 0;
        std::string text;
        bool enabled = false, ticked = false, header = false;
    };

    std::vector<Item> items() const
    {
        std::vector<Item> result;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            result.push_back ({ item.itemID, item.text.toStdString(), item.isEnabled, item.isTicked, item.isSectionHeader });
        }

        return result;
    }
};

//==============================================================================
// One host document with the plug-in's controller, one plug-in instance made in this process, and
// its window once opened.
class EditorWindow : public controllertest::ControllerDocument
{
protected:
    explicit EditorWindow (tarahost::DocumentOptions options = {}) : ControllerDocument (options)
    {
        controller.changeBroadcaster.addChangeListener (&changes);
    }

    ~EditorWindow() override
    {
        editor.reset();
        processor.reset();
        controller.changeBroadcaster.removeChangeListener (&changes);
    }

    // A take of silence whose source the plug-in may not read: roles change, nothing gets aligned.
    Take addSilentTake (std::optional<std::string> name, int orderIndex, double seconds = 1.0, double modStartSec = 0.0,
                        double sampleRate = 8000.0)
    {
        const auto numSamples = (int64_t) ((seconds + modStartSec) * sampleRate);
        return addTake (std::move (name), orderIndex, tarahost::Audio::silence (1, numSamples, sampleRate),
                        placementAt (0.0, seconds, modStartSec), false);
    }

    // The instance as a host binds it: all three roles unless told otherwise.
    void bind (TaraPlugInInstanceRoleFlags assignedRoles = 0)
    {
        const auto known = assignedRoles == 0 ? (TaraPlugInInstanceRoleFlags) 0 : (TaraPlugInInstanceRoleFlags) TARA_ALL_ROLES;
        extension = processor->bindToARA (doc.controller().documentControllerRef, known, assignedRoles);
        ASSERT_NE (extension, nullptr);
    }

    // The host asks this instance to play the region: its track becomes the instance's own.
    void play (const tarahost::Region& region)
    {
        extension->playbackRendererInterface->addPlaybackRegion (extension->playbackRendererRef, region.ref);
    }

    void stopPlaying (const tarahost::Region& region)
    {
        extension->playbackRendererInterface->removePlaybackRegion (extension->playbackRendererRef, region.ref);
    }

    CorvaneEditor& open()
    {
        editor = std::make_unique<CorvaneEditor> (*processor);
        editor->showMenu = [this] (juce::PopupMenu menu, const juce::PopupMenu::Options&, std::function<void (int)> choose)
        {
            menus.push_back ({ std::move (menu), std::move (choose) });
        };
        return *editor;
    }

    // Delivers the change messages and whatever else is queued.
    void pump() { doc.plugIn().pump (0); }

    corvane::Role roleOf (const tarahost::Track& track) const { return controller.getTrackRole (modelOf (track)); }

    ChangeCounter changes;
    std::unique_ptr<CorvaneProcessor> processor = std::make_unique<CorvaneProcessor>();
    std::unique_ptr<CorvaneEditor> editor;
    const TaraPlugInExtensionInstance* extension = nullptr;
    std::vector<CaughtMenu> menus;
};

} // namespace editorwin
