#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Notices beside the tray icon through the desktop's own notification
// service, where the platform has one; a notice that no such service takes
// runs its fallback (the tray's own balloon).
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The platform's: the notification server on the session bus on Linux;
    // none on Windows, where every notice takes its fallback. appName,
    // icon and desktopEntry: what the server shows the notices with.
    static std::unique_ptr<DesktopNotifications> create(
        const QString& appName, const QIcon& icon, const QString& desktopEntry);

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
    virtual void show(const QString& title, const QString& text, bool startServer,
        std::function<void()> fallback, bool replacesLast = false)
        = 0;
};
