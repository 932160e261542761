#pragma once

#include <QObject>

#include <memory>

// Tells which tray hosts the desktop has right now, without touching Qt's
// tray API: Qt decides once per process, at the first call of that API,
// whether icons go to a StatusNotifier host, and never looks again.
class TrayHostWatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The platform's watch: the session bus and, on X11, the tray selection.
    static std::unique_ptr<TrayHostWatch> create();

    // A StatusNotifier watcher runs and a host has registered with it.
    virtual bool statusNotifierHost() const = 0;
    // Qt's tray would go to a StatusNotifier watcher now: one runs and says
    // a host registered, whether or not one really did (KDE's says so with
    // no host at all, while an XEmbed tray, KDE's proxy, owns the selection).
    virtual bool statusNotifierChosen() const { return statusNotifierHost(); }
    // An XEmbed system tray owns the tray selection of the screen.
    virtual bool embeddingTray() const = 0;
    // A StatusNotifier host may still register: the session bus has not
    // said yet whether there is one, or a watcher runs without one (a panel
    // that is starting).
    virtual bool statusNotifierExpected() const = 0;

signals:
    void changed();
};
