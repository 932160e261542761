#pragma once

#include "settings/secretstore.h"

#include <QHash>

// A secret store in memory. "available" false makes it behave like a
// desktop without a running secret service; "locked" like a locked keyring,
// which answers every read with "not found" and still takes writes.
class MemorySecretStore : public SecretStore
{
public:
    bool available = true;
    bool locked = false;
    QHash<QString, QByteArray> secrets;

    std::optional<QByteArray> readSecret(const QString& name) override;
    void writeSecret(const QString& name, const QByteArray& secret) override;
};
