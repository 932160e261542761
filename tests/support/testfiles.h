#pragma once

#include <QByteArray>
#include <QString>

// A file's bytes, or "<missing>" when it cannot be read.
QByteArray contentsOf(const QString& path);
// Puts bytes in a file, failing the running test when it cannot.
void writeFile(const QString& path, const QByteArray& bytes);
