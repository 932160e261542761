/*
 * Builds the engine under test from the fixture's parts and stands in for other starts of the
 * program, each with its own key protection over the same in-memory store.
 */
#include "support/enginefixture.h"

#include "support/keysteps.h"

#include <QFile>

AppConfig EngineFixture::testConfig(const QString& serviceUrl, int syncIntervalMs)
{
    return AppConfig::forPublisher(QStringLiteral("tarnwick.test"), serviceUrl, syncIntervalMs);
}

EngineFixture::EngineFixture(UrlFetcher& fetcher, const QString& serviceUrl, int syncIntervalMs)
    : settingsPath(dir.filePath(QStringLiteral("tarnwick.ini")))
    , config(testConfig(serviceUrl, syncIntervalMs))
    , m_fetcher(fetcher)
{ }

EngineFixture::~EngineFixture()
{
    // The engine goes first: it was built on *protection, which must outlive it.
    engine.reset();
    protection.reset();
}

void EngineFixture::makeEngine()
{
    // The old engine is dropped before the protection it was built on is replaced.
    engine.reset();
    protection = testKeyProtection(store);
    engine = std::make_unique<Engine>(config, settingsPath, *protection, m_fetcher, events, alarm);
}

void EngineFixture::writeSettings(const QByteArray& content) const
{
    QFile file(settingsPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QString EngineFixture::protect(const QString& key)
{
    // A fresh protection over the same store, so the stored value does not depend on the fixture's
    // current protection.
    const std::unique_ptr<KeyProtection> earlier = testKeyProtection(store);
    return protectNow(*earlier, key);
}

std::optional<QString> EngineFixture::open(const QString& storedValue)
{
    const std::unique_ptr<KeyProtection> another = testKeyProtection(store);
    return openNow(*another, storedValue);
}
