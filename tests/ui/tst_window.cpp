/*
 * Checks the main form built by WindowFixture: the names, texts, positions and font sizes of its
 * controls, its starting state, and how right-anchored controls move when the window widens. Each
 * test creates its own fixture and finds controls by object name through window.child or
 * findChild, so renaming an object breaks these lookups. Geometry is checked only after the form
 * is shown and exposed. The tab pages are visited first, since a page takes its size from the tab
 * control.
 */
#include "support/windowfixture.h"
#include "ui/tray.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

// Returns the text of a label or of any button. Every other widget gives an empty string, which is
// what the rows for the image, tab control and list expect.
QString textOf(QObject* object)
{
    if (auto* label = qobject_cast<QLabel*>(object))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object))
        return button->text();
    return {};
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void components_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // A width or height of -1 means that size is not checked, and a pixelSize of -1 skips the
        // font check.
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<int>("pixelSize");

        // Right-aligned: its right edge at 439 + 129 = 568 is what the test keeps fixed.
        QTest::newRow("Label2") << "Label2"
                                << "Version 1.0 - Powered by" << QRect(439, 213, 129, 15) << 12;
        QTest::newRow("Image1") << "Image1"
                                << "" << QRect(473, 228, 99, 27) << -1;
        // Width -1: only x and y are compared.
        QTest::newRow("lbCurrentIP") << "lbCurrentIP"
                                     << "Current IP: plase wait to start service..." << QRect(8, 213, -1, -1)
                                     << 12;
        QTest::newRow("lbService")
            << "lbService"
            << "The service is stopped, if you want to activate the service go to the 'configuration' tab."
            << QRect(8, 234, 443, 13) << 11;
        QTest::newRow("PageControl") << "PageControl"
                                     << "" << QRect(0, 0, 576, 207) << 12;
        // Label3 is 98 high and Label5 starts at y 98, directly below it.
        QTest::newRow("Label3") << "Label3"
                                << "Tarnwick" << QRect(0, 0, -1, 98) << 73;
        QTest::newRow("Label5") << "Label5"
                                << "DYNAMIC DNS UPDATE" << QRect(0, 98, -1, 54) << 40;
        QTest::newRow("btnAddKey") << "btnAddKey"
                                   << "Add new API Key" << QRect(0, 140, 145, 25) << -1;
        QTest::newRow("ListAPIs") << "ListAPIs"
                                  << "" << QRect(0, 0, -1, 134) << -1;
        QTest::newRow("btnDeleteKey") << "btnDeleteKey"
                                      << "Delete API Key selected" << QRect(416, 140, 145, 25) << -1;
        QTest::newRow("chMinimize") << "chMinimize"
                                    << "Minimize on close" << QRect(16, 72, 200, 17) << -1;
        QTest::newRow("btnSaveConfig") << "btnSaveConfig"
                                       << "Save configuration" << QRect(416, 140, 145, 25) << -1;
        QTest::newRow("chService") << "chService"
                                   << "Service active" << QRect(16, 35, 200, 17) << -1;
    }
    void components()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);
        QFETCH(int, pixelSize);

        WindowFixture window;
        window.create();
        // Set to the starting size that initialState checks, so the expected positions apply.
        window.form->resize(576, 255);
        window.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));
        // The pages get their size from the tab control; lay them all out.
        auto* pages = window.child<QTabWidget>("PageControl");
        // Walking from the last tab back to index 0 shows every page once and leaves the first
        // page current.
        for (int i = pages->count() - 1; i >= 0; --i)
            pages->setCurrentIndex(i);

        auto* widget = window.form->findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        QCOMPARE(textOf(widget), text);
        // y is compared in every row.
        QCOMPARE(widget->y(), geometry.y());
        // With no width given, only the left edge is compared.
        if (geometry.width() < 0) {
            QCOMPARE(widget->x(), geometry.x());
        } else if (name == QLatin1String("Label2")) {
            // Right-aligned text may need more room in the desktop's font: it grows to the left.
            QCOMPARE(widget->x() + widget->width(), geometry.x() + geometry.width());
            QVERIFY(widget->width() >= geometry.width());
        } else {
            QCOMPARE(widget->geometry().topLeft(), geometry.topLeft());
            QCOMPARE(widget->width(), geometry.width());
        }
        // A height of -1 leaves the height unchecked.
        if (geometry.height() >= 0)
            QCOMPARE(widget->height(), geometry.height());
        // Rows with -1 keep whatever font size the desktop gives.
        if (pixelSize > 0)
            QCOMPARE(widget->font().pixelSize(), pixelSize);
    }

    void initialState()
    {
        WindowFixture window;
        window.create();
        QCOMPARE(window.form->windowTitle(), QStringLiteral("Tarnwick by tarnwick.test"));
        QCOMPARE(window.form->size(), QSize(576, 255));
        // The form can be minimized but not maximized.
        QVERIFY(!(window.form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.form->windowFlags() & Qt::WindowMinimizeButtonHint);

        auto* pages = window.child<QTabWidget>("PageControl");
        QCOMPARE(pages->count(), 3);
        QCOMPARE(pages->tabText(0), QStringLiteral("Information"));
        QCOMPARE(pages->tabText(1), QStringLiteral("API Keys"));
        QCOMPARE(pages->tabText(2), QStringLiteral("Configuration"));
        // The first page is current when the form is created.
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("tabInformation"));

        QVERIFY(window.child<QCheckBox>("chService")->isChecked());
        QVERIFY(window.child<QCheckBox>("chMinimize")->isChecked());
        QVERIFY(!window.child<QLabel>("lbService")->isHidden());
        QCOMPARE(window.child<QListWidget>("ListAPIs")->selectionMode(), QAbstractItemView::SingleSelection);

        auto* timer = window.child<QTimer>("TimerAPI");
        QVERIFY(timer->isActive());
        // The interval is in milliseconds, and the timer asks for precise timing.
        QCOMPARE(timer->interval(), 300000);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);

        auto* tray = window.child<Tray>("TrayIcon");
        QVERIFY(tray->menu());
        const QList<QAction*> items = tray->menu()->actions();
        // Exactly three tray menu entries, in this order.
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0)->text(), QStringLiteral("Show Tarnwick"));
        QCOMPARE(items.at(1)->text(), QStringLiteral("Update now"));
        QCOMPARE(items.at(2)->text(), QStringLiteral("Close Tarnwick by tarnwick.test"));
        QVERIFY(!window.form->windowIcon().isNull());
        // The window manager is handed the small sizes alone.
        QCOMPARE(window.form->windowIcon().availableSizes().constLast(), QSize(64, 64));
    }

    // The buttons of the other tabs follow the right edge as well, also when
    // the window was made wider before their tab was first opened (a tiling
    // desktop sizes it before anyone opens a tab).
    void anchoredControlsFollowTheRightEdge_data()
    {
        // Whether the tabs are visited before or after the form is widened.
        QTest::addColumn<bool>("tabsOpenedFirst");
        QTest::newRow("tabs opened, then wider") << true;
        QTest::newRow("wider, then tabs opened") << false;
    }
    void anchoredControlsFollowTheRightEdge()
    {
        QFETCH(bool, tabsOpenedFirst);
        WindowFixture window;
        window.create();
        window.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.form.get()));
        auto* pages = window.child<QTabWidget>("PageControl");
        const auto openTabs = [&] {
            // Visits the two other pages and returns to the first, processing events after each
            // switch so each page is laid out at the current width.
            for (const char* page : { "tabAPIKeys", "tabConfiguration", "tabInformation" }) {
                pages->setCurrentWidget(window.child<QWidget>(page));
                QCoreApplication::processEvents();
            }
        };
        if (tabsOpenedFirst)
            openTabs();
        // 200 pixels wider than the 576 the form starts at.
        window.form->resize(776, 255);
        // At 576 wide, Label2's right() is 439 + 129 - 1 = 567, since QRect::right is x + width -
        // 1; 200 more gives 767. QTRY waits until the resize has been laid out.
        QTRY_COMPARE(window.child<QLabel>("Label2")->geometry().right(), 767);
        openTabs();
        // Image1 moves by the same 200: 473 + 200 = 673.
        QCOMPARE(window.child<QLabel>("Image1")->x(), 673);
        QCOMPARE(pages->width(), 776);
        // lbCurrentIP is anchored to the left and stays at 8.
        QCOMPARE(window.child<QLabel>("lbCurrentIP")->x(), 8);
        for (const char* button : { "btnDeleteKey", "btnSaveConfig" }) {
            pages->setCurrentWidget(window.child<QPushButton>(button)->parentWidget());
            // The buttons sit at 416 at the starting width and move by the same 200. Each page is
            // made current first, and QTRY waits for its layout.
            QTRY_COMPARE(window.child<QPushButton>(button)->x(), 416 + 200);
        }
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
