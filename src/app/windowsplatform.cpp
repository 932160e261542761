#include "app/platform.h"

#include "system/windowssystemevents.h"

#include <QApplication>
#include <QFont>

#include <windows.h>

namespace platform {

// The desktop is always there.
QString whyNoDisplay()
{
    return {};
}

// Fonts come from the system, which has them ready.
std::jthread warmUp()
{
    return {};
}

// Qt takes the font of dialogs and menus from the system's message font by
// its face name. Where that name is one the system itself resolves to
// another font (Wine's "MS Shell Dlg"), Qt's font database has no such
// family and falls back to a serif one: the font is named as the system
// draws it instead. Where the name is the font's own (Segoe UI on Windows),
// nothing changes.
void useDesktopFont()
{
    NONCLIENTMETRICSW metrics {};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        return;
    const HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont);
    const HDC context = ::CreateCompatibleDC(nullptr);
    wchar_t face[LF_FACESIZE] = L"";
    if (font && context) {
        const HGDIOBJ before = ::SelectObject(context, font);
        ::GetTextFaceW(context, LF_FACESIZE, face);
        ::SelectObject(context, before);
    }
    if (context)
        ::DeleteDC(context);
    if (font)
        ::DeleteObject(font);
    const QString drawnAs = QString::fromWCharArray(face);
    if (drawnAs.isEmpty() || drawnAs == QString::fromWCharArray(metrics.lfMessageFont.lfFaceName))
        return;
    QFont applicationFont = QApplication::font();
    applicationFont.setFamilies({ drawnAs });
    QApplication::setFont(applicationFont);
}

std::unique_ptr<SystemEvents> systemEvents()
{
    return std::make_unique<WindowsSystemEvents>();
}

// The taskbar names a window after its executable and its icon resource.
QString introduceToDesktop(const QString&, const QString&)
{
    return {};
}

} // namespace platform
