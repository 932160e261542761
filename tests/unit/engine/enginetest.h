#pragma once

#include "support/enginefixture.h"
#include "support/fakefetcher.h"
#include "support/keysteps.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTest>
#include <QTimer>

using Paths = QList<QByteArray>;

// The network in the test's hand, made before the engine that uses it.
struct FakeNetwork
{
    FakeFetcher fetcher;
};

// The engine of the engine tests: the platform's key protection and the
// network in the test's hand.
struct EngineTest : FakeNetwork, EngineFixture
{
    EngineTest()
        : EngineFixture(fetcher)
    { }

    // Makes the engine and runs its start sequence to its end, the address
    // answered with address.
    void start(const QByteArray& address = "198.51.100.1")
    {
        makeEngine();
        bool started = false;
        QObject::connect(engine.get(), &Engine::started, [&] { started = true; });
        engine->LoadSettings();
        engine->start();
        QCOMPARE(fetcher.waitingPath(), QByteArray("/addr"));
        fetcher.finish(address);
        QVERIFY(waitFor(started));
    }

    // Every request the cycle makes answered empty, the keyring's answers
    // waited for, until nothing runs.
    void answerUntilIdle()
    {
        QTRY_VERIFY(!engine->isCycleBusy() || fetcher.waiting());
        while (fetcher.waiting()) {
            fetcher.finish();
            QTRY_VERIFY(!engine->isCycleBusy() || fetcher.waiting());
        }
    }

    // One cycle from its tick to its end.
    void cycle()
    {
        engine->tick();
        answerUntilIdle();
    }

    QTimer* timer() const { return engine->findChild<QTimer*>(QStringLiteral("TimerAPI")); }
};

inline QByteArray entry(const char* name, const QString& storedValue)
{
    return QByteArray(name) + "=" + storedValue.toLatin1() + "\n";
}
