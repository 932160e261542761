#pragma once

#include "settings/secretstore.h"

#include <QHash>
#include <QObject>

// A secret store in memory that answers through the event loop, as a real
// keyring does. "available" false makes it behave like a desktop without a
// running secret service; "locked" like a locked keyring, which answers every
// read with "not found" and still takes writes; "refusing" like a keyring
// whose unlock prompt the user cancels.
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

    // While held, answers wait until release(): a test can act while the
    // keyring has not answered yet.
    void hold() { m_held = true; }
    void release();

private:
    void answer(std::function<void()> reply);

    bool m_held = false;
    QList<std::function<void()>> m_waiting;
};
