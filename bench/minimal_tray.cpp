// The baseline of the start-up benchmark: the smallest Qt Widgets program
// with a window and a tray icon, built with the same compiler and flags.
#include "minimaltraywindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const MinimalTrayWindow shown;
    return app.exec();
}
