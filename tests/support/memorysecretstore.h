#pragma once

#include "settings/secretstore.h"

#include <QHash>
#include <QObject>

// A secret store in memory that answers through the event loop, as a real
// keyring does. "available" false makes it behave like a desktop without a
// running secret service; "locked" like a locked keyring whose unlock prompt
// is dismissed, which answers every read with "locked" and still takes
// writes; "refusing" like a keyring whose unlock prompt the user cancels.
class MemorySecretStore : public QObject, public SecretStore
{
    Q_OBJECT
public:
    bool available = true;
    bool locked = false;
    bool refusing = false;
    QHash<QString, QByteArray> secrets;
    // Every read asked for, by name, in order.
    QStringList reads;

    void readSecret(const QString& name, ReadDone done) override;
    void writeSecret(const QString& name, const QByteArray& secret, WriteDone done) override;
    // Answered at once, also while held: a keyring tells its lock while its
    // prompt is open.
    void checkLocked(std::function<void(bool locked)> done) override;
    void watchUnlocking(std::function<void()> unlocked) override { m_unlocked = std::move(unlocked); }

    // The keyring unlocked from outside (at login, by another program), and
    // its watcher told.
    void unlock();

    // While held, answers wait until release(): a test can act while the
    // keyring has not answered yet.
    void hold() { m_held = true; }
    void release();

private:
    void answer(std::function<void()> reply);

    bool m_held = false;
    std::function<void()> m_unlocked;
    QList<std::function<void()>> m_waiting;
};
