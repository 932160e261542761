#pragma once

#include "common/appconfig.h"
#include "engine/engine.h"
#include "settings/keyprotection.h"
#include "support/fakesystemevents.h"
#include "support/manualalarm.h"
#include "support/memorysecretstore.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class SecretStore;
class UrlFetcher;

// The platform's key protection as tests use it: over store, a keyring in
// memory, on Linux; the user's data protection on Windows, which has no
// keyring (store is not used there).
std::unique_ptr<KeyProtection> testKeyProtection(SecretStore& store);

// The engine on a settings file in a temporary folder, the platform's key
// protection, system events in the test's hand and a manual clock; the
// network is fetcher.
struct EngineFixture
{
    static constexpr int defaultIntervalMs = 300000;
    // The configuration of a test build, with its service at serviceUrl.
    static AppConfig testConfig(const QString& serviceUrl, int syncIntervalMs = defaultIntervalMs);

    explicit EngineFixture(UrlFetcher& fetcher,
        const QString& serviceUrl = QStringLiteral("https://127.0.0.1:1"),
        int syncIntervalMs = defaultIntervalMs);
    virtual ~EngineFixture();

    // A new engine, with a new key protection, as at each start of the
    // program.
    void makeEngine();
    void writeSettings(const QByteArray& content) const;
    // key protected as the program stores it, by an earlier start of it.
    QString protect(const QString& key);
    // What another start of the program opens storedValue to.
    std::optional<QString> open(const QString& storedValue);

    QTemporaryDir dir;
    const QString settingsPath;
    AppConfig config;
    // The keyring of the Linux protection.
    MemorySecretStore store;
    // No network events unless a test makes them.
    FakeSystemEvents events;
    ManualAlarm alarm;
    std::unique_ptr<KeyProtection> protection;
    std::unique_ptr<Engine> engine;

private:
    UrlFetcher& m_fetcher;
};
