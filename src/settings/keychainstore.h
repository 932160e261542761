#pragma once

#include "settings/secretstore.h"

// SecretStore on the desktop's Secret Service (GNOME Keyring, KWallet)
// through QtKeychain. Never falls back to storing anything in clear.
class KeychainStore : public SecretStore
{
public:
    // service: the keyring's service name for our entries (the app title).
    explicit KeychainStore(QString service);

    std::optional<QByteArray> readSecret(const QString& name) override;
    void writeSecret(const QString& name, const QByteArray& secret) override;

private:
    QString m_service;
};
