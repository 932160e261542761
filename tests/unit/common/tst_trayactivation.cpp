#include "common/trayactivation.h"

#include <QTest>

Q_DECLARE_METATYPE(TrayActivation)
Q_DECLARE_METATYPE(TrayHostKind)

class TestTrayActivation : public QObject
{
    Q_OBJECT
private slots:
    void toggles_data()
    {
        QTest::addColumn<TrayHostKind>("host");
        QTest::addColumn<QList<TrayActivation>>("gesture");
        QTest::addColumn<int>("toggles");

        using A = TrayActivation;
        const auto embedding = TrayHostKind::Embedding;
        const auto notifier = TrayHostKind::StatusNotifier;
        QTest::newRow("embedding: double-click") << embedding << QList<A> { A::Trigger, A::DoubleClick } << 1;
        QTest::newRow("embedding: single click") << embedding << QList<A> { A::Trigger } << 0;
        QTest::newRow("embedding: right click") << embedding << QList<A> { A::Context } << 0;
        QTest::newRow("embedding: middle click") << embedding << QList<A> { A::MiddleClick } << 0;
        QTest::newRow("notifier: activate") << notifier << QList<A> { A::Trigger } << 1;
        QTest::newRow("notifier: double-click reported") << notifier << QList<A> { A::DoubleClick } << 1;
        QTest::newRow("notifier: context menu") << notifier << QList<A> { A::Context } << 0;
        QTest::newRow("notifier: secondary activate") << notifier << QList<A> { A::MiddleClick } << 0;
        QTest::newRow("unknown reason") << embedding << QList<A> { A::Unknown } << 0;
    }

    // One user gesture, as the host reports it, toggles the window at most once.
    void toggles()
    {
        QFETCH(TrayHostKind, host);
        QFETCH(QList<TrayActivation>, gesture);
        QFETCH(int, toggles);

        int count = 0;
        for (const TrayActivation activation : gesture)
            count += trayActivationToggles(activation, host) ? 1 : 0;
        QCOMPARE(count, toggles);
    }
};

QTEST_GUILESS_MAIN(TestTrayActivation)
#include "tst_trayactivation.moc"
