#pragma once

#include "service/downloader.h"
#include "support/enginefixture.h"
#include "support/scripteddialogs.h"
#include "ui/tformtarnwick.h"

#include <QNetworkAccessManager>

#include <memory>

// The real network client of the window tests, made before the engine that
// uses it.
struct WindowNetwork
{
    WindowNetwork(const QString& userAgent, const QString& extraCaFile);

    QNetworkAccessManager network;
    Downloader downloader;
};

// The window for window tests: the engine's fixture (a settings file in a
// temporary folder, the platform's key protection) with scripted dialogs and
// a real network client. By default its service is a closed port on
// loopback, so the address request of the start sequence fails at once.
struct WindowFixture : WindowNetwork, EngineFixture
{
    explicit WindowFixture(const QString& serviceUrl = QStringLiteral("https://127.0.0.1:1"),
        int syncIntervalMs = defaultIntervalMs, const QString& extraCaFile = {});
    ~WindowFixture() override;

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

    ScriptedDialogs dialogs;
    std::unique_ptr<TFormTarnwick> form;
};
