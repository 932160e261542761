#pragma once

#include "settings/secretstore.h"

#include <QHash>

// A secret store in memory. "available" false makes it behave like a
// desktop without a running secret service.
class MemorySecretStore : public SecretStore
{
public:
    bool available = true;
    QHash<QString, QByteArray> secrets;

    std::optional<QByteArray> readSecret(const QString& name) override;
    void writeSecret(const QString& name, const QByteArray& secret) override;
};
