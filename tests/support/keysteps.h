#pragma once

#include "common/tarnwickerror.h"
#include "settings/keyprotection.h"

#include <QString>

#include <optional>

class KeyList;
class SecretStore;

// The asynchronous key operations, run to their end for tests that check
// what they give rather than when: each waits in an event loop for its
// callback (at most 10 s). The errors of protect and add come back thrown,
// as TarnwickError.
QString protectNow(KeyProtection& protection, const QString& apiKey);
// The same with the Linux protection of its own over store, as an earlier
// run of the program (Linux only: the keyring's tests).
QString protectWith(SecretStore& store, const QString& apiKey);
// Gets ready to open value as a read of the key list would, then opens it.
std::optional<QString> openNow(KeyProtection& protection, const QString& value,
    KeyProtection::Ask ask = KeyProtection::Ask::Unreachable);
void loadNow(KeyList& keys);
void addNow(KeyList& keys, const QString& name, const QString& key);
void deleteNow(KeyList& keys, qsizetype index);
// Waits until done is set, running the event loop; false on time-out.
bool waitFor(const bool& done, int timeoutMs = 10000);
