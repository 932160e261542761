#include "daemon/serverpeer.h"

// Linux: the socket lies in the service's runtime folder, which systemd makes
// and only the service may write; whoever answers there is the service.
QString unexpectedServer(const QLocalSocket&)
{
    return {};
}
