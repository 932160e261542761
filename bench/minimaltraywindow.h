#pragma once
// The window and tray icon of both start-up baselines, so that the second
// differs from the first only in the work it adds.
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>

struct MinimalTrayWindow
{
    MinimalTrayWindow()
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::darkCyan);
        tray.setIcon(QIcon(pixmap));
        tray.show();
        window.setWindowTitle(QStringLiteral("Minimal tray program"));
        window.resize(576, 255);
        window.show();
    }

    QSystemTrayIcon tray;
    QLabel window { QStringLiteral("Minimal tray program") };
};
