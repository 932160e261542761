#pragma once

#include <QByteArray>
#include <QString>

// The text of an answer body: decoded with the system's locale encoding (a
// leading byte-order mark skipped only when that encoding is UTF-8), then
// every character with a code of 32 or less removed at both ends.
QString answerText(const QByteArray& body);

// What the address label shows for an address answer, or for text said in
// its place ("Current IP: " and the text).
QString currentIpText(const QString& answer);
