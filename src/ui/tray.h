#pragma once

#include "common/trayactivation.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

class DesktopNotifications;
class QAction;
class QMenu;
class QTimer;
class QWidget;
class TrayClicks;
class TrayHostWatch;

// The program's tray icon and its menu. The icon is made only once a tray
// host exists, so that Qt's one-time choice between a StatusNotifier host
// and an XEmbed tray is taken when the host is there; until then, and
// whenever the host is gone, hostAvailable() is false and the window keeps
// itself on the taskbar. The window receives requests: toggleRequested (one
// per gesture on the icon, or the menu's first item, which says "Show" or
// "Hide" as the window is hidden or shown) and closeRequested (the menu's
// close item).
class Tray : public QObject
{
    Q_OBJECT
public:
    // The menu is a child of window; it holds the item ShowTarnwick1, which
    // follows the window's visibility, and the close item CloseTarnwick1.
    Tray(const QString& title, const QIcon& icon, const QString& desktopEntry, QWidget* window);
    ~Tray() override;

    // Replaces the watch of the desktop's tray hosts, as long as no icon has
    // been made (the platform's watch is the default).
    void setHostWatch(std::unique_ptr<TrayHostWatch> watch);

    // A host shows the icon now: the window may hide in the tray.
    bool hostAvailable() const { return m_available; }

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& text);
    QMenu* menu() const { return m_menu; }
    // A notice beside the icon: through the desktop's notification server
    // where there is one, else as the tray's own balloon. One that
    // replacesLast takes the place of the last such notice.
    void showMessage(const QString& title, const QString& text, bool replacesLast = false);
    // Removes the icon from the tray (the program ends).
    void remove();

signals:
    void toggleRequested();
    void closeRequested();
    void hostAvailabilityChanged(bool available);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hostsChanged();
    void createIcon(TrayHostKind kind);
    void updateAvailability();
    void activated(QSystemTrayIcon::ActivationReason reason);
    void updateToggleItem();

    QIcon m_iconImage;
    QString m_toolTip;
    std::unique_ptr<TrayHostWatch> m_watch;
    std::unique_ptr<DesktopNotifications> m_notifications;
    QSystemTrayIcon* m_icon = nullptr;
    std::optional<TrayHostKind> m_kind;
    bool m_available = false;
    QMenu* m_menu = nullptr;
    QWidget* m_window = nullptr;
    QAction* m_toggleItem = nullptr;
    QAction* m_closeItem = nullptr;
    std::unique_ptr<TrayClicks> m_clicks;
    // An XEmbed tray may be one half of a panel whose StatusNotifier host
    // registers a moment later: the icon waits briefly for it.
    QTimer* m_embeddingGrace = nullptr;
    // Whether the watch has told the hosts the desktop had when it started.
    bool m_startHostsKnown = false;
    QElapsedTimer m_sinceToggle;
};
