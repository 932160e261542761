/*
 * The test protection ignores the store and uses the platform's own protection under the name
 * "tarnwick.test".
 */
#include "support/enginefixture.h"

std::unique_ptr<KeyProtection> testKeyProtection(SecretStore&)
{
    return KeyProtection::create(QStringLiteral("tarnwick.test"));
}
