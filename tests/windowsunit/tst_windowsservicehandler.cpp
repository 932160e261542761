// The service manager's controls, through the handler it calls on a thread
// of its own: a resume reaches the service's system events and, as in the
// desktop program, an update follows a settle delay later; what the handler
// does not take is answered as such.

#include "daemon/windowsservicehandler.h"
#include "service/cyclescheduler.h"
#include "service/timeralarm.h"
#include "system/windowssystemevents.h"

#include <QSignalSpy>
#include <QTest>

#include <thread>

namespace {

constexpr int settleMs = 1000;

// Calls the handler as the service manager does, on a thread of its own.
DWORD controlFromManager(DWORD code, DWORD type, windowsservice::ServiceState& state)
{
    DWORD answer = ERROR_INVALID_FUNCTION;
    std::thread([&] { answer = windowsservice::control(code, type, nullptr, &state); }).join();
    return answer;
}

} // namespace

class TestWindowsServiceHandler : public QObject
{
    Q_OBJECT
private slots:
    void powerEvents_data()
    {
        QTest::addColumn<DWORD>("type");
        QTest::addColumn<int>("updates");
        QTest::newRow("woken by a person") << DWORD(PBT_APMRESUMESUSPEND) << 1;
        QTest::newRow("woken by itself") << DWORD(PBT_APMRESUMEAUTOMATIC) << 1;
        QTest::newRow("going to sleep") << DWORD(PBT_APMSUSPEND) << 0;
        QTest::newRow("on battery") << DWORD(PBT_APMPOWERSTATUSCHANGE) << 0;
    }
    void powerEvents()
    {
        QFETCH(DWORD, type);
        QFETCH(int, updates);
        WindowsSystemEvents events;
        TimerAlarm alarm;
        CycleScheduler scheduler(events, alarm, settleMs);
        scheduler.setServiceActive(true);
        QSignalSpy cycles(&scheduler, &CycleScheduler::runCycle);
        windowsservice::ServiceState state;
        state.events = &events;

        QCOMPARE(controlFromManager(SERVICE_CONTROL_POWEREVENT, type, state), DWORD(NO_ERROR));
        // Not at once: the network settles first.
        QTest::qWait(100);
        QCOMPARE(cycles.size(), 0);
        if (updates)
            QTRY_COMPARE_WITH_TIMEOUT(cycles.size(), updates, 10 * settleMs);
        else
            QTest::qWait(2 * settleMs);
        QCOMPARE(cycles.size(), updates);
    }

    // Before the engine runs, and after, a resume has nowhere to go.
    void resumeWithoutEngine()
    {
        windowsservice::ServiceState state;
        QCOMPARE(
            controlFromManager(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, state), DWORD(NO_ERROR));
        QCOMPARE(controlFromManager(SERVICE_CONTROL_INTERROGATE, 0, state), DWORD(NO_ERROR));
        QCOMPARE(controlFromManager(SERVICE_CONTROL_PAUSE, 0, state), DWORD(ERROR_CALL_NOT_IMPLEMENTED));
    }
};

QTEST_GUILESS_MAIN(TestWindowsServiceHandler)
#include "tst_windowsservicehandler.moc"
