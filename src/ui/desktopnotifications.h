#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>

// Notices through the desktop's notification server
// (org.freedesktop.Notifications), carrying the program's own icon and the
// text as plain text. Every call is asynchronous.
class DesktopNotifications : public QObject
{
    Q_OBJECT
public:
    DesktopNotifications(QString appName, QIcon icon, QString desktopEntry, QObject* parent = nullptr);

    // Shows the notice; fallback runs instead when no server takes it. With
    // startServer false only a server that already runs is asked: the bus
    // would otherwise start one that the desktop did not choose.
    void show(const QString& title, const QString& text, bool startServer, std::function<void()> fallback);

private:
    void askCapabilities(const QString& title, const QString& text, const std::function<void()>& fallback);
    void notify(const QString& title, const QString& body, const std::function<void()>& fallback);

    const QString m_appName;
    const QIcon m_icon;
    const QString m_desktopEntry;
};
