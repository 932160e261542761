// The baseline of the start-up benchmark: the smallest Qt Widgets program
// with a window and a tray icon, built with the same compiler and flags.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon tray { QIcon(pixmap) };
    tray.show();
    QLabel window(QStringLiteral("Minimal tray program"));
    window.setWindowTitle(QStringLiteral("Minimal tray program"));
    window.resize(576, 255);
    window.show();
    return app.exec();
}
