#include "settings/keyprotector.h"

#include "common/tarnwickerror.h"
#include "settings/secretstore.h"

KeyProtector::KeyProtector(SecretStore& store)
    : m_store(store)
{
}

KeyProtector::~KeyProtector() = default;

QString KeyProtector::protect(const QString&)
{
    throw TarnwickError(QStringLiteral("Keys cannot be protected yet"));
}

std::optional<QString> KeyProtector::unprotect(const QString& storedValue)
{
    if (!isProtected(storedValue))
        return storedValue;
    return std::nullopt;
}

bool KeyProtector::isProtected(const QString&)
{
    return false;
}
