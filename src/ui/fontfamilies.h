#pragma once

#include <QStringList>

// Those of the given font families that are installed, in the given order.
// Asked of the system's own font list, not of Qt's font database: filling
// that database reads every installed font, which on a desktop with
// thousands of them took longer than the rest of the start.
QStringList installedFontFamilies(const QStringList& families);
