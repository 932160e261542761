/*
 * Tests how the window loads, saves and applies the service and minimize switches from its
 * settings file. Each test builds a ConfigurationWindow over a file it writes, or over none, and
 * starts it. It then checks the boxes, the TimerAPI timer, the service notice, the file's bytes
 * and the dialog log. ActingAsNobody and setMode make writes fail even when the tests run as root.
 */
#include "common/tarnwickerror.h"
#include "support/windowfixture.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sync period in ms (300000, five minutes); the timer checks compare remainingTime against
// interval - 250.
constexpr int interval = 300000;

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Returns false when chmod fails, so the tests can QVERIFY it.
bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Root writes through any permission bits. While one of these lives, a test
// run as root acts as "nobody" on the file system, as a user without rights
// to the program's folder would.
class ActingAsNobody
{
public:
    // Only a root process changes its user. If there is no "nobody", or seteuid fails, m_active
    // stays false and the test runs on as root.
    ActingAsNobody()
    {
        if (::geteuid() != 0)
            return;
        const passwd* nobody = ::getpwnam("nobody");
        m_active = nobody && ::seteuid(nobody->pw_uid) == 0;
    }
    ~ActingAsNobody()
    {
        // A process that cannot get root back would run the later tests under the wrong user, so
        // it stops.
        if (m_active && ::seteuid(0) != 0)
            qFatal("could not return to root");
    }
    ActingAsNobody(const ActingAsNobody&) = delete;
    ActingAsNobody& operator=(const ActingAsNobody&) = delete;

private:
    bool m_active = false;
};

// The window on a settings file the test writes (or none, "<missing>").
struct ConfigurationWindow : WindowFixture
{
    // "<missing>" means no file is written. The folder is reset to 0755 first, and create() makes
    // the window without starting it.
    explicit ConfigurationWindow(const QByteArray& settings = "<missing>")
        : WindowFixture(QStringLiteral("https://127.0.0.1:1"), interval)
    {
        setMode(dir.path(), 0755);
        if (settings != "<missing>")
            writeSettings(settings);
        create();
    }
    // Gives the folder its write bit back after a read-only test, so the temporary folder can be
    // removed.
    ~ConfigurationWindow() override { setMode(dir.path(), 0755); }

    QTimer* timer() const { return child<QTimer>("TimerAPI"); }
    bool noticeShown() const { return !child<QLabel>("lbService")->isHidden(); }
    QCheckBox* service() const { return child<QCheckBox>("chService"); }
    QCheckBox* minimize() const { return child<QCheckBox>("chMinimize"); }
    void save() const { child<QPushButton>("btnSaveConfig")->click(); }
};

// The exact bytes the program writes for the two switches, with values "1" and "0".
QByteArray configuration(bool service, bool minimize)
{
    return QByteArray("[configuration]\nservice=") + (service ? "1" : "0")
        + "\nminimize=" + (minimize ? "1" : "0") + "\n";
}

} // namespace

class TestConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void startLoadsTheSwitches_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("minimize");

        // On a first run both switches are on, and the file is written with those defaults.
        QTest::newRow("first run") << QByteArray("<missing>") << true << true;
        QTest::newRow("both on") << configuration(true, true) << true << true;
        QTest::newRow("service off") << configuration(false, true) << false << true;
        QTest::newRow("minimize off") << configuration(true, false) << true << false;
        // Section and key names are matched without regard to case, and spaces around "=" and CRLF
        // line ends are accepted.
        QTest::newRow("hand-written Service")
            << QByteArray("[Configuration]\r\n Service = 0\r\n") << false << true;
        // 0x10 reads as on and $0 as off, so hexadecimal values are parsed.
        QTest::newRow("hexadecimal") << QByteArray("[configuration]\nservice=0x10\nminimize=$0\n") << true
                                     << false;
        // Values that cannot be read fall back to on.
        QTest::newRow("unreadable values")
            << QByteArray("[configuration]\nservice=no\nminimize=\n") << true << true;
        QTest::newRow("section missing") << QByteArray("[apis]\n") << true << true;
    }
    void startLoadsTheSwitches()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, service);
        QFETCH(bool, minimize);

        // The window's creation starts the timer's period before start() runs.
        ConfigurationWindow window(settings);
        // The timer counts from the window's creation; the start sequence
        // must leave that period running, not begin a new one.
        QTest::qWait(300);
        QVERIFY(window.start());

        QCOMPARE(window.service()->isChecked(), service);
        QCOMPARE(window.minimize()->isChecked(), minimize);
        QCOMPARE(window.timer()->isActive(), service);
        if (service)
            QVERIFY(window.timer()->remainingTime() <= interval - 250);
        QCOMPARE(window.timer()->interval(), interval);
        QCOMPARE(window.noticeShown(), !service);
        // Only a first run writes the file. An existing file, even in its hand-written form, is
        // left byte for byte.
        QCOMPARE(
            contentsOf(window.settingsPath), settings == "<missing>" ? configuration(true, true) : settings);
        QCOMPARE(window.dialogs.log, QStringList());
    }

    void saveConfiguration_data()
    {
        QTest::addColumn<bool>("serviceBefore");
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("minimize");

        QTest::newRow("on stays on") << true << true << false;
        QTest::newRow("on to off") << true << false << true;
        QTest::newRow("off to on") << false << true << true;
        QTest::newRow("off stays off") << false << false << false;
    }
    void saveConfiguration()
    {
        QFETCH(bool, serviceBefore);
        QFETCH(bool, service);
        QFETCH(bool, minimize);

        ConfigurationWindow window(configuration(serviceBefore, true));
        QVERIFY(window.start());
        QTest::qWait(300);
        window.service()->setChecked(service);
        window.minimize()->setChecked(minimize);
        window.save();

        // Every save shows this one message, whatever changed.
        QCOMPARE(window.dialogs.log, QStringList { "Information: Changes saved correctly" });
        QCOMPARE(contentsOf(window.settingsPath), configuration(service, minimize));
        QCOMPARE(window.timer()->isActive(), service);
        // A timer already running keeps its period across the save, since the 300 ms wait shows in
        // its remaining time.
        if (service && serviceBefore)
            QVERIFY(window.timer()->remainingTime() <= interval - 250);
        // Turning the service on starts a fresh period, with more than 299750 ms left.
        if (service && !serviceBefore)
            QVERIFY(window.timer()->remainingTime() > interval - 250);
        QCOMPARE(window.noticeShown(), !service);
    }

    // Ticking a box alone changes nothing; only the save applies it.
    void switchAppliesOnlyOnSave()
    {
        ConfigurationWindow window(configuration(true, true));
        QVERIFY(window.start());
        window.service()->setChecked(false);
        QVERIFY(window.timer()->isActive());
        QVERIFY(!window.noticeShown());
        QCOMPARE(contentsOf(window.settingsPath), configuration(true, true));
    }

    void saveRecreatesDeletedFile()
    {
        // The file has an [apis] entry.
        ConfigurationWindow window("[configuration]\nservice=1\nminimize=1\n[apis]\nhome=abc\n");
        QVERIFY(window.start());
        auto* list = window.child<QListWidget>("ListAPIs");
        const int rows = list->count();
        QVERIFY(QFile::remove(window.settingsPath));
        window.save();

        // The save writes only the configuration section, and the [apis] entry is not written
        // back. The key list on screen stays as it was.
        QCOMPARE(contentsOf(window.settingsPath), configuration(true, true));
        QCOMPARE(window.dialogs.log, QStringList { "Information: Changes saved correctly" });
        QCOMPARE(list->count(), rows);
    }

    void failedSaveReportsAndAppliesNothing()
    {
        ConfigurationWindow window(configuration(true, true));
        QVERIFY(window.start());
        // Read-only file in a read-only folder: the write can neither overwrite the file nor
        // replace it.
        QVERIFY(setMode(window.settingsPath, 0444));
        QVERIFY(setMode(window.dir.path(), 0555));
        window.service()->setChecked(false);
        {
            // The save runs as "nobody" only inside this scope, so root's rights cannot get past
            // the permission bits.
            ActingAsNobody nobody;
            window.save();
        }

        QCOMPARE(window.dialogs.log,
            QStringList { ScriptedDialogs::errorLine("Unable to write to " + window.settingsPath) });
        QCOMPARE(contentsOf(window.settingsPath), configuration(true, true));
        // The failed save applies nothing: the timer keeps running and the notice stays hidden,
        // though the box was cleared.
        QVERIFY(window.timer()->isActive());
        QVERIFY(!window.noticeShown());
    }

    // The folder of the executable cannot be written on first run: the error
    // box, and the window opens as it was created.
    void startInReadOnlyFolder()
    {
        ConfigurationWindow window;
        // With the folder read-only, the first run's write of the defaults fails.
        QVERIFY(setMode(window.dir.path(), 0555));
        {
            ActingAsNobody nobody;
            QVERIFY(window.start());
        }

        QCOMPARE(window.dialogs.log,
            QStringList { ScriptedDialogs::errorLine("Unable to write to " + window.settingsPath) });
        QCOMPARE(contentsOf(window.settingsPath), QByteArray("<missing>"));
        // The timer is still running, started at the window's creation.
        QVERIFY(window.timer()->isActive());
        QCOMPARE(window.timer()->interval(), interval);
        // The notice shows here although service is on, as the window's state right after
        // creation.
        QVERIFY(window.noticeShown());
        QVERIFY(window.service()->isChecked());
        QVERIFY(window.minimize()->isChecked());
        // The steps after the failed write did not run.
        QCOMPARE(window.child<QLabel>("lbCurrentIP")->text(), QStringLiteral("Current IP: "));
    }
};

// QTEST_MAIN makes the application object the window tests need and runs every private slot.
QTEST_MAIN(TestConfiguration)
#include "tst_configuration.moc"
