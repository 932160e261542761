#pragma once

#include "daemon/controlprotocol.h"

#include <QString>
#include <QStringList>

#include <optional>

// The command-line front end of the service: the words of its command line
// made a request, sent over the control channel, and the answer shown.
namespace controlclient {

// The commands of the front end, one a line, for the usage text.
extern const char commandsUsage[];

// The request the arguments ask for; nothing when they ask for none. For
// "keys add NAME" the key is read from standard input (without echo on a
// terminal), never from the command line.
std::optional<controlprotocol::Request> requestFor(const QStringList& arguments);

// Sends the request to the service listening at path and shows its answer:
// (when none answers, statusCommand is the command that tells why)
// the text on standard output, or the error on standard error. The exit
// status: 0 when the service did what was asked, 1 otherwise.
int send(controlprotocol::Request request, const QString& path, const QString& statusCommand);

} // namespace controlclient
