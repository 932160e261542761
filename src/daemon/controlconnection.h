#pragma once

#include <QString>

class QLocalSocket;

// The way into the service's control channel, for its command-line front end
// and the desktop program's status query: connects socket to the channel at
// path and makes sure that the end it reached is the running service, before
// anything (a key above all) is sent. Why not, or empty; one implementation
// per platform beside this file.
QString connectToService(QLocalSocket& socket, const QString& path, int timeoutMs);
