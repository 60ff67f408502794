// Records what a component and its children ask to have repainted, as a host's window would collect
// it: installed on the top component it catches every repaint that travels up to it (JUCE hands
// each invalidation to the component's cached image before passing it on). The component owns the
// recorder; it must be visible, or JUCE drops repaints before they get here. No test framework in
// here, so the benchmarks use it too.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace guitest
{

class InvalidationRecorder : public juce::CachedComponentImage
{
public:
    // Installs a recorder on the component, which owns it from then on.
    static InvalidationRecorder& installOn (juce::Component& component)
    {
        auto* recorder = new InvalidationRecorder (component);
        component.setCachedComponentImage (recorder);
        return *recorder;
    }

    // In the component's coordinates; the whole component for a repaint of all of it.
    const juce::RectangleList<int>& areas() const noexcept { return invalid; }
    void clear() { invalid.clear(); }

    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }

    bool invalidateAll() override
    {
        invalid.add (owner.getLocalBounds());
        return true;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        invalid.add (area);
        return true;
    }

    void releaseResources() override {}

private:
    explicit InvalidationRecorder (juce::Component& component) : owner (component) {}

    juce::Component& owner;
    juce::RectangleList<int> invalid;
};

} // namespace guitest
