#include "support/memorysecretstore.h"

#include "common/tarnwickerror.h"

std::optional<QByteArray> MemorySecretStore::readSecret(const QString& name)
{
    if (!available)
        throw TarnwickError(QStringLiteral("No secret service is running"));
    if (locked)
        return std::nullopt;
    const auto found = secrets.constFind(name);
    if (found == secrets.constEnd())
        return std::nullopt;
    return *found;
}

void MemorySecretStore::writeSecret(const QString& name, const QByteArray& secret)
{
    if (!available)
        throw TarnwickError(QStringLiteral("No secret service is running"));
    secrets.insert(name, secret);
}
