#include "ClapEditorHost.h"

#include <cmath>
#include <cstring>
#include <numeric>

#if JUCE_WINDOWS
 #include <windows.h>

namespace juce
{
// The framework's reading of a window's scale (its monitor's dots per inch over
// 96), which its VST3 wrapper gives its own editor.
double getScaleFactorForWindow (HWND);
} // namespace juce
#endif

namespace vorla
{
namespace
{
    double displayScale()
    {
        auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        return display != nullptr && display->scale > 0.0 ? display->scale : 1.0;
    }

    bool haveDisplay()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    uint32_t toPhysical (int logical, double scale)
    {
        return (uint32_t) std::max (1, juce::roundToInt (logical * scale));
    }

    int toLogical (uint32_t physical, double scale)
    {
        return std::max (1, juce::roundToInt (physical / scale));
    }
} // namespace

ClapEditorHost::ClapEditorHost (juce::AudioProcessor& p, const clap::host& h)
    : processor (p), host (h)
{
    hostGui = static_cast<const clap::host_gui*> (host.get_extension (&host, clap::extGui));
}

ClapEditorHost::~ClapEditorHost()
{
    destroy();
}

const char* ClapEditorHost::nativeApi()
{
   #if JUCE_WINDOWS
    return clap::windowApiWin32;
   #else
    return clap::windowApiX11;
   #endif
}

bool ClapEditorHost::isApiSupported (const char* api, bool floating)
{
    // Embedded in the platform's own windows only: the host owns the window.
    return api != nullptr && std::strcmp (api, nativeApi()) == 0 && ! floating;
}

double ClapEditorHost::scale() const
{
    return hostScale.value_or (systemScale());
}

double ClapEditorHost::systemScale() const
{
   #if JUCE_WINDOWS
    // The framework's windows in a plug-in take no scale of their own on
    // Windows: the editor's transform carries all of it.
    return windowScale;
   #else
    return displayScale();
   #endif
}

void ClapEditorHost::applyScale()
{
    const juce::ScopedValueSetter<bool> applying (applyingHostSize, true);
    editor->setScaleFactor ((float) (scale() / displayScale()));
}

void ClapEditorHost::requestHostSize()
{
    uint32_t width = 0, height = 0;

    if (hostGui != nullptr && hostGui->request_resize != nullptr && getSize (width, height))
        hostGui->request_resize (&host, width, height);
}

bool ClapEditorHost::create()
{
    if (editor != nullptr || ! processor.hasEditor() || ! haveDisplay())
        return false;

    editor.reset (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return false;

    editor->setOpaque (true);
    editor->addComponentListener (this);

    // A new editor opens at the scale the last one had, until the host or its window says otherwise.
    if (scale() != displayScale())
        applyScale();

    return true;
}

void ClapEditorHost::destroy()
{
    if (editor == nullptr)
        return;

    stopTimer();
    parentWindow = nullptr;
    editor->removeComponentListener (this);
    editor->setVisible (false);

    if (editor->isOnDesktop())
        editor->removeFromDesktop();

    editor.reset(); // its destructor tells the processor
}

bool ClapEditorHost::setScale (double newScale)
{
    if (editor == nullptr || ! std::isfinite (newScale) || newScale <= 0.0)
        return false;

    hostScale = newScale;
    applyScale();
    return true;
}

bool ClapEditorHost::getSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    width = toPhysical (editor->getWidth(), scale());
    height = toPhysical (editor->getHeight(), scale());
    return true;
}

bool ClapEditorHost::canResize() const
{
    return editor != nullptr && editor->isResizable();
}

bool ClapEditorHost::getResizeHints (clap::gui_resize_hints& hints) const
{
    if (! canResize())
        return false;

    hints = {};
    hints.can_resize_horizontally = true;
    hints.can_resize_vertically = true;

    if (auto* constrainer = editor->getConstrainer(); constrainer != nullptr && constrainer->getFixedAspectRatio() > 0.0)
    {
        // The ratio as a fraction in thousandths, reduced.
        const auto w = (uint32_t) std::lround (constrainer->getFixedAspectRatio() * 1000.0);
        const auto divisor = std::gcd (w, 1000u);
        hints.preserve_aspect_ratio = true;
        hints.aspect_ratio_width = w / divisor;
        hints.aspect_ratio_height = 1000u / divisor;
    }

    return true;
}

bool ClapEditorHost::adjustSize (uint32_t& width, uint32_t& height) const
{
    if (! canResize())
        return false;

    // The closest usable size inside the one offered: logical pixels rounded
    // down, and with a fixed aspect ratio the side too long for it gives way
    // (the constrainer alone would grow the other side instead). Only the
    // size limits may make the answer larger than the offer.
    const auto s = scale();
    juce::Rectangle<int> bounds (std::max (1, (int) (width / s)), std::max (1, (int) (height / s)));

    if (auto* constrainer = editor->getConstrainer())
    {
        if (const auto ratio = constrainer->getFixedAspectRatio(); ratio > 0.0)
        {
            if (bounds.getWidth() > bounds.getHeight() * ratio)
                bounds.setWidth (std::max (1, (int) (bounds.getHeight() * ratio)));
            else
                bounds.setHeight (std::max (1, (int) (bounds.getWidth() / ratio)));
        }

        constrainer->checkBounds (bounds, editor->getLocalBounds(), { 0, 0, 1 << 15, 1 << 15 }, false, false, true, true);
    }

    width = toPhysical (bounds.getWidth(), s);
    height = toPhysical (bounds.getHeight(), s);
    return true;
}

bool ClapEditorHost::setSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;

    uint32_t w = width, h = height;

    if (! canResize())
    {
        uint32_t currentW = 0, currentH = 0;
        getSize (currentW, currentH);
        return currentW == w && currentH == h;
    }

    adjustSize (w, h);
    const juce::ScopedValueSetter<bool> applying (applyingHostSize, true);
    editor->setSize (toLogical (w, scale()), toLogical (h, scale()));
    return true;
}

bool ClapEditorHost::setParent (const clap::window& window)
{
    if (editor == nullptr || ! isApiSupported (window.api, false))
        return false;

   #if JUCE_WINDOWS
    void* const parent = window.win32;
   #else
    void* const parent = (void*) (uintptr_t) window.x11;
   #endif

    if (parent == nullptr)
        return false;

   #if JUCE_WINDOWS
    // The window's scale before the editor's window exists, so that it starts at its size;
    // then followed as the framework's VST3 wrapper follows it, twice a second.
    parentWindow = parent;
    followWindowScale();
    startTimer (500);
   #endif

    editor->setVisible (true);
    editor->addToDesktop (0, parent);
    return editor->isOnDesktop();
}

void ClapEditorHost::timerCallback()
{
    followWindowScale();
}

// A host window of another scale (moved to another monitor) brings the editor to it, and the
// host its window to the editor's new size, unless the host gives the scale itself.
void ClapEditorHost::followWindowScale()
{
   #if JUCE_WINDOWS
    const auto s = parentWindow != nullptr ? juce::getScaleFactorForWindow (static_cast<HWND> (parentWindow)) : 0.0;

    if (s <= 0.0 || s == windowScale)
        return;

    windowScale = s;

    if (hostScale.has_value() || editor == nullptr)
        return;

    applyScale();
    requestHostSize();
   #endif
}

bool ClapEditorHost::show()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (true);
    return true;
}

bool ClapEditorHost::hide()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (false);
    return true;
}

// The editor resized itself (its resize corner, or a size of its own): the
// host resizes its window in turn.
void ClapEditorHost::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (wasResized && ! applyingHostSize)
        requestHostSize();
}
} // namespace vorla
