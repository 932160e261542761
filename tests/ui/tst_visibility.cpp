#include "support/faketrayhostwatch.h"
#include "support/windowfixture.h"
#include "ui/tray.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <memory>

namespace {

const QString closeQuestion = QStringLiteral("Confirm: Are you sure you want to close the application?");

enum class Start { Shown, Hidden, Minimised };
enum class Event { MinimiseButton, CloseButton, TrayDoubleClick, TrayActivate, TrayMenuItem, SessionEnd };
enum class End { Shown, Hidden, Minimised, Closed };

// The window of the window tests, with the tray hosts set by the test (none
// at first).
struct VisibilityFixture : WindowFixture
{
    FakeTrayHostWatch* hosts = nullptr;

    VisibilityFixture()
    {
        create();
        auto watch = std::make_unique<FakeTrayHostWatch>();
        hosts = watch.get();
        form->setTrayHostWatch(std::move(watch));
    }
    // The icon Qt shows, once a host made the tray create it.
    QSystemTrayIcon* icon() const { return form->findChild<QSystemTrayIcon*>(); }
    void showAndWait() const
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
};

End stateOf(const TFormTarnwick& form, const QSignalSpy& closed)
{
    if (closed.count() > 0)
        return End::Closed;
    if (!form.isVisible())
        return End::Hidden;
    return form.isMinimized() ? End::Minimised : End::Shown;
}

} // namespace

Q_DECLARE_METATYPE(Start)
Q_DECLARE_METATYPE(Event)
Q_DECLARE_METATYPE(End)

class TestVisibility : public QObject
{
    Q_OBJECT
private slots:
    void stateTable_data()
    {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<Start>("start");
        QTest::addColumn<bool>("minimizeOnClose");
        QTest::addColumn<Event>("event");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<End>("end");
        QTest::addColumn<bool>("boxAfter");
        QTest::addColumn<QStringList>("asked");

        const QStringList none;
        const QStringList question { closeQuestion };
        const QList<bool> ok { true };
        const QList<bool> cancel { false };

        // With a tray.
        QTest::newRow("shown, minimise button") << true << Start::Shown << true << Event::MinimiseButton
                                                << QList<bool>() << End::Hidden << true << none;
        QTest::newRow("shown, close button, box checked")
            << true << Start::Shown << true << Event::CloseButton << QList<bool>() << End::Hidden << true
            << none;
        QTest::newRow("shown, close button, box clear, OK")
            << true << Start::Shown << false << Event::CloseButton << ok << End::Closed << false << question;
        QTest::newRow("shown, close button, box clear, Cancel")
            << true << Start::Shown << false << Event::CloseButton << cancel << End::Shown << false
            << question;
        QTest::newRow("shown, tray double-click") << true << Start::Shown << true << Event::TrayDoubleClick
                                                  << QList<bool>() << End::Hidden << true << none;
        QTest::newRow("hidden, tray double-click") << true << Start::Hidden << true << Event::TrayDoubleClick
                                                   << QList<bool>() << End::Shown << true << none;
        QTest::newRow("shown, tray activate request") << true << Start::Shown << true << Event::TrayActivate
                                                      << QList<bool>() << End::Hidden << true << none;
        QTest::newRow("hidden, tray activate request") << true << Start::Hidden << true << Event::TrayActivate
                                                       << QList<bool>() << End::Shown << true << none;
        QTest::newRow("shown, tray menu, OK")
            << true << Start::Shown << true << Event::TrayMenuItem << ok << End::Closed << false << question;
        QTest::newRow("shown, tray menu, Cancel") << true << Start::Shown << true << Event::TrayMenuItem
                                                  << cancel << End::Shown << false << question;
        QTest::newRow("hidden, tray menu, OK")
            << true << Start::Hidden << true << Event::TrayMenuItem << ok << End::Closed << false << question;
        QTest::newRow("hidden, tray menu, Cancel") << true << Start::Hidden << true << Event::TrayMenuItem
                                                   << cancel << End::Hidden << false << question;
        QTest::newRow("shown, session end, box checked") << true << Start::Shown << true << Event::SessionEnd
                                                         << QList<bool>() << End::Hidden << true << none;
        QTest::newRow("shown, session end, box clear, Cancel")
            << true << Start::Shown << false << Event::SessionEnd << cancel << End::Shown << false
            << question;

        // Without a tray nothing could bring a hidden window back: minimising
        // leaves it minimised on the taskbar.
        QTest::newRow("no tray: shown, minimise button")
            << false << Start::Shown << true << Event::MinimiseButton << QList<bool>() << End::Minimised
            << true << none;
        QTest::newRow("no tray: shown, close button, box checked")
            << false << Start::Shown << true << Event::CloseButton << QList<bool>() << End::Minimised << true
            << none;
        QTest::newRow("no tray: shown, close button, box clear, OK")
            << false << Start::Shown << false << Event::CloseButton << ok << End::Closed << false << question;
        QTest::newRow("no tray: minimised, close button, box clear, Cancel")
            << false << Start::Minimised << false << Event::CloseButton << cancel << End::Minimised << false
            << question;
        QTest::newRow("no tray: shown, session end, box checked")
            << false << Start::Shown << true << Event::SessionEnd << QList<bool>() << End::Minimised << true
            << none;
    }

    void stateTable()
    {
        QFETCH(bool, tray);
        QFETCH(Start, start);
        QFETCH(bool, minimizeOnClose);
        QFETCH(Event, event);
        QFETCH(QList<bool>, answers);
        QFETCH(End, end);
        QFETCH(bool, boxAfter);
        QFETCH(QStringList, asked);

        VisibilityFixture window;
        window.hosts->setHosts(tray, false);
        TFormTarnwick& form = *window.form;
        auto* box = window.child<QCheckBox>("chMinimize");
        // Without a host the tray's API is not touched at all.
        QSystemTrayIcon* trayIcon = window.icon();
        QCOMPARE(trayIcon != nullptr, tray);
        QSignalSpy closed(&form, &TFormTarnwick::closed);

        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        if (start != Start::Shown) {
            form.setWindowState(form.windowState() | Qt::WindowMinimized);
            QTRY_COMPARE(stateOf(form, closed), start == Start::Hidden ? End::Hidden : End::Minimised);
        }
        box->setChecked(minimizeOnClose);
        window.dialogs.messageAnswers.append(answers);

        bool sessionMayEnd = true;
        switch (event) {
        case Event::MinimiseButton:
            form.setWindowState(form.windowState() | Qt::WindowMinimized);
            break;
        case Event::CloseButton:
            form.close();
            break;
        case Event::TrayDoubleClick:
            emit trayIcon->activated(QSystemTrayIcon::DoubleClick);
            break;
        case Event::TrayActivate:
            // A StatusNotifier host's "activate" arrives as Trigger.
            emit trayIcon->activated(QSystemTrayIcon::Trigger);
            break;
        case Event::TrayMenuItem:
            window.child<QAction>("CloseTarnwick1")->trigger();
            break;
        case Event::SessionEnd:
            sessionMayEnd = form.FormCloseQuery();
            break;
        }

        QTRY_COMPARE(stateOf(form, closed), end);
        // Settle: a late hide or show would show up here.
        QTest::qWait(50);
        QCOMPARE(stateOf(form, closed), end);
        QCOMPARE(box->isChecked(), boxAfter);
        QCOMPARE(window.dialogs.log, asked);
        if (trayIcon)
            QCOMPARE(trayIcon->isVisible(), end != End::Closed);
        if (event == Event::SessionEnd)
            QCOMPARE(sessionMayEnd, answers.value(0, false) && !minimizeOnClose);
    }

    // The box is cleared by the tray menu, not saved: the settings file keeps
    // what it had, and the next close asks again until the box is ticked.
    void trayMenuClearsOnlyTheBox()
    {
        VisibilityFixture window;
        window.hosts->setHosts(true, false);
        TFormTarnwick& form = *window.form;
        form.FormCreate();
        QSignalSpy finished(&form, &TFormTarnwick::startSequenceFinished);
        QTRY_COMPARE(finished.count(), 1);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QFile file(window.settingsPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        file.close();

        window.dialogs.messageAnswers.append({ false, false });
        window.child<QAction>("CloseTarnwick1")->trigger();
        form.close();
        QCOMPARE(window.dialogs.log, QStringList({ closeQuestion, closeQuestion }));
        QVERIFY(form.isVisible());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), stored);
        file.close();

        window.child<QCheckBox>("chMinimize")->setChecked(true);
        form.close();
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(window.dialogs.log.size(), 2);
    }

    // The menu's first item shows the window when it is hidden and hides it
    // when shown, saying which; the close item keeps its caption. Where a
    // click opens the menu (GNOME), it is the way to the window.
    void trayMenuShowsAndHides()
    {
        VisibilityFixture window;
        window.hosts->setHosts(true, false);
        TFormTarnwick& form = *window.form;
        window.showAndWait();
        auto* toggle = window.child<QAction>("ShowTarnwick1");
        QCOMPARE(window.child<Tray>("TrayIcon")->menu()->actions().constFirst(), toggle);
        QCOMPARE(toggle->text(), QStringLiteral("Hide Tarnwick"));

        toggle->trigger();
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(toggle->text(), QStringLiteral("Show Tarnwick"));
        toggle->trigger();
        QTRY_VERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
        QCOMPARE(toggle->text(), QStringLiteral("Hide Tarnwick"));

        // Minimised into the tray by the window's own button.
        form.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!form.isVisible());
        QCOMPARE(toggle->text(), QStringLiteral("Show Tarnwick"));
        QCOMPARE(window.child<QAction>("CloseTarnwick1")->text(),
            QStringLiteral("Close Tarnwick by tarnwick.test"));
    }

    // A tray host that appears while the program runs takes over from then
    // on, the window minimised before it included; one that goes away gives
    // the hidden window back, and one that comes back takes it again.
    void hostAppearingGoingAndComingBack()
    {
        VisibilityFixture window;
        TFormTarnwick& form = *window.form;
        window.showAndWait();
        form.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(form.isMinimized());
        QTest::qWait(50);
        QVERIFY(form.isVisible());
        QVERIFY(!window.icon());

        window.hosts->setHosts(true, false);
        QVERIFY(window.icon());
        QTRY_VERIFY(!form.isVisible());
        emit window.icon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
        QTest::qWait(QApplication::doubleClickInterval());
        emit window.icon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(!form.isVisible());

        window.hosts->setHosts(false, false);
        QTRY_VERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());

        // The host comes back: the first click on the icon is a gesture of
        // its own, however soon it follows the last one on the old host.
        window.hosts->setHosts(true, false);
        emit window.icon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(!form.isVisible());
        QTest::qWait(QApplication::doubleClickInterval());
        emit window.icon()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(form.isVisible());
        form.setWindowState(Qt::WindowNoState);
        form.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!form.isVisible());
    }

    // An XEmbed tray that was there before the program takes the icon as
    // soon as the session bus has said that no StatusNotifier host is to
    // come, with the window; while one may still register (a watcher
    // without its host: a panel that is starting) the icon waits for it.
    void iconAtOnceOnATrayThereAtStart_data()
    {
        QTest::addColumn<bool>("watcherWithoutHost");
        QTest::newRow("no StatusNotifier watcher") << false;
        QTest::newRow("a watcher whose host is starting") << true;
    }
    void iconAtOnceOnATrayThereAtStart()
    {
        QFETCH(bool, watcherWithoutHost);
        VisibilityFixture window;
        auto watch = std::make_unique<FakeTrayHostWatch>();
        FakeTrayHostWatch* hosts = watch.get();
        hosts->setHosts(false, true);
        hosts->setStatusNotifierExpected(true);
        window.form->setTrayHostWatch(std::move(watch));
        window.showAndWait();
        QVERIFY(!window.icon());

        hosts->setStatusNotifierExpected(watcherWithoutHost);
        QCOMPARE(window.icon() != nullptr, !watcherWithoutHost);
        if (watcherWithoutHost) {
            hosts->setHosts(true, true);
            QVERIFY(window.icon());
        }
        QVERIFY(window.child<Tray>("TrayIcon")->hostAvailable());
    }

    // Which host takes the icon decides what a gesture means: an XEmbed tray
    // alone gets it after a moment; a StatusNotifier host that registers in
    // that moment (the two halves of one panel) gets it instead.
    void gestureOnEachHost_data()
    {
        QTest::addColumn<bool>("embeddingFirst");
        QTest::addColumn<bool>("statusNotifierLater");
        QTest::addColumn<QList<QSystemTrayIcon::ActivationReason>>("gesture");
        QTest::addColumn<bool>("hidden");

        using R = QSystemTrayIcon::ActivationReason;
        const QList<R> click { R::Trigger };
        const QList<R> twoActivates { R::Trigger, R::Trigger };
        const QList<R> doubleClick { R::Trigger, R::DoubleClick };
        QTest::newRow("XEmbed: click") << true << false << click << false;
        QTest::newRow("XEmbed: double-click") << true << false << doubleClick << true;
        QTest::newRow("XEmbed, then StatusNotifier: click") << true << true << click << true;
        QTest::newRow("StatusNotifier: double-click as two activates")
            << false << true << twoActivates << true;
        QTest::newRow("StatusNotifier: double-click reported") << false << true << doubleClick << true;
    }

    void gestureOnEachHost()
    {
        QFETCH(bool, embeddingFirst);
        QFETCH(bool, statusNotifierLater);
        QFETCH(QList<QSystemTrayIcon::ActivationReason>, gesture);
        QFETCH(bool, hidden);

        VisibilityFixture window;
        window.showAndWait();
        if (embeddingFirst) {
            window.hosts->setHosts(false, true);
            QVERIFY(!window.icon());
        }
        if (statusNotifierLater)
            window.hosts->setHosts(true, embeddingFirst);
        QTRY_VERIFY(window.icon());
        QVERIFY(window.child<Tray>("TrayIcon")->hostAvailable());
        QCOMPARE(window.icon()->toolTip(), QStringLiteral("Tarnwick by tarnwick.test"));
        QCOMPARE(window.icon()->contextMenu(), window.child<QMenu>("PopupTrayIcon"));

        for (const auto reason : gesture)
            emit window.icon()->activated(reason);
        QTRY_COMPARE(!window.form->isVisible(), hidden);
        QTest::qWait(50);
        QCOMPARE(!window.form->isVisible(), hidden);
        // The next gesture, after the double-click time, toggles again.
        if (hidden) {
            QTest::qWait(QApplication::doubleClickInterval());
            for (const auto reason : gesture)
                emit window.icon()->activated(reason);
            QTRY_VERIFY(window.form->isVisible());
        }
    }
};

QTEST_MAIN(TestVisibility)
#include "tst_visibility.moc"
