#pragma once

#include "ui/desktopnotifications.h"

#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

// Notices through the desktop's notification server
// (org.freedesktop.Notifications), carrying the program's own icon and the
// text as plain text. Every call is asynchronous.
class LinuxDesktopNotifications : public DesktopNotifications
{
    Q_OBJECT
public:
    LinuxDesktopNotifications(QString appName, QIcon icon, QString desktopEntry, QObject* parent = nullptr);

    void show(const QString& title, const QString& text, bool startServer, std::function<void()> fallback,
        bool replacesLast = false) override;

private:
    struct Notice
    {
        QString title;
        QString text;
        bool startServer;
        std::function<void()> fallback;
        bool replacesLast;
    };

    void deliver(const Notice& notice);
    void askCapabilities(const Notice& notice);
    void notify(const Notice& notice, const QString& body);
    // The notice is shown (id: the server's) or its fallback ran (id 0).
    void delivered(const Notice& notice, uint id);
    void fallBack(const Notice& notice);
    // The server answered a notice that replacesLast: the one waiting goes.
    void replaceableAnswered();

private slots:
    // The server's signal that a notice was closed (connected by name).
    void notificationClosed(uint id, uint reason);

private:
    const QString m_appName;
    const QIcon m_icon;
    const QString m_desktopEntry;
    // The server's id of the last notice that replacesLast (0: none), and
    // its words while it is shown.
    uint m_replaceableId = 0;
    bool m_replaceableShown = false;
    QString m_replaceableTitle;
    QString m_replaceableText;
    // The server refused a notice for being like the last.
    bool m_refusesRepeats = false;
    // A notice that replacesLast is on its way: the next such waits for its
    // id, the latest in place of earlier ones.
    bool m_replaceableAsked = false;
    std::optional<Notice> m_waiting;
};
