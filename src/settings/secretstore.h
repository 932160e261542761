#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The user's secret store (the desktop keyring in the product, memory in
// tests). It holds the master keys that protect the stored API keys.
//
// Asynchronous, like the network: every call answers through its callback,
// exactly once and never from inside the call itself, so that nothing waits
// inside a handler for the keyring.
class SecretStore
{
public:
    enum class Status {
        Found,
        // The store holds no such secret.
        NotFound,
        // The store is there but locked, and holds back whether it has the
        // secret: a login keyring not unlocked yet, its unlock prompt
        // dismissed or not shown. Reading again while it stays locked would
        // prompt again.
        Locked,
        // The store could not be reached at all: no secret service running,
        // no session bus. Worth asking again later.
        Unreachable,
        // The store was there and said no: the unlock prompt was cancelled,
        // or access was refused. Asking again would prompt the user again.
        Refused,
    };
    struct Reply
    {
        Status status = Status::NotFound;
        QByteArray secret; // Found only
        QString error; // why, for Unreachable and Refused: a sentence for the user
    };
    using ReadDone = std::function<void(Reply reply)>;
    // std::nullopt when stored, otherwise why not.
    using WriteDone = std::function<void(const std::optional<QString>& error)>;

    virtual ~SecretStore() = default;

    virtual void readSecret(const QString& name, ReadDone done) = 0;
    virtual void writeSecret(const QString& name, const QByteArray& secret, WriteDone done) = 0;

    // Whether the store holds back what it holds now, asked without a
    // prompt and without starting it: true while it is locked, or stopped
    // where starting it would find it locked; false when it cannot tell.
    virtual void checkLocked(std::function<void(bool locked)> done) = 0;
    // unlocked is called, through the event loop, each time the store may
    // give what it held back while locked: it was unlocked, or a new one
    // started. One watcher at a time; an empty function stops watching.
    virtual void watchUnlocking(std::function<void()> unlocked) = 0;
};
