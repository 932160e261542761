/*
 * Checks trayActivationToggles against click gestures as each kind of tray host reports them, so
 * that one gesture toggles the window at most once. Each data row pairs a host kind with a timed
 * list of reports and the toggle count it expects. The test feeds the reports in order, passing
 * the time since the last toggle, and counts the toggles.
 */
#include "common/trayactivation.h"

#include <QTest>

#include <optional>

namespace {

// One report of the host, at a time in milliseconds from the gesture's start.
struct Report
{
    TrayActivation activation;
    long long atMs;
};

// The double-click window. On a StatusNotifier host, a second Trigger toggles only if it comes at
// least this long after the last toggle. A Trigger exactly 400 ms later counts as a new click,
// since the "slower than a double-click" row expects 2.
constexpr int doubleClickMs = 400;

} // namespace

Q_DECLARE_METATYPE(TrayHostKind)
Q_DECLARE_METATYPE(QList<Report>)

class TestTrayActivation : public QObject
{
    Q_OBJECT
private slots:
    void toggles_data()
    {
        QTest::addColumn<TrayHostKind>("host");
        QTest::addColumn<QList<Report>>("gesture");
        QTest::addColumn<int>("toggles");

        using A = TrayActivation;
        const auto embedding = TrayHostKind::Embedding;
        const auto notifier = TrayHostKind::StatusNotifier;
        // An embedding host: Qt sees the clicks on its own window.
        QTest::newRow("embedding: double-click")
            << embedding << QList<Report> { { A::Trigger, 0 }, { A::DoubleClick, 150 } } << 1;
        QTest::newRow("embedding: single click") << embedding << QList<Report> { { A::Trigger, 0 } } << 0;
        QTest::newRow("embedding: right click") << embedding << QList<Report> { { A::Context, 0 } } << 0;
        QTest::newRow("embedding: middle click") << embedding << QList<Report> { { A::MiddleClick, 0 } } << 0;
        // An embedding host toggles on DoubleClick alone, whatever the gap. Here the second
        // DoubleClick comes 300 ms after the first toggle, inside the window, and still counts,
        // giving 2.
        QTest::newRow("embedding: two double-clicks in a row")
            << embedding
            << QList<Report> { { A::Trigger, 0 }, { A::DoubleClick, 150 }, { A::Trigger, 300 },
                   { A::DoubleClick, 450 } }
            << 2;
        // A StatusNotifier host: "activate" requests.
        QTest::newRow("notifier: activate") << notifier << QList<Report> { { A::Trigger, 0 } } << 1;
        QTest::newRow("notifier: double-click sent as two activates")
            << notifier << QList<Report> { { A::Trigger, 0 }, { A::Trigger, 250 } } << 1;
        QTest::newRow("notifier: two clicks slower than a double-click")
            << notifier << QList<Report> { { A::Trigger, 0 }, { A::Trigger, doubleClickMs } } << 2;
        QTest::newRow("notifier: activate then double-click reported")
            << notifier << QList<Report> { { A::Trigger, 0 }, { A::DoubleClick, 200 } } << 1;
        QTest::newRow("notifier: double-click reported alone")
            << notifier << QList<Report> { { A::DoubleClick, 0 } } << 1;
        QTest::newRow("notifier: context menu") << notifier << QList<Report> { { A::Context, 0 } } << 0;
        QTest::newRow("notifier: secondary activate")
            << notifier << QList<Report> { { A::MiddleClick, 0 } } << 0;
        // The Context report neither toggles nor moves the last toggle. So the Trigger at 500 is
        // 500 ms after the toggle at 0 and counts again.
        QTest::newRow("notifier: context menu between two activates")
            << notifier << QList<Report> { { A::Trigger, 0 }, { A::Context, 100 }, { A::Trigger, 500 } } << 2;
        QTest::newRow("unknown reason") << embedding << QList<Report> { { A::Unknown, 0 } } << 0;
    }

    // One user gesture, as the host reports it, toggles the window at most once.
    void toggles()
    {
        QFETCH(TrayHostKind, host);
        QFETCH(QList<Report>, gesture);
        QFETCH(int, toggles);

        int count = 0;
        // Empty until the first toggle, so the first report is judged with no gap. It moves only
        // on a toggle, so gaps are measured from the last toggle, not from the last report.
        std::optional<long long> lastToggle;
        for (const Report& report : gesture) {
            const std::optional<long long> since
                = lastToggle ? std::optional<long long>(report.atMs - *lastToggle) : std::nullopt;
            if (trayActivationToggles(report.activation, host, since, doubleClickMs)) {
                ++count;
                lastToggle = report.atMs;
            }
        }
        QCOMPARE(count, toggles);
    }
};

QTEST_GUILESS_MAIN(TestTrayActivation)
#include "tst_trayactivation.moc"
