#include "settings/keychainstore.h"

#include "common/tarnwickerror.h"

KeychainStore::KeychainStore(QString service)
    : m_service(std::move(service))
{
}

std::optional<QByteArray> KeychainStore::readSecret(const QString&)
{
    throw TarnwickError(QStringLiteral("The secret store is not available"));
}

void KeychainStore::writeSecret(const QString&, const QByteArray&)
{
    throw TarnwickError(QStringLiteral("The secret store is not available"));
}
