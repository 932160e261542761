#pragma once

#include "settings/secretstore.h"

#include <QObject>

class SecretServiceLock;

// SecretStore on the desktop's Secret Service (GNOME Keyring, KWallet)
// through QtKeychain, whose jobs answer through the event loop. Never falls
// back to storing anything in clear. Whether the keyring is locked, which
// QtKeychain does not tell, is asked of the Secret Service itself.
class KeychainStore : public QObject, public SecretStore
{
    Q_OBJECT
public:
    // service: the keyring's service name for our entries (the app title).
    explicit KeychainStore(QString service, QObject* parent = nullptr);

    void readSecret(const QString& name, ReadDone done) override;
    void writeSecret(const QString& name, const QByteArray& secret, WriteDone done) override;
    void checkLocked(std::function<void(bool locked)> done) override;
    void watchUnlocking(std::function<void()> unlocked) override;

private:
    void readOnce(const QString& name, ReadDone done);
    // Found when stored.
    void writeOnce(const QString& name, const QByteArray& secret, ReadDone done);

    QString m_service;
    SecretServiceLock* m_lock = nullptr;
};
