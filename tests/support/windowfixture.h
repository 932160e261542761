#pragma once

#include "common/appconfig.h"
#include "engine/engine.h"
#include "service/downloader.h"
#include "settings/linuxkeyprotection.h"
#include "support/fakesystemevents.h"
#include "support/manualalarm.h"
#include "support/memorysecretstore.h"
#include "support/scripteddialogs.h"
#include "ui/tformtarnwick.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <memory>

// The window for window tests: a settings file in a temporary folder,
// scripted dialogs, a keyring in memory and a real network client. By
// default its service is a closed port on loopback, so the address request
// of the start sequence fails at once.
struct WindowFixture
{
    static constexpr int defaultIntervalMs = 300000;

    explicit WindowFixture(const QString& serviceUrl = QStringLiteral("https://127.0.0.1:1"),
        int syncIntervalMs = defaultIntervalMs, const QString& extraCaFile = {});
    virtual ~WindowFixture();

    void writeSettings(const QByteArray& content) const;
    // Makes the engine and the window, once.
    TFormTarnwick& create();
    // Makes the window and runs its start sequence to its end, with the
    // dialogs that follow it.
    bool start(int timeoutMs = 20000);
    // Waits until a key being added or deleted is in the list, with the
    // dialogs that follow.
    void settle();

    // A named object of the window or the engine.
    template <typename T> T* child(const char* name) const
    {
        if (T* found = form->findChild<T*>(QLatin1String(name)))
            return found;
        return engine->findChild<T*>(QLatin1String(name));
    }

    QTemporaryDir dir;
    const QString settingsPath;
    AppConfig config;
    MemorySecretStore secrets;
    ScriptedDialogs dialogs;
    QNetworkAccessManager network;
    Downloader downloader;
    // No network events unless a test makes them.
    FakeSystemEvents systemEvents;
    ManualAlarm alarm;
    std::unique_ptr<LinuxKeyProtection> protector;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<TFormTarnwick> form;
};
