#pragma once

#include <QObject>

#include <functional>

// What the desktop's Secret Service (org.freedesktop.secrets) says of its
// lock, asked over the session bus without a prompt: whether the default
// collection, where our entries live, is locked, and when a collection may
// have been unlocked or a new service started. The service is optional:
// without a bus or a service nothing is locked and nothing is told.
class SecretServiceLock : public QObject
{
    Q_OBJECT
public:
    explicit SecretServiceLock(QObject* parent = nullptr);

    // done(true) while the default collection is locked, or no keyring
    // runs (one started on demand would be locked); answers through the
    // event loop.
    void checkLocked(std::function<void(bool locked)> done);
    // See SecretStore::watchUnlocking.
    void watchUnlocking(std::function<void()> unlocked);

private slots:
    // The service's signals of a changed or new collection (connected by name).
    void collectionsChanged();

private:
    void startWatching();

    std::function<void()> m_unlocked;
    bool m_watching = false;
    // Several signals of one change are told once.
    bool m_told = false;
};
