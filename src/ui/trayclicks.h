#pragma once

#include "common/trayactivation.h"

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

// The clicks on the tray icon that Qt does not turn into activations, caught
// on their way to Qt's own handling of the icon: a double-click of the right
// or middle button. The right button opens the icon's menu only once the
// double-click time has passed without a second click, which would otherwise
// land on the open menu. One implementation per platform beside this file.
class TrayClicks : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The platform's catcher for the icon, just shown by a host of that kind,
    // whose context menu is menu.
    static std::unique_ptr<TrayClicks> create(QSystemTrayIcon* icon, TrayHostKind kind, QMenu* menu);

signals:
    // A double-click of the right or middle button.
    void doubleClicked();
};
