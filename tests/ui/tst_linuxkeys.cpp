/*
 * Drives the keys window through KeysWindow over an in-memory secret store, and checks its rows,
 * its dialog log and the bytes of its settings file. Each test writes a settings file, calls
 * start(), then adds or removes keys. Each dialog shown is answered by a script, and add() and
 * remove() return the dialog lines in the order they appeared. The store's available flag stands
 * for whether the keyring can be reached, and the tests flip it before or after start() to choose
 * which step meets the missing keyring.
 */
#include "keyswindow.h"

#include "support/keysteps.h"
#include "support/memorysecretstore.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>

#include <unistd.h>

// The keys in the window over the Linux keyring (in memory here): values it
// cannot open, a keyring that cannot be reached, and a file that only root
// could write.
class TestLinuxKeys : public QObject
{
    Q_OBJECT
private slots:
    void startListsTheKeysAndReportsUnreadableOnesOnce()
    {
        KeysWindow window;
        MemorySecretStore otherKeyring;
        // Protected by a second store, so the window's own store cannot open it; this is the
        // "moved" row.
        const QByteArray fromElsewhere = protectWith(otherKeyring, QStringLiteral("elsewhere")).toLatin1();
        // Four keys: a plain value, one from the other store, an empty one and a malformed
        // protected value. The empty one is listed as it is and left out of the report.
        const QByteArray file = configuration + "[apis]\nhome=abc123\nmoved=" + fromElsewhere
            + "\nempty=\nbroken=tw1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
        window.writeSettings(file);
        window.start();

        // Plain values are masked with one star per character: "abc123" gives six stars.
        QCOMPARE(window.rows(),
            (QStringList { "home=******", "moved=(cannot be read)", "empty=", "broken=(cannot be read)" }));
        QCOMPARE(window.selectedRow(), 0);
        // One dialog for all unreadable keys together, naming them in file order.
        QCOMPARE(window.dialogs.log.size(), 1);
        const QString report = window.dialogs.log.first();
        QVERIFY2(report.startsWith(QStringLiteral("Warning: These API Keys cannot be read on this computer: "
                                                  "moved, broken.")),
            qPrintable(report));
        QVERIFY(report.contains(QStringLiteral("delete them and add them again")));
        QVERIFY(!report.contains(QStringLiteral("abc123")));
        QCOMPARE(window.form->findChild<QLabel*>(QStringLiteral("lbCurrentIP"))->text(),
            QStringLiteral("Current IP: "));
        // Starting leaves the file byte for byte as written, unreadable keys included.
        QCOMPARE(readBytes(window.settingsPath), file);

        // Once per start: the rebuild after adding a key does not report again.
        QCOMPARE(window.add({ "work", "w" }), (QStringList { askName, askKey, saved }));
        QCOMPARE(window.rows().size(), 5);
        // The new key goes after the old entries, whose bytes stay a prefix of the file.
        QVERIFY(readBytes(window.settingsPath).startsWith(file));
    }

    void theReportNamesAnUnreachableKeyring()
    {
        KeysWindow window;
        // Protected by the window's own store, so only the store being unavailable makes it
        // unreadable.
        const QByteArray value = protectWith(window.store, QStringLiteral("k")).toLatin1();
        window.writeSettings(configuration + "[apis]\nhome=" + value + "\n");
        // Switched off before start(), so the first listing already finds no keyring and the
        // report gives that reason instead of "on this computer".
        window.store.available = false;
        window.start();
        QCOMPARE(window.rows(), QStringList { "home=(cannot be read)" });
        QCOMPARE(window.dialogs.log,
            QStringList { "Warning: These API Keys cannot be read now: home. No secret service is running. "
                          "They are kept but not used until the keyring can be reached again." });
    }

    void addWithoutKeyringWritesNothing()
    {
        KeysWindow window;
        window.writeSettings(configuration);
        window.start();
        // Switched off after start(), so only the save inside add() meets the missing keyring.
        window.store.available = false;
        QCOMPARE(window.add({ "home", "key" }),
            (QStringList { askName, askKey,
                ScriptedDialogs::errorLine("The API Key was not saved, because it cannot be protected. No "
                                           "secret service is running") }));
        // When the key cannot be protected, neither the file nor the list gains it.
        QCOMPARE(readBytes(window.settingsPath), configuration);
        QCOMPARE(window.list()->count(), 0);
    }

    // A cycle that reads the list anew while the question is open (an entry
    // opens once the keyring is back) makes its rows anew: the entry deleted
    // is still the one the user confirmed.
    void deleteWhileTheListIsReadAgain()
    {
        KeysWindow window;
        window.writeSettings(configuration + "[apis]\na=k1\nb="
            + protectWith(window.store, QStringLiteral("k2")).toLatin1() + "\nc=k3\nd=k4\n");
        // Unavailable at start, so "b" is listed as unreadable until the cycle inside the dialog
        // reads the list again.
        window.store.available = false;
        window.start();
        // Selects "c", which the final rows show is the key that was deleted.
        window.list()->setCurrentRow(2);
        // Runs while a dialog is open. Only the delete confirmation acts: it makes the keyring
        // reachable and runs one engine cycle, waiting until keysChanged fires, so the rows are
        // rebuilt under the open question.
        window.dialogs.whileOpen = [&](const QString& text) {
            if (!confirmDelete.endsWith(text))
                return;
            window.store.available = true;
            QSignalSpy keysChanged(window.engine.get(), &Engine::keysChanged);
            window.engine->tick();
            QVERIFY(keysChanged.wait());
        };
        QCOMPARE(window.remove(), (QStringList { confirmDelete, removed }));
        // "b" now opens and is masked, which shows the list was read anew before the delete.
        QCOMPARE(window.rows(), (QStringList { "a=**", "b=**", "d=**" }));
    }

    // For root a read-only file is writable, so this runs as an unprivileged
    // user: as root the test starts itself again under "nobody".
    void fileThatCannotBeWritten()
    {
        // As root, only this test function is run again as nobody/nogroup with supplementary
        // groups cleared. The child's exit code decides the result, and its merged output is the
        // failure message.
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
        // Owner read and execute on the folder keep the file reachable, but nothing can be created
        // in it.
        const auto readOnly = QFile::ReadOwner | QFile::ExeOwner;
        QVERIFY(QFile::setPermissions(window.dir.path(), readOnly));
        // The file itself is read-only too, so neither writing in place nor replacing it through
        // the folder can succeed.
        QVERIFY(QFile::setPermissions(window.settingsPath, QFile::ReadOwner));
        const QString unableToWrite
            = ScriptedDialogs::errorLine(QStringLiteral("Unable to write to ") + window.settingsPath);

        // Both the add and the remove stop at the same write error, leaving the file and the rows
        // as before.
        QCOMPARE(window.add({ "work", "other" }), (QStringList { askName, askKey, unableToWrite }));
        QCOMPARE(window.remove(), (QStringList { confirmDelete, unableToWrite }));
        QCOMPARE(readBytes(window.settingsPath), file);
        QCOMPARE(window.rows(), QStringList { "home=***" });

        // Gives the folder its write access back, without which the files in it could not be
        // deleted afterwards.
        QVERIFY(QFile::setPermissions(window.dir.path(), readOnly | QFile::WriteOwner));
    }
};

QTEST_MAIN(TestLinuxKeys)
#include "tst_linuxkeys.moc"
