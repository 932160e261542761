/*
 * Drives KeysWindow through its name and key dialogs to add, replace and delete API keys. Each add
 * or remove call returns the log of the dialogs it opened, and the test compares that log with the
 * expected steps. Each step is also checked against the list rows, the stored entries and the raw
 * bytes of the settings file. In add, std::nullopt stands for a cancelled dialog, and
 * remove(false) answers no to the confirmation.
 */
#include "keyswindow.h"

#include <QLabel>

// Adding and deleting keys through the window, on either platform's key
// protection.
class TestKeys : public QObject
{
    Q_OBJECT
private slots:
    // With no [apis] section the label shows the hint, the list stays empty and no dialog opens.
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

    void addAskingAgainUntilBothAreGiven()
    {
        KeysWindow window;
        window.writeSettings(configuration);
        window.start();
        // The leading and trailing blanks, the quotes and the "=" all belong to the key and must
        // survive storage unchanged.
        const QString key = QStringLiteral(" s3cr=t\"'key ");

        // The name dialog comes again after each warning; nothing is written meanwhile.
        QCOMPARE(window.add({ "", "home", "", std::nullopt }),
            (QStringList { askName, "Warning: Name API Key is required", askName, askKey,
                "Warning: API Key is required", askName }));
        // The answers are used in turn: the empty name is warned about and the name is asked
        // again, "home" is taken, the empty key is warned about and the dialogs start over at the
        // name, and nullopt cancels there. So the file still holds only the configuration bytes.
        QCOMPARE(readBytes(window.settingsPath), configuration);

        QCOMPARE(window.add({ "home", key }), (QStringList { askName, askKey, saved }));
        // The row masks the key with one asterisk per character, which is twelve here with the
        // blanks counted.
        QCOMPARE(window.rows(), QStringList { "home=" + QString(key.size(), '*') });
        QCOMPARE(window.selectedRow(), 0);
        const QByteArray file = readBytes(window.settingsPath);
        QVERIFY(file.startsWith(configuration + "[apis]\nhome="));
        QVERIFY(window.isProtected(0));
        // The file holds the key only in protected form, so no clear fragment of it may appear.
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
        // A valid name and key follow the refused name, so there is a row to show that only "home"
        // was stored.
        QCOMPARE(
            window.add({ name, "home", "key" }), (QStringList { askName, warning, askName, askKey, saved }));
        QCOMPARE(window.stored().size(), 1);
        QVERIFY(window.stored().first().startsWith(QStringLiteral("home=")));
        QVERIFY(window.isProtected(0));
    }

    void sameNameInAnyCaseIsReplacedInPlace()
    {
        KeysWindow window;
        window.start();
        window.add({ "Home", "first" });
        window.add({ "work", "second" });
        // "HOME" matches "Home" in any case, so it replaces row 0 in place rather than adding a
        // third row. The case the row keeps is not fixed, so it is compared lowered.
        QCOMPARE(window.add({ "HOME", "third!" }), (QStringList { askName, askKey, saved }));

        QCOMPARE(window.rows().size(), 2);
        QCOMPARE(window.rows().at(0).section('=', 1), QStringLiteral("******"));
        QCOMPARE(window.rows().at(0).section('=', 0, 0).toLower(), QStringLiteral("home"));
        QCOMPARE(window.rows().at(1), QStringLiteral("work=******"));
        QCOMPARE(window.stored().size(), 2);
        QCOMPARE(window.keyOf(0), QStringLiteral("third!"));
        QCOMPARE(window.keyOf(1), QStringLiteral("second"));
    }

    void deleteFlows()
    {
        KeysWindow window;
        window.writeSettings(configuration);
        window.start();
        // An empty list gives the noKeys warning alone, with no confirmation dialog.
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
        // Deleting row 1 moves the selection to row 0, so the next two removes delete row 0 each
        // time until the selection becomes -1.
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
        // The [configuration] part of the file outlives the deletion of every key.
        QVERIFY(readBytes(window.settingsPath).startsWith(configuration));
    }
};

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
