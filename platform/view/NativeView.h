/*  tview: what the plug-in window asks of the native views that show it.

    On macOS the window's top-level component has a native peer whose view (an NSView) the host
    puts into a container view of its own. The editor reads that view's frame and changes its
    size, marks it for redisplay, and reads its superview's bounds, its visible rectangle, its
    flipped state and its window; the size log also reads the frames of the superview, of the
    superview's superview and of the window, the superview's class name and the window's backing
    scale factor. Here the same questions are answered

    - by JUCE's own component peer, where the top-level component has one (on Linux an X11
      window): its frame and size; JUCE names nothing around it, so there is no superview and
      no window, and
    - by a HostedView, a top-level component that stands for the peer and its view inside a
      host's container. The container, its ancestors and the window are plain values that the
      host side (a test) sets and changes at will, so a host that resizes its container without
      telling the plug-in can be played.

    All of it belongs to the message thread. Sizes are native points, as doubles.
*/
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <string>

namespace tview
{

struct Rect
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// A view of the host's that holds the plug-in's view (directly or further up).
struct ContainerView
{
    Rect frame;                               // in its own superview
    Rect bounds;                              // in its own coordinates
    std::string className;                    // as the platform's runtime names it
    const ContainerView* superview = nullptr;
};

struct Window
{
    Rect frame;
    double backingScaleFactor = 1.0;
};

// The native view of a top-level component's peer.
class NativeView
{
public:
    virtual ~NativeView() = default;

    virtual Rect frame() const = 0;                       // in its superview
    virtual void setFrameSize (double width, double height) = 0;
    virtual void setNeedsDisplay (bool) = 0;
    virtual Rect bounds() const = 0;                      // in its own coordinates
    virtual Rect visibleRect() const = 0;                 // in its own coordinates
    virtual bool isFlipped() const = 0;                   // y grows downwards
    virtual const ContainerView* superview() const = 0;   // null: none
    virtual const Window* window() const = 0;             // null: not in a window
};

// Whether the top-level component has a native window peer.
bool hasPeer (juce::Component& topLevel);

// The native view of the top-level component's peer; null without a peer, or when the peer gives
// no view. The object only refers to the peer: take it anew whenever it is needed.
std::unique_ptr<NativeView> nativeViewOf (juce::Component& topLevel);

//==============================================================================
// A top-level component embedded in a host's container: it stands for the native peer and the
// view that JUCE's plug-in wrappers make for a plug-in window. Like those wrappers it takes the
// size of its child (the editor) whenever the child is resized, and like a peer it sets its view's
// frame to its own size whenever it is resized; the host may set the frame to anything in between.
class HostedView : public juce::Component
{
public:
    HostedView();
    ~HostedView() override;

    // Adds the editor as the only child and takes its size.
    void embed (juce::Component& editor);

    // ---- the native view, as the host sees it
    Rect frame;                               // follows the component's size; the host may change it
    std::optional<Rect> visibleRect;          // none: the whole view is visible
    bool flipped = true;
    bool hasNativeView = true;                // false: a peer that gives no view
    const ContainerView* superview = nullptr; // the host's container
    const Window* window = nullptr;
    int displayRequests = 0;                  // setNeedsDisplay: calls with true

    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostedView)
};

} // namespace tview
