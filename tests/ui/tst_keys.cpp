#include "common/tarnwickerror.h"
#include "settings/inifile.h"
#include "settings/linuxkeyprotection.h"
#include "support/keysteps.h"
#include "support/windowfixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

namespace {

const QString askName = QStringLiteral("Input: Name API Key: Name API Key");
const QString askKey = QStringLiteral("Input: API Key: API Key (masked)");
const QString saved = QStringLiteral("Information: Saved API Key correctly");
const QString removed = QStringLiteral("Information: API Key removed correctly");
const QString confirmDelete = QStringLiteral("Confirm: Are you sure you want to delete the selected API?");
const QString noKeys = QStringLiteral("Warning: Not API Keys, please set up an API Key before.");

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window on a settings file in a temporary folder, with scripted dialogs
// and a memory keyring; its service is a closed port on loopback.
struct KeysWindow : WindowFixture
{
    void start() { QVERIFY(WindowFixture::start()); }
    QListWidget* list() const { return form->findChild<QListWidget*>(QStringLiteral("ListAPIs")); }
    QStringList rows() const
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i)
            texts << list()->item(i)->text();
        return texts;
    }
    int selectedRow() const
    {
        const QList<QListWidgetItem*> selected = list()->selectedItems();
        return selected.isEmpty() ? -1 : list()->row(selected.first());
    }
    void click(const char* button) { form->findChild<QAbstractButton*>(QLatin1String(button))->click(); }
    // Runs "Add new API Key" with the given answers to the input dialogs
    // (std::nullopt cancels) and returns the dialogs it showed.
    QStringList add(const QList<std::optional<QString>>& inputs)
    {
        dialogs.log.clear();
        for (const auto& input : inputs)
            dialogs.inputAnswers.enqueue(input);
        click("btnAddKey");
        settle();
        return dialogs.log;
    }
    QStringList remove(bool confirm = true)
    {
        dialogs.log.clear();
        dialogs.messageAnswers.enqueue(confirm);
        click("btnDeleteKey");
        settle();
        dialogs.messageAnswers.clear();
        return dialogs.log;
    }
    QStringList stored() const { return IniFile(settingsPath).ReadSectionValues(QStringLiteral("apis")); }
    // The key behind a stored entry, opened with the window's keyring.
    QString keyOf(int index) const
    {
        LinuxKeyProtection protector(const_cast<MemorySecretStore&>(secrets));
        const QString line = stored().value(index);
        return openNow(protector, line.mid(line.indexOf(QLatin1Char('=')) + 1)).value_or(QStringLiteral("?"));
    }
};

const QByteArray configuration = "[configuration]\nservice=1\nminimize=1\n";

} // namespace

class TestKeys : public QObject
{
    Q_OBJECT
private slots:
    void startWithoutKeysShowsTheHint()
    {
        KeysWindow window;
        window.writeSettings(configuration);
        window.start();
        QCOMPARE(window.form->findChild<QLabel*>(QStringLiteral("lbCurrentIP"))->text(),
            QStringLiteral("Current IP: add API key to get started..."));
        QCOMPARE(window.list()->count(), 0);
        QCOMPARE(window.dialogs.log, QStringList());
    }

    void startListsTheKeysAndReportsUnreadableOnesOnce()
    {
        KeysWindow window;
        MemorySecretStore otherKeyring;
        const QByteArray fromElsewhere = protectWith(otherKeyring, QStringLiteral("elsewhere")).toLatin1();
        const QByteArray file = configuration + "[apis]\nhome=abc123\nmoved=" + fromElsewhere
            + "\nempty=\nbroken=tw1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
        window.writeSettings(file);
        window.start();

        QCOMPARE(window.rows(),
            (QStringList { "home=******", "moved=(cannot be read)", "empty=", "broken=(cannot be read)" }));
        QCOMPARE(window.selectedRow(), 0);
        QCOMPARE(window.dialogs.log.size(), 1);
        const QString report = window.dialogs.log.first();
        QVERIFY2(report.startsWith(QStringLiteral("Warning: These API Keys cannot be read on this computer: "
                                                  "moved, broken.")),
            qPrintable(report));
        QVERIFY(report.contains(QStringLiteral("delete them and add them again")));
        QVERIFY(!report.contains(QStringLiteral("abc123")));
        QCOMPARE(window.form->findChild<QLabel*>(QStringLiteral("lbCurrentIP"))->text(),
            QStringLiteral("Current IP: "));
        QCOMPARE(readBytes(window.settingsPath), file);

        // Once per start: the rebuild after adding a key does not report again.
        QCOMPARE(window.add({ "work", "w" }), (QStringList { askName, askKey, saved }));
        QCOMPARE(window.rows().size(), 5);
        QVERIFY(readBytes(window.settingsPath).startsWith(file));
    }

    void theReportNamesAnUnreachableKeyring()
    {
        KeysWindow window;
        const QByteArray value = protectWith(window.secrets, QStringLiteral("k")).toLatin1();
        window.writeSettings(configuration + "[apis]\nhome=" + value + "\n");
        window.secrets.available = false;
        window.start();
        QCOMPARE(window.rows(), QStringList { "home=(cannot be read)" });
        QCOMPARE(window.dialogs.log,
            QStringList { "Warning: These API Keys cannot be read now: home. No secret service is running. "
                          "They are kept but not used until the keyring can be reached again." });
    }

    void addAskingAgainUntilBothAreGiven()
    {
        KeysWindow window;
        window.writeSettings(configuration);
        window.start();
        const QString key = QStringLiteral(" s3cr=t\"'key ");

        // The name dialog comes again after each warning; nothing is written meanwhile.
        QCOMPARE(window.add({ "", "home", "", std::nullopt }),
            (QStringList { askName, "Warning: Name API Key is required", askName, askKey,
                "Warning: API Key is required", askName }));
        QCOMPARE(readBytes(window.settingsPath), configuration);

        QCOMPARE(window.add({ "home", key }), (QStringList { askName, askKey, saved }));
        QCOMPARE(window.rows(), QStringList { "home=" + QString(key.size(), '*') });
        QCOMPARE(window.selectedRow(), 0);
        const QByteArray file = readBytes(window.settingsPath);
        QVERIFY(file.startsWith(configuration + "[apis]\nhome=tw1:"));
        QVERIFY(!file.contains("s3cr"));
        QCOMPARE(window.keyOf(0), key);

        // Cancelling the key drops the name.
        QCOMPARE(window.add({ "work", std::nullopt }), (QStringList { askName, askKey }));
        QCOMPARE(readBytes(window.settingsPath), file);
        QCOMPARE(window.add({ std::nullopt }), QStringList { askName });
        QCOMPARE(readBytes(window.settingsPath), file);
    }

    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("warning");
        QTest::newRow("equals") << "home=work"
                                << "Warning: Name API Key cannot contain \"=\"";
        QTest::newRow("section") << "[home]"
                                 << "Warning: Name API Key cannot start with \"[\" or \";\"";
        QTest::newRow("comment") << ";home"
                                 << "Warning: Name API Key cannot start with \"[\" or \";\"";
        QTest::newRow("blanks only") << "   "
                                     << "Warning: Name API Key is required";
    }
    void refusedNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, warning);
        KeysWindow window;
        window.writeSettings(configuration);
        window.start();
        QCOMPARE(
            window.add({ name, "home", "key" }), (QStringList { askName, warning, askName, askKey, saved }));
        QCOMPARE(window.stored().size(), 1);
        QVERIFY(window.stored().first().startsWith(QStringLiteral("home=tw1:")));
    }

    void sameNameInAnyCaseIsReplacedInPlace()
    {
        KeysWindow window;
        window.start();
        window.add({ "Home", "first" });
        window.add({ "work", "second" });
        QCOMPARE(window.add({ "HOME", "third!" }), (QStringList { askName, askKey, saved }));

        QCOMPARE(window.rows().size(), 2);
        QCOMPARE(window.rows().at(0).section('=', 1), QStringLiteral("******"));
        QCOMPARE(window.rows().at(0).section('=', 0, 0).toLower(), QStringLiteral("home"));
        QCOMPARE(window.rows().at(1), QStringLiteral("work=******"));
        QCOMPARE(window.stored().size(), 2);
        QCOMPARE(window.keyOf(0), QStringLiteral("third!"));
        QCOMPARE(window.keyOf(1), QStringLiteral("second"));
    }

    void addWithoutKeyringWritesNothing()
    {
        KeysWindow window;
        window.writeSettings(configuration);
        window.start();
        window.secrets.available = false;
        QCOMPARE(window.add({ "home", "key" }),
            (QStringList { askName, askKey,
                ScriptedDialogs::errorLine("The API Key was not saved, because it cannot be protected. No "
                                           "secret service is running") }));
        QCOMPARE(readBytes(window.settingsPath), configuration);
        QCOMPARE(window.list()->count(), 0);
    }

    void deleteFlows()
    {
        KeysWindow window;
        window.writeSettings(configuration);
        window.start();
        QCOMPARE(window.remove(), QStringList { noKeys });

        window.add({ "plain", "a" });
        window.add({ "\"quoted", "b=c" });
        window.add({ "last", "'d'" });
        const QByteArray three = readBytes(window.settingsPath);

        QCOMPARE(window.remove(false), QStringList { confirmDelete });
        QCOMPARE(readBytes(window.settingsPath), three);

        window.list()->clearSelection();
        QCOMPARE(window.remove(), QStringList { "Warning: Please select the API Key to delete." });
        QCOMPARE(readBytes(window.settingsPath), three);

        window.list()->setCurrentRow(1);
        QCOMPARE(window.remove(), (QStringList { confirmDelete, removed }));
        QCOMPARE(window.rows(), (QStringList { "plain=*", "last=***" }));
        QCOMPARE(window.selectedRow(), 0);
        QCOMPARE(window.stored().size(), 2);
        QVERIFY(!readBytes(window.settingsPath).contains("quoted"));

        QCOMPARE(window.remove(), (QStringList { confirmDelete, removed }));
        QCOMPARE(window.remove(), (QStringList { confirmDelete, removed }));
        QCOMPARE(window.rows(), QStringList());
        QCOMPARE(window.selectedRow(), -1);
        QCOMPARE(window.remove(), QStringList { noKeys });
        QVERIFY(readBytes(window.settingsPath).startsWith(configuration));
    }

    // A cycle that reads the list anew while the question is open (an entry
    // opens once the keyring is back) makes its rows anew: the entry deleted
    // is still the one the user confirmed.
    void deleteWhileTheListIsReadAgain()
    {
        KeysWindow window;
        window.writeSettings(configuration + "[apis]\na=k1\nb="
            + protectWith(window.secrets, QStringLiteral("k2")).toLatin1() + "\nc=k3\nd=k4\n");
        window.secrets.available = false;
        window.start();
        window.list()->setCurrentRow(2);
        window.dialogs.whileOpen = [&](const QString& text) {
            if (!confirmDelete.endsWith(text))
                return;
            window.secrets.available = true;
            QSignalSpy keysChanged(window.engine.get(), &Engine::keysChanged);
            window.engine->tick();
            QVERIFY(keysChanged.wait());
        };
        QCOMPARE(window.remove(), (QStringList { confirmDelete, removed }));
        QCOMPARE(window.rows(), (QStringList { "a=**", "b=**", "d=**" }));
    }

    // For root a read-only file is writable, so this runs as an unprivileged
    // user: as root the test starts itself again under "nobody".
    void fileThatCannotBeWritten()
    {
        if (geteuid() == 0) {
            QProcess child;
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QStringLiteral("setpriv"),
                { "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                    QCoreApplication::applicationFilePath(), "fileThatCannotBeWritten" });
            QVERIFY(child.waitForFinished(60000));
            const QByteArray output = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            return;
        }

        KeysWindow window;
        window.writeSettings(configuration);
        window.start();
        window.add({ "home", "key" });
        const QByteArray file = readBytes(window.settingsPath);
        const auto readOnly = QFile::ReadOwner | QFile::ExeOwner;
        QVERIFY(QFile::setPermissions(window.dir.path(), readOnly));
        QVERIFY(QFile::setPermissions(window.settingsPath, QFile::ReadOwner));
        const QString unableToWrite
            = ScriptedDialogs::errorLine(QStringLiteral("Unable to write to ") + window.settingsPath);

        QCOMPARE(window.add({ "work", "other" }), (QStringList { askName, askKey, unableToWrite }));
        QCOMPARE(window.remove(), (QStringList { confirmDelete, unableToWrite }));
        QCOMPARE(readBytes(window.settingsPath), file);
        QCOMPARE(window.rows(), QStringList { "home=***" });

        QVERIFY(QFile::setPermissions(window.dir.path(), readOnly | QFile::WriteOwner));
    }
};

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
