/*
 * Runs the callback-based key operations to their end. Each helper sets a local done flag from its
 * callback, and waitFor runs the event loop until the flag is set or the deadline passes. finish()
 * then turns a time-out or a reported error into a thrown TarnwickError, and it checks the
 * time-out first.
 */
#include "support/keysteps.h"

#include "settings/keylist.h"

#include <QDeadlineTimer>
#include <QEventLoop>

// Events are taken in waits of at most 50 ms, so the deadline is checked at least that often. done
// is read through a reference, so the callback's write is seen here.
bool waitFor(const bool& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done;
}

namespace {

void finish(bool done, const std::optional<TarnwickError>& error)
{
    if (!done)
        throw TarnwickError(QStringLiteral("the keyring did not answer in time"));
    if (error)
        throw *error;
}

} // namespace

QString protectNow(KeyProtection& protection, const QString& apiKey)
{
    bool done = false;
    QString stored;
    std::optional<TarnwickError> failure;
    // The callback fills the locals by reference, so it has to run before this function returns,
    // and the wait below makes sure of that.
    protection.protect(apiKey, [&](const QString& value, const std::optional<TarnwickError>& error) {
        stored = value;
        failure = error;
        done = true;
    });
    finish(waitFor(done), failure);
    return stored;
}

// openKeys only gets the value ready and reports no error; the key itself comes from unprotect()
// after the wait, so a failure to open shows as std::nullopt.
std::optional<QString> openNow(KeyProtection& protection, const QString& value, KeyProtection::Ask ask)
{
    bool done = false;
    protection.openKeys({ value }, ask, [&] { done = true; });
    finish(waitFor(done), std::nullopt);
    return protection.unprotect(value);
}

void loadNow(KeyList& keys)
{
    bool done = false;
    keys.LoadKeyList([&] { done = true; });
    finish(waitFor(done), std::nullopt);
}

void addNow(KeyList& keys, const QString& name, const QString& key)
{
    bool done = false;
    std::optional<TarnwickError> failure;
    keys.addKey(name, key, [&](const std::optional<TarnwickError>& error) {
        failure = error;
        done = true;
    });
    finish(waitFor(done), failure);
}

void deleteNow(KeyList& keys, qsizetype index)
{
    bool done = false;
    std::optional<TarnwickError> failure;
    keys.deleteKey(index, [&](const std::optional<TarnwickError>& error) {
        failure = error;
        done = true;
    });
    finish(waitFor(done), failure);
}
