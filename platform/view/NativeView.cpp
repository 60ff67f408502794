/*
 * Answers the editor's questions about its native view from one of two sources, chosen by
 * nativeViewOf: a JUCE component peer, whose frame is the peer's bounds, or a HostedView, whose
 * fields the host side sets directly. Both adapters only hold a reference to what they wrap, so a
 * view from nativeViewOf must not outlive that peer or HostedView. In both, bounds are the frame's
 * size with a zero origin.
 */
#include "NativeView.h"

#include <cmath>

namespace tview
{

namespace
{
    Rect wholeOf (const Rect& frame) noexcept
    {
        // The frame's position is dropped: a frame of (30, 40, 200, 100) gives bounds of (0, 0,
        // 200, 100).
        return { 0.0, 0.0, frame.width, frame.height };
    }

    // A peer of JUCE's: its bounds are the view's frame. JUCE names no parent of a peer's window
    // and no clipping by one, so the whole view counts as visible and there is no superview.
    class PeerView final : public NativeView
    {
    public:
        explicit PeerView (juce::ComponentPeer& p) : peer (p) {}

        Rect frame() const override
        {
            const auto b = peer.getBounds();
            return { (double) b.getX(), (double) b.getY(), (double) b.getWidth(), (double) b.getHeight() };
        }

        void setFrameSize (double width, double height) override
        {
            // The peer takes whole pixels, so the size is rounded: 200.6 by 99.4 becomes 201 by
            // 99. Only the size changes; the position stays.
            peer.setBounds (peer.getBounds().withSize ((int) std::lround (width), (int) std::lround (height)), false);
        }

        void setNeedsDisplay (bool needed) override
        {
            if (needed)
                peer.repaint (peer.getBounds().withZeroOrigin());
        }

        Rect bounds() const override { return wholeOf (frame()); }
        Rect visibleRect() const override { return bounds(); }
        bool isFlipped() const override { return true; }
        const ContainerView* superview() const override { return nullptr; }
        const Window* window() const override { return nullptr; }

    private:
        juce::ComponentPeer& peer;
    };

    class HostedNativeView final : public NativeView
    {
    public:
        explicit HostedNativeView (HostedView& v) : view (v) {}

        Rect frame() const override { return view.frame; }

        void setFrameSize (double width, double height) override
        {
            view.frame.width = width;
            view.frame.height = height;
        }

        void setNeedsDisplay (bool needed) override
        {
            // Each call with true is counted so a test can check how often redisplay was asked; a
            // call with false leaves the count alone.
            if (needed)
                ++view.displayRequests;
        }

        Rect bounds() const override { return wholeOf (view.frame); }
        Rect visibleRect() const override { return view.visibleRect.value_or (bounds()); }
        bool isFlipped() const override { return view.flipped; }
        const ContainerView* superview() const override { return view.superview; }
        const Window* window() const override { return view.window; }

    private:
        HostedView& view;
    };
}

bool hasPeer (juce::Component& topLevel)
{
    // A HostedView counts as having a peer without a JUCE peer of its own, since it stands for
    // one.
    return dynamic_cast<HostedView*> (&topLevel) != nullptr || topLevel.getPeer() != nullptr;
}

std::unique_ptr<NativeView> nativeViewOf (juce::Component& topLevel)
{
    // A HostedView is checked first: its hasNativeView flag decides, whatever JUCE peer the
    // component may have.
    if (auto* hosted = dynamic_cast<HostedView*> (&topLevel))
        return hosted->hasNativeView ? std::make_unique<HostedNativeView> (*hosted) : nullptr;

    // A peer without a native handle gives no view either.
    if (auto* peer = topLevel.getPeer(); peer != nullptr && peer->getNativeHandle() != nullptr)
        return std::make_unique<PeerView> (*peer);

    return nullptr;
}

//==============================================================================
HostedView::HostedView() = default;
HostedView::~HostedView() = default;

void HostedView::embed (juce::Component& editor)
{
    addAndMakeVisible (editor);
    editor.setTopLeftPosition (0, 0);
    // Taking the editor's size runs resized, which copies it into the frame.
    setSize (editor.getWidth(), editor.getHeight());
}

void HostedView::resized()
{
    // A resize overwrites whatever frame size the host set, as a peer would.
    frame.width = (double) getWidth();
    frame.height = (double) getHeight();
}

void HostedView::childBoundsChanged (juce::Component* child)
{
    // Following the child's size runs resized too, so the frame follows the editor.
    if (child != nullptr)
        setSize (child->getWidth(), child->getHeight());
}

} // namespace tview
