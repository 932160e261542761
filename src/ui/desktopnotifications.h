#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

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
    // showed, on the screen and in its list, as a tray balloon does. A
    // server that refuses a notice (Plasma's refuses one too like the last,
    // even as a replacement) keeps the one it shows, which the next notice
    // replaces: never a stack of them; to such a server a notice that
    // replacesLast is not sent while the one it would replace is still shown
    // with the same words.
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
