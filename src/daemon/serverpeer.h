#pragma once

#include <QString>

class QLocalSocket;

// Whether the end of the control channel the front end reached is the
// running service, before anything (a key above all) is sent to it: why it
// is not, or empty. One implementation per platform beside this file.
QString unexpectedServer(const QLocalSocket& socket);
