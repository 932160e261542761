/*
 * Answers reads and writes through the event loop. answer() queues each reply as a zero-delay
 * timer or, while held, in m_waiting until release(). Status checks go in a fixed order:
 * unavailable, then refusing, then locked.
 */
#include "support/memorysecretstore.h"

#include <QTimer>

namespace {
const QString unreachable = QStringLiteral("No secret service is running");
const QString refused = QStringLiteral("The keyring was not unlocked");
} // namespace

// While held, replies are kept in order; otherwise each is posted to run on a later pass of the
// event loop, never inside the caller.
void MemorySecretStore::answer(std::function<void()> reply)
{
    if (m_held) {
        m_waiting << std::move(reply);
        return;
    }
    QTimer::singleShot(0, this, std::move(reply));
}

void MemorySecretStore::release()
{
    m_held = false;
    // std::exchange empties m_waiting first, so a reply that reads or writes again is not added to
    // the list being walked.
    for (auto& reply : std::exchange(m_waiting, {}))
        QTimer::singleShot(0, this, std::move(reply));
}

// A name that is not stored leaves the reply as Reply's default value.
void MemorySecretStore::readSecret(const QString& name, ReadDone done)
{
    reads << name;
    Reply reply;
    if (!available)
        reply = { Status::Unreachable, {}, unreachable };
    else if (refusing)
        reply = { Status::Refused, {}, refused };
    else if (locked)
        reply = { Status::Locked, {}, QStringLiteral("The keyring is locked") };
    else if (secrets.contains(name))
        reply = { Status::Found, secrets.value(name), {} };
    // done is moved and the reply copied into the lambda, so both live until the event loop runs
    // it.
    answer([done = std::move(done), reply] { done(reply); });
}

// Being locked does not block a write: only unavailable or refusing fail it.
void MemorySecretStore::writeSecret(const QString& name, const QByteArray& secret, WriteDone done)
{
    std::optional<QString> error;
    if (!available)
        error = unreachable;
    else if (refusing)
        error = refused;
    else
        secrets.insert(name, secret);
    answer([done = std::move(done), error] { done(error); });
}

void MemorySecretStore::checkLocked(std::function<void(bool locked)> done)
{
    // This bypasses answer(), so it replies even while held. An unavailable store reports itself
    // as not locked.
    QTimer::singleShot(0, this, [this, done = std::move(done)] { done(available && locked); });
}

void MemorySecretStore::unlock()
{
    locked = false;
    // The watcher is called on a later event-loop pass, and only if one was set.
    QTimer::singleShot(0, this, [this] {
        if (m_unlocked)
            m_unlocked();
    });
}
