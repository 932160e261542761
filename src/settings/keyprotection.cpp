#include "settings/keyprotection.h"

#include <QLatin1String>

namespace {

// The prefixes of the protected values: "tw1:" for a key sealed with a
// master key from the keyring, "twdp1:" for one protected by Windows' data
// protection, "tws1:" for one sealed by the system service.
const QLatin1String prefixes[] = { QLatin1String("tw1:"), QLatin1String("twdp1:"), QLatin1String("tws1:") };

} // namespace

bool KeyProtection::isProtectedValue(const QString& storedValue)
{
    for (const QLatin1String prefix : prefixes) {
        if (storedValue.startsWith(prefix))
            return true;
    }
    return false;
}
