/*
 * Tests for KeyList, the list of named API keys kept in the "apis" section of the settings file.
 * Each test builds a KeysFixture, drives the list through the keysteps helpers (addNow, loadNow,
 * deleteNow) and checks three views: the masked rows from viewRows, the clear keys from
 * syncTargets, and the raw bytes of the file. The tests cover entry splitting, name checks,
 * replacing and deleting entries, keeping unreadable or hand-edited entries, and refusing to write
 * when a key cannot be protected.
 */
#include "common/tarnwickerror.h"
#include "settings/inifile.h"
#include "settings/keylist.h"
#include "settings/linuxkeyprotection.h"
#include "support/keysteps.h"
#include "support/memorysecretstore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// A file that cannot be opened reads as an empty array, so a file that was never created compares
// equal to "".
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Truncate drops the old contents. A failed QVERIFY here returns from this helper only, not from
// the calling test.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A settings file in a temporary folder with a key list on a memory store.
struct KeysFixture
{
    // Members are built in declaration order, so this order matters: path needs dir, ini needs
    // path, protector needs store, and keys needs ini and protector. They are destroyed in
    // reverse, so keys goes first.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("tarnwick.ini"));
    IniFile ini { path };
    MemorySecretStore store;
    LinuxKeyProtection protector { store };
    KeyList keys { ini, protector };
};

// The key each entry would send, empty for one that is skipped.
QStringList syncKeys(const KeyList& keys)
{
    // An entry that could not be opened still adds an empty string, so the result has one item per
    // entry and lines up with viewRows.
    QStringList sent;
    for (const SyncTarget& target : keys.syncTargets())
        sent << target.key;
    return sent;
}

} // namespace

class TestKeyList : public QObject
{
    Q_OBJECT
private slots:
    // The text is split at the first "=" only. Quotes and line breaks stay as they are. Text with
    // no "=" gives one piece, and empty text gives none. For example, "home=ab=c==" becomes "home"
    // and "ab=c==".
    void splitEntry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("plain") << "home=abc123" << QStringList { "home", "abc123" };
        QTest::newRow("key with =") << "home=ab=c==" << QStringList { "home", "ab=c==" };
        QTest::newRow("name with quote") << "\"home=abc" << QStringList { "\"home", "abc" };
        QTest::newRow("key with quotes") << "home='a=b\"c" << QStringList { "home", "'a=b\"c" };
        QTest::newRow("empty key") << "home=" << QStringList { "home", "" };
        QTest::newRow("empty name") << "=abc" << QStringList { "", "abc" };
        QTest::newRow("line breaks kept") << "home=a\r\nb" << QStringList { "home", "a\r\nb" };
        QTest::newRow("no separator") << "home" << QStringList { "home" };
        QTest::newRow("empty text") << "" << QStringList {};
    }
    void splitEntry()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QCOMPARE(SplitEntry(text), pieces);
    }

    // A name of blanks only counts as empty. "[" and ";" are refused only as the first non-blank
    // character, so "  ;home" is refused but "home;work" is accepted. Blanks around a name are not
    // refused.
    void nameProblem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem");
        const QString required = QStringLiteral("Name API Key is required");
        const QString equals = QStringLiteral("Name API Key cannot contain \"=\"");
        const QString start = QStringLiteral("Name API Key cannot start with \"[\" or \";\"");
        QTest::newRow("empty") << "" << required;
        QTest::newRow("blanks only") << "   " << required;
        QTest::newRow("equals") << "home=work" << equals;
        QTest::newRow("section") << "[home]" << start;
        QTest::newRow("comment") << ";home" << start;
        QTest::newRow("comment after blanks") << "  ;home" << start;
        QTest::newRow("line break") << "ho\nme" << QStringLiteral("Name API Key cannot contain line breaks");
        QTest::newRow("plain") << "home" << QString();
        QTest::newRow("bracket inside") << "home[1]" << QString();
        QTest::newRow("semicolon inside") << "home;work" << QString();
        QTest::newRow("leading quote") << "\"home" << QString();
        QTest::newRow("blanks around") << " home " << QString();
    }
    void nameProblem()
    {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        // A null optional means the name is accepted; it maps to an empty QString so it matches
        // the rows that expect QString().
        QCOMPARE(KeyList::nameProblem(name).value_or(QString()), problem);
    }

    // The [configuration] section written first must survive byte for byte. Each key must be
    // stored in protected form ("tw1:" prefix), with no clear copy in the file.
    void addedKeysAreStoredProtectedAndListedMasked()
    {
        KeysFixture f;
        writeBytes(f.path, "[configuration]\nservice=1\nminimize=1\n");
        const QString key = QStringLiteral("K3y=with\"quotes'and=equals");
        addNow(f.keys, QStringLiteral("home"), key);
        addNow(f.keys, QStringLiteral("work"), QStringLiteral("w0rk-kéy"));
        // A character outside the basic plane is one character, one "*".
        addNow(f.keys, QStringLiteral("emoji"), QStringLiteral("a😀"));

        const QByteArray bytes = readBytes(f.path);
        QVERIFY(!bytes.contains(key.toUtf8()));
        QVERIFY(!bytes.contains("w0rk-k"));
        QVERIFY(bytes.startsWith("[configuration]\nservice=1\nminimize=1\n"));
        const QStringList stored = f.ini.ReadSectionValues(QStringLiteral("apis"));
        QCOMPARE(stored.size(), 3);
        QVERIFY(stored.at(0).startsWith(QStringLiteral("home=tw1:")));
        QVERIFY(stored.at(1).startsWith(QStringLiteral("work=tw1:")));

        // There is one "*" per character, not per UTF-16 unit. "w0rk-kéy" has 8 characters and
        // gives 8 stars, and "a😀" has 2 characters but 3 units, so it gives "**".
        QCOMPARE(f.keys.viewRows(),
            (QStringList { "home=" + QString(key.size(), '*'), "work=********", "emoji=**" }));
        QCOMPARE(syncKeys(f.keys), (QStringList { key, "w0rk-kéy", "a😀" }));

        // Another start reads the same list back.
        LinuxKeyProtection protector(f.store);
        // A fresh protector and KeyList on the same file and store act like a restart of the
        // program.
        KeyList reloaded(f.ini, protector);
        loadNow(reloaded);
        QCOMPARE(syncKeys(reloaded), syncKeys(f.keys));
    }

    // The settings file reads names back without the blanks around them, so
    // a name typed with blanks is the same entry as one without.
    void sameNameIsReplacedInPlace_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("other case") << "HOME";
        QTest::newRow("blank after") << "home ";
        QTest::newRow("blank before") << " home";
        QTest::newRow("tab before") << "\thome";
        QTest::newRow("other case, blank after") << "HOME ";
    }
    void sameNameIsReplacedInPlace()
    {
        QFETCH(QString, name);
        KeysFixture f;
        addNow(f.keys, QStringLiteral("home"), QStringLiteral("first"));
        addNow(f.keys, QStringLiteral("work"), QStringLiteral("second"));
        addNow(f.keys, name, QStringLiteral("replaced"));

        // A replaced entry keeps its place at index 0, and the count stays 2. Only the lowercased
        // name is checked, because the spelling kept after the replace is not fixed here.
        QCOMPARE(f.keys.count(), 2);
        QCOMPARE(f.keys.at(0).name.toLower(), QStringLiteral("home"));
        QCOMPARE(syncKeys(f.keys), (QStringList { "replaced", "second" }));
        QCOMPARE(f.ini.ReadSectionValues(QStringLiteral("apis")).size(), 2);
        // One line of the name in the file: reading passes over a second one.
        const QList<QByteArray> lines = readBytes(f.path).split('\n');
        // Raw file lines are counted because reading the file would hide a second "home" line.
        QCOMPARE(std::count_if(lines.begin(), lines.end(),
                     [](const QByteArray& line) { return line.trimmed().toLower().startsWith("home"); }),
            1);
    }

    // Reading the list again after a change opens the changed entry anew
    // and asks the keyring again for entries it could not be reached for,
    // whatever it remembers of the entries that opened before.
    void changesReadTheListAgain()
    {
        KeysFixture f;
        writeBytes(
            f.path, "[apis]\nhome=" + protectWith(f.store, QStringLiteral("k1")).toLatin1() + "\nclear=k2\n");
        // With the keyring unreachable, the protected "home" cannot be opened. The clear "k2"
        // still opens and shows as "**".
        f.store.available = false;
        loadNow(f.keys);
        QCOMPARE(f.keys.viewRows(), (QStringList { "home=(cannot be read)", "clear=**" }));

        f.store.available = true;
        // "CLEAR" replaces "clear". The reload that follows opens "home" now that the store is
        // back, so "home" shows as "**" for "k1".
        addNow(f.keys, QStringLiteral("CLEAR"), QStringLiteral("longer-key"));
        QCOMPARE(f.keys.viewRows(), (QStringList { "home=**", "clear=**********" }));
        QCOMPARE(syncKeys(f.keys), (QStringList { "k1", "longer-key" }));

        // Deleting entry 0 removes "home", and the list is read again with only "clear" left.
        deleteNow(f.keys, 0);
        QCOMPARE(f.keys.viewRows(), QStringList { "clear=**********" });
        QCOMPARE(syncKeys(f.keys), QStringList { "longer-key" });
    }

    void handEditedAndUnreadableEntries()
    {
        KeysFixture f;
        MemorySecretStore otherStore;
        const QString fromElsewhere = protectWith(otherStore, QStringLiteral("elsewhere"));
        QString tampered = protectWith(f.store, QStringLiteral("tampered"));
        // One character of the protected text is changed so the value no longer opens, while the
        // line stays well formed.
        tampered[10] = tampered.at(10) == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
        const QByteArray original = "[apis]\nclear=abc\nempty=\nmoved=" + fromElsewhere.toLatin1()
            + "\nbroken=" + tampered.toLatin1() + "\nlast=xyz\n";
        writeBytes(f.path, original);

        loadNow(f.keys);
        QCOMPARE(f.keys.viewRows(),
            (QStringList {
                "clear=***", "empty=", "moved=(cannot be read)", "broken=(cannot be read)", "last=***" }));
        QCOMPARE(f.keys.unreadableNames(), (QStringList { "moved", "broken" }));
        // Empty and unreadable entries each send an empty key. That gives five items for five
        // entries.
        QCOMPARE(syncKeys(f.keys), (QStringList { "abc", "", "", "", "xyz" }));
        // Loading alone must not rewrite the file.
        QCOMPARE(readBytes(f.path), original);

        // Adding and deleting other entries leaves the unreadable ones as they are.
        addNow(f.keys, QStringLiteral("new"), QStringLiteral("new-key"));
        deleteNow(f.keys, 0);
        const QByteArray after = readBytes(f.path);
        QVERIFY(after.contains("\nmoved=" + fromElsewhere.toLatin1() + "\n"));
        QVERIFY(after.contains("\nbroken=" + tampered.toLatin1() + "\n"));
        QVERIFY(!after.contains("clear="));
        QCOMPARE(f.keys.unreadableNames(), (QStringList { "moved", "broken" }));
        // Five entries: six after adding "new", less "clear", which was at index 0.
        QCOMPARE(f.keys.count(), 5);

        // An unreadable entry can be deleted like any other.
        deleteNow(f.keys, 1);
        QCOMPARE(f.keys.unreadableNames(), QStringList { "broken" });
    }

    void nothingIsWrittenWhenTheKeyCannotBeProtected()
    {
        KeysFixture f;
        writeBytes(f.path, "[configuration]\nservice=1\n");
        f.store.available = false;
        // Protection fails because the store is unavailable. The add must throw before it touches
        // the file or the list.
        QVERIFY_THROWS_EXCEPTION(TarnwickError, addNow(f.keys, QStringLiteral("home"), QStringLiteral("k")));
        QCOMPARE(readBytes(f.path), QByteArray("[configuration]\nservice=1\n"));
        QVERIFY(f.keys.isEmpty());
    }

    void refusedNamesAreNotWritten()
    {
        KeysFixture f;
        // Each refused name throws before anything is written, so the file is never created.
        for (const QString name : { "", "a=b", "[apis]", ";x" })
            QVERIFY_THROWS_EXCEPTION(TarnwickError, addNow(f.keys, name, QStringLiteral("k")));
        QVERIFY(!f.ini.exists());
    }

    // Names the file spells differently are different entries, also in a
    // file saved by hand in Latin-1: deleting one leaves the other.
    void namesInAnotherEncodingStayApart()
    {
        KeysFixture f;
        // The two names differ only in a byte that is not valid UTF-8. Deleting the first must not
        // also match the second. On failure, the hex dump shows what the file holds.
        writeBytes(f.path, "[apis]\nB\xFCro=k1\nB\xE4ro=k2\n");
        loadNow(f.keys);
        deleteNow(f.keys, 0);
        QVERIFY2(readBytes(f.path).contains("B\xE4ro=k2"), readBytes(f.path).toHex(' ').constData());
    }

    void deleteUsesTheExactStoredName()
    {
        KeysFixture f;
        addNow(f.keys, QStringLiteral("\"quoted"), QStringLiteral("a=b"));
        addNow(f.keys, QStringLiteral("it's"), QStringLiteral("'c'=\"d\""));
        addNow(f.keys, QStringLiteral("plain"), QStringLiteral("e"));

        // Entry 1 is "it's". Deleting it leaves "\"quoted" at 0 and "plain" at 1, showing that the
        // quote and apostrophe in the stored names are matched exactly.
        deleteNow(f.keys, 1);
        QCOMPARE(f.keys.count(), 2);
        QCOMPARE(f.keys.at(1).name, QStringLiteral("plain"));
        deleteNow(f.keys, 0);
        // The one remaining key, "e", is one character and masks to a single "*".
        QCOMPARE(f.keys.viewRows(), QStringList { "plain=*" });
        const QStringList stored = f.ini.ReadSectionValues(QStringLiteral("apis"));
        QCOMPARE(stored.size(), 1);
        QVERIFY(stored.at(0).startsWith(QStringLiteral("plain=")));
    }
};

QTEST_GUILESS_MAIN(TestKeyList)
#include "tst_keylist.moc"
