/*
 * Linux versions of the test protection hooks: each builds a LinuxKeyProtection over the given
 * store. protectWith protects one key to its end through protectNow.
 */
#include "settings/linuxkeyprotection.h"
#include "support/enginefixture.h"
#include "support/keysteps.h"

std::unique_ptr<KeyProtection> testKeyProtection(SecretStore& store)
{
    return std::make_unique<LinuxKeyProtection>(store);
}

QString protectWith(SecretStore& store, const QString& apiKey)
{
    LinuxKeyProtection protection(store);
    return protectNow(protection, apiKey);
}
