#pragma once

#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QObject;

// Where the control channel listens and who is calling, one implementation
// per platform beside this file (Linux: a Unix socket and the caller's
// credentials; Windows: a named pipe and its security descriptor).
class ControlAccess
{
public:
    struct Caller
    {
        // Whether the caller may change what the service does or keeps.
        bool mayChange = false;
    };

    virtual ~ControlAccess() = default;

    // The server of the channel, not yet listening, owned by parent.
    virtual QLocalServer* makeServer(QObject* parent);
    // Makes server, which makeServer made, listen where callers find it; why
    // it cannot, or empty.
    virtual QString listen(QLocalServer& server) = 0;
    // The caller on the other end of socket, which server accepted.
    virtual Caller caller(const QLocalSocket& socket) const = 0;
    // What a caller who may not change is told.
    virtual QString refusal() const = 0;
};

// Linux: the Unix socket at path, open to every local user; root and the
// members of group may change. Windows: the named pipe of that name, open to
// every local user; members of Administrators, elevated, may change (group
// is not used).
std::unique_ptr<ControlAccess> makeControlAccess(const QString& path, const QString& group);
