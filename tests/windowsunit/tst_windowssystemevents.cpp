// What Windows tells of sleep and the network reaches the program.

#include "system/windowssystemevents.h"

#include <QSignalSpy>
#include <QTest>

#include <thread>

#include <windows.h>

class TestWindowsSystemEvents : public QObject
{
    Q_OBJECT
private slots:
    // The power-resume message the system broadcasts to top-level windows.
    void resumeIsHeard()
    {
        WindowsSystemEvents events;
        QSignalSpy resumed(&events, &SystemEvents::resumed);
        const HWND window = ::FindWindowW(L"TarnwickSystemEvents", nullptr);
        QVERIFY(window);
        ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        QCOMPARE(resumed.size(), 0);
        ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(events.network(), SystemEvents::Network::Unknown);
    }

    // A change the system announces, on a thread of its own, makes the
    // network reachable when a default route appears or goes another way;
    // one that goes, or a notice that changed no default route, says
    // nothing.
    void routeChanges_data()
    {
        QTest::addColumn<QByteArrayList>("before");
        QTest::addColumn<QByteArrayList>("after");
        QTest::addColumn<int>("reachable");
        const QByteArray wired = "2 3 c0a80001 25";
        const QByteArray wireless = "2 7 0a000001 35";
        QTest::newRow("one appears") << QByteArrayList {} << QByteArrayList { wired } << 1;
        QTest::newRow("it goes") << QByteArrayList { wired } << QByteArrayList {} << 0;
        QTest::newRow("another way") << QByteArrayList { wired } << QByteArrayList { wireless } << 1;
        QTest::newRow("a second one") << QByteArrayList { wired } << QByteArrayList { wired, wireless } << 1;
        QTest::newRow("unchanged") << QByteArrayList { wired } << QByteArrayList { wired } << 0;
    }
    void routeChanges()
    {
        QFETCH(QByteArrayList, before);
        QFETCH(QByteArrayList, after);
        QFETCH(int, reachable);
        QByteArrayList routes = before;
        WindowsSystemEvents events([&routes] { return routes; });
        QSignalSpy spy(&events, &SystemEvents::networkReachable);
        routes = after;
        std::thread([&events] { events.routesMayHaveChanged(); }).join();
        // A second notice for the same change tells nothing new.
        std::thread([&events] { events.routesMayHaveChanged(); }).join();
        QTest::qWait(50);
        QCOMPARE(spy.size(), reachable);
    }

    // The routes of the machine's table, as the route watch compares them.
    void defaultRoutesAreRead()
    {
        const QByteArrayList routes = WindowsSystemEvents::defaultRoutes();
        QVERIFY(std::is_sorted(routes.begin(), routes.end()));
        for (const QByteArray& route : routes)
            QCOMPARE(route.split(' ').size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestWindowsSystemEvents)
#include "tst_windowssystemevents.moc"
