// What Windows tells of sleep and the network reaches the program.

#include "system/windowssystemevents.h"

#include <QSignalSpy>
#include <QTest>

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
