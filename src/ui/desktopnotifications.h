#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>

// Notices through the desktop's notification server
// (org.freedesktop.Notifications), carrying the program's own icon and the
// text as plain text. Every call is asynchronous. Where the platform has no
// such server (Windows), every notice takes its fallback.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    DesktopNotifications(QString appName, QIcon icon, QString desktopEntry, QObject* parent = nullptr);

    // Shows the notice; fallback runs instead when no server takes it. With
    // startServer false only a server that already runs is asked: the bus
    // would otherwise start one that the desktop did not choose. A notice
    // that replacesLast takes the place of the last such notice the server
    // showed, on the screen and in its list, as a tray balloon does.
    void show(const QString& title, const QString& text, bool startServer, std::function<void()> fallback,
        bool replacesLast = false);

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

    const QString m_appName;
    const QIcon m_icon;
    const QString m_desktopEntry;
    // The server's id of the last notice that replacesLast; 0: none.
    uint m_replaceableId = 0;
};
