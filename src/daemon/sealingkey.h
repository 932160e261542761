#pragma once

#include "common/securebuffer.h"

#include <QString>

// Where the service's sealing key comes from, one implementation per platform
// beside this file.
namespace sealingkey {

struct Loaded
{
    // The key, or empty.
    SecureBuffer key;
    // Why there is none: a sentence that says what to do.
    QString missingWhy;
    // Where it came from, for the start message.
    QString source;
};

// Linux: the systemd credential of that name when the service was given a
// credentials folder ($CREDENTIALS_DIRECTORY); without one, the key file in
// stateDirectory, made on first use and readable by the service's user only.
Loaded load(const QString& stateDirectory);

} // namespace sealingkey
