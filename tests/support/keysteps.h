#pragma once

#include "common/tarnwickerror.h"
#include "settings/linuxkeyprotection.h"

#include <QString>

#include <optional>

class KeyList;

// The asynchronous key operations, run to their end for tests that check
// what they give rather than when: each waits in an event loop for its
// callback (at most 10 s). The errors of protect and add come back thrown,
// as TarnwickError.
QString protectNow(LinuxKeyProtection& protector, const QString& apiKey);
// The same with a protector of its own, as an earlier run of the program.
QString protectWith(SecretStore& store, const QString& apiKey);
// Opens value's master key as a read of the key list would, then the value.
std::optional<QString> openNow(LinuxKeyProtection& protector, const QString& value,
    LinuxKeyProtection::Ask ask = LinuxKeyProtection::Ask::Unreachable);
void loadNow(KeyList& keys);
void addNow(KeyList& keys, const QString& name, const QString& key);
void deleteNow(KeyList& keys, qsizetype index);
// Waits until done is set, running the event loop; false on time-out.
bool waitFor(const bool& done, int timeoutMs = 10000);
