#include "settings/linuxsecretservicelock.h"

#include "common/linuxsessionbuscall.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <utility>

namespace {

const QString service = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
// QtKeychain stores in the collection this alias names.
const QString defaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");

} // namespace

SecretServiceLock::SecretServiceLock(QObject* parent)
    : QObject(parent)
{ }

void SecretServiceLock::checkLocked(std::function<void(bool locked)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
        return;
    }
    // A keyring that is not running is not started to be asked: started on
    // demand, without the password that a login gives, it would be locked,
    // and it is counted so. No default collection (another error) is none
    // locked, and a read's "not found" is then the truth.
    QDBusMessage message = propertyQuestion(service, defaultCollection,
        QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked"));
    message.setAutoStartService(false);
    whenAnswered(bus, this, message, [done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QString error = reply.errorName();
            done(error == busnames::nameHasNoOwnerError || error == busnames::serviceUnknownError);
            return;
        }
        done(propertyValue(reply).toBool());
    });
}

void SecretServiceLock::watchUnlocking(std::function<void()> unlocked)
{
    m_unlocked = std::move(unlocked);
    if (m_unlocked && !m_watching)
        startWatching();
}

void SecretServiceLock::startWatching()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_watching = true;
    // A keyring that starts, or replaces another (as one unlocked at login
    // does), may give what the one before held back.
    auto* owner = new QDBusServiceWatcher(service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& newOwner) {
            if (!newOwner.isEmpty())
                collectionsChanged();
        });
    // An unlocked collection is a changed one.
    for (const char* signal : { "CollectionChanged", "CollectionCreated" })
        bus.connect(
            service, servicePath, serviceInterface, QLatin1String(signal), this, SLOT(collectionsChanged()));
}

void SecretServiceLock::collectionsChanged()
{
    if (!m_unlocked || std::exchange(m_told, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_told = false;
        if (m_unlocked)
            m_unlocked();
    });
}
