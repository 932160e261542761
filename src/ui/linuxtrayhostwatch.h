#pragma once

#include "ui/trayhostwatch.h"

#include <QAbstractNativeEventFilter>

class QDBusServiceWatcher;
class QDBusPendingCallWatcher;

// The Linux watch: org.kde.StatusNotifierWatcher on the session bus, and on
// X11 the owner of the _NET_SYSTEM_TRAY_S<screen> selection, followed through
// XFixes selection events.
class LinuxTrayHostWatch : public TrayHostWatch, private QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    LinuxTrayHostWatch();
    ~LinuxTrayHostWatch() override;

    bool statusNotifierHost() const override { return m_statusNotifierHost; }
    bool embeddingTray() const override { return m_embeddingTray; }
    bool statusNotifierExpected() const override;

private slots:
    // The watcher's signal that a host registered (connected by name).
    void hostRegistered();

private:
    void askStatusNotifierHost();
    void setStatusNotifierHost(bool present, bool watcher = false);
    void watchTraySelection();
    void readTraySelectionOwner();
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_statusNotifierHost = false;
    // Whether the session bus has answered, and a watcher runs.
    bool m_statusNotifierAnswered = false;
    bool m_statusNotifierWatcher = false;
    bool m_embeddingTray = false;
    // Answers to an older question are dropped when the watcher came or went since.
    unsigned m_question = 0;
    // X11 only: the selection atom and the first event number of XFixes.
    unsigned m_trayAtom = 0;
    int m_xfixesFirstEvent = -1;
};
