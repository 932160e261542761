// An icon embedded in an XEmbed tray is Qt's own window, which receives the
// clicks as mouse events; Qt turns only the left button's into activations.
// A StatusNotifier host draws the icon itself and tells of its clicks in its
// own terms: nothing to catch there.

#include "ui/trayclicks.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

namespace {

class EmbeddedIconClicks : public TrayClicks
{
public:
    explicit EmbeddedIconClicks(QMenu* menu)
        : m_menu(menu)
    {
        m_menuDelay = new QTimer(this);
        m_menuDelay->setSingleShot(true);
        connect(m_menuDelay, &QTimer::timeout, this, [this] { m_menu->popup(QCursor::pos()); });
        // The embedded icon's own window is Qt's, made when the tray docks
        // it: its clicks of the other buttons are caught on their way there.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->inherits("QSystemTrayIconSys"))
            return false;
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease
            && type != QEvent::MouseButtonDblClick)
            return false;
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton)
            return false;
        if (button != Qt::RightButton) {
            if (type == QEvent::MouseButtonDblClick)
                emit doubleClicked();
            return false;
        }
        // The right button opens the menu when it is released, unless a
        // second click follows within the double-click time. Qt would open
        // the menu at the first press, where the second click could no
        // longer reach the icon.
        if (type == QEvent::MouseButtonDblClick) {
            m_menuDelay->stop();
            m_rightDoubleClicked = true;
            emit doubleClicked();
        } else if (type == QEvent::MouseButtonRelease) {
            if (!m_rightDoubleClicked)
                m_menuDelay->start(QApplication::doubleClickInterval());
            m_rightDoubleClicked = false;
        }
        return true;
    }

private:
    QMenu* m_menu;
    QTimer* m_menuDelay = nullptr;
    bool m_rightDoubleClicked = false;
};

} // namespace

std::unique_ptr<TrayClicks> TrayClicks::create(QSystemTrayIcon*, TrayHostKind kind, QMenu* menu)
{
    if (kind != TrayHostKind::Embedding)
        return std::make_unique<TrayClicks>();
    return std::make_unique<EmbeddedIconClicks>(menu);
}
