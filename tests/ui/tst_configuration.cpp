#include "common/appconfig.h"
#include "common/tarnwickerror.h"
#include "service/downloader.h"
#include "support/memorysecretstore.h"
#include "support/scripteddialogs.h"
#include "ui/tformtarnwick.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int interval = 300000;

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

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
    ActingAsNobody()
    {
        if (::geteuid() != 0)
            return;
        const passwd* nobody = ::getpwnam("nobody");
        m_active = nobody && ::seteuid(nobody->pw_uid) == 0;
    }
    ~ActingAsNobody()
    {
        if (m_active && ::seteuid(0) != 0)
            qFatal("could not return to root");
    }
    ActingAsNobody(const ActingAsNobody&) = delete;
    ActingAsNobody& operator=(const ActingAsNobody&) = delete;

private:
    bool m_active = false;
};

// A window wired to memory fakes; its service is a closed port on loopback,
// so the address request of the start sequence fails fast.
struct WindowFixture
{
    QTemporaryDir dir;
    QString path = dir.filePath("tarnwick.ini");
    AppConfig config = AppConfig::forPublisher("tarnwick.test", "https://127.0.0.1:1", interval);
    MemorySecretStore secrets;
    ScriptedDialogs dialogs;
    QNetworkAccessManager network;
    Downloader downloader { network, config.UserAgentText };
    std::unique_ptr<TFormTarnwick> form;

    explicit WindowFixture(const QByteArray& settings = "<missing>")
    {
        setMode(dir.path(), 0755);
        if (settings != "<missing>") {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(settings);
        }
        form = std::make_unique<TFormTarnwick>(config, path, secrets, dialogs, downloader);
    }
    ~WindowFixture() { setMode(dir.path(), 0755); }

    bool start()
    {
        QSignalSpy finished(form.get(), &TFormTarnwick::startSequenceFinished);
        form->FormCreate();
        return finished.count() > 0 || finished.wait(20000);
    }
    template <typename T> T* child(const char* name) const
    {
        return form->findChild<T*>(QLatin1String(name));
    }
    QTimer* timer() const { return child<QTimer>("TimerAPI"); }
    bool noticeShown() const { return !child<QLabel>("lbService")->isHidden(); }
    QCheckBox* service() const { return child<QCheckBox>("chService"); }
    QCheckBox* minimize() const { return child<QCheckBox>("chMinimize"); }
    void save() const { child<QPushButton>("btnSaveConfig")->click(); }
};

QString errorLine(const QString& message)
{
    return QStringLiteral("Error: %1: %2")
        .arg(errorBoxCaption(QCoreApplication::applicationFilePath()), errorBoxText(message));
}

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

        QTest::newRow("first run") << QByteArray("<missing>") << true << true;
        QTest::newRow("both on") << configuration(true, true) << true << true;
        QTest::newRow("service off") << configuration(false, true) << false << true;
        QTest::newRow("minimize off") << configuration(true, false) << true << false;
        QTest::newRow("hand-written Service")
            << QByteArray("[Configuration]\r\n Service = 0\r\n") << false << true;
        QTest::newRow("hexadecimal") << QByteArray("[configuration]\nservice=0x10\nminimize=$0\n") << true
                                     << false;
        QTest::newRow("unreadable values")
            << QByteArray("[configuration]\nservice=no\nminimize=\n") << true << true;
        QTest::newRow("section missing") << QByteArray("[apis]\n") << true << true;
    }
    void startLoadsTheSwitches()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, service);
        QFETCH(bool, minimize);

        WindowFixture window(settings);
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
        QCOMPARE(contentsOf(window.path), settings == "<missing>" ? configuration(true, true) : settings);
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

        WindowFixture window(configuration(serviceBefore, true));
        QVERIFY(window.start());
        QTest::qWait(300);
        window.service()->setChecked(service);
        window.minimize()->setChecked(minimize);
        window.save();

        QCOMPARE(window.dialogs.log, QStringList { "Information: Changes saved correctly" });
        QCOMPARE(contentsOf(window.path), configuration(service, minimize));
        QCOMPARE(window.timer()->isActive(), service);
        if (service && serviceBefore)
            QVERIFY(window.timer()->remainingTime() <= interval - 250);
        if (service && !serviceBefore)
            QVERIFY(window.timer()->remainingTime() > interval - 250);
        QCOMPARE(window.noticeShown(), !service);
    }

    // Ticking a box alone changes nothing; only the save applies it.
    void switchAppliesOnlyOnSave()
    {
        WindowFixture window(configuration(true, true));
        QVERIFY(window.start());
        window.service()->setChecked(false);
        QVERIFY(window.timer()->isActive());
        QVERIFY(!window.noticeShown());
        QCOMPARE(contentsOf(window.path), configuration(true, true));
    }

    void saveRecreatesDeletedFile()
    {
        WindowFixture window("[configuration]\nservice=1\nminimize=1\n[apis]\nhome=abc\n");
        QVERIFY(window.start());
        auto* list = window.child<QListWidget>("ListAPIs");
        const int rows = list->count();
        QVERIFY(QFile::remove(window.path));
        window.save();

        QCOMPARE(contentsOf(window.path), configuration(true, true));
        QCOMPARE(window.dialogs.log, QStringList { "Information: Changes saved correctly" });
        QCOMPARE(list->count(), rows);
    }

    void failedSaveReportsAndAppliesNothing()
    {
        WindowFixture window(configuration(true, true));
        QVERIFY(window.start());
        QVERIFY(setMode(window.path, 0444));
        QVERIFY(setMode(window.dir.path(), 0555));
        window.service()->setChecked(false);
        {
            ActingAsNobody nobody;
            window.save();
        }

        QCOMPARE(window.dialogs.log, QStringList { errorLine("Unable to write to " + window.path) });
        QCOMPARE(contentsOf(window.path), configuration(true, true));
        QVERIFY(window.timer()->isActive());
        QVERIFY(!window.noticeShown());
    }

    // The folder of the executable cannot be written on first run: the error
    // box, and the window opens as it was created.
    void startInReadOnlyFolder()
    {
        WindowFixture window;
        QVERIFY(setMode(window.dir.path(), 0555));
        {
            ActingAsNobody nobody;
            QVERIFY(window.start());
        }

        QCOMPARE(window.dialogs.log, QStringList { errorLine("Unable to write to " + window.path) });
        QCOMPARE(contentsOf(window.path), QByteArray("<missing>"));
        QVERIFY(window.timer()->isActive());
        QCOMPARE(window.timer()->interval(), interval);
        QVERIFY(window.noticeShown());
        QVERIFY(window.service()->isChecked());
        QVERIFY(window.minimize()->isChecked());
        // The steps after the failed write did not run.
        QCOMPARE(window.child<QLabel>("lbCurrentIP")->text(), QStringLiteral("Current IP: "));
    }
};

QTEST_MAIN(TestConfiguration)
#include "tst_configuration.moc"
