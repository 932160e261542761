#include "common/tarnwickerror.h"
#include "settings/linuxkeyprotection.h"
#include "support/keysteps.h"
#include "support/memorysecretstore.h"

#include <QRegularExpression>
#include <QTest>

namespace {

const QString currentKeyName = QStringLiteral("settings-file-key");

const QByteArray anotherMasterKey
    = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");

QString keyIdOf(const QString& storedValue)
{
    return storedValue.section(QLatin1Char(':'), 1, 1);
}

QString idKeyName(const QString& id)
{
    return currentKeyName + QLatin1Char('-') + id;
}

std::optional<QString> some(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

class TestLinuxKeyProtection : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << QStringLiteral("0123456789abcdef");
        QTest::newRow("equals and quotes") << QStringLiteral("ab=c\"d'e==");
        QTest::newRow("blanks around") << QStringLiteral("  key with blanks  ");
        QTest::newRow("non-ASCII") << QStringLiteral("clé-日本-😀");
        QTest::newRow("longest") << QString(255, QLatin1Char('k'));
        QTest::newRow("longest non-BMP") << QStringLiteral("😀").repeated(127);
    }
    void roundTrip()
    {
        QFETCH(QString, key);
        MemorySecretStore store;
        LinuxKeyProtection protector(store);
        const QString stored = protectNow(protector, key);

        QVERIFY(LinuxKeyProtection::isProtected(stored));
        QVERIFY(!stored.contains(key));
        // One line of printable text that a hand-editor cannot trip over:
        // no "=", no quotes, no blanks, and short enough for the settings file.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^tw1:[0-9a-f]{16}:[A-Za-z0-9_-]+$")).match(stored).hasMatch(),
            qPrintable(stored));
        QVERIFY(stored.size() <= 2047);
        QVERIFY(store.secrets.contains(idKeyName(keyIdOf(stored))));

        QCOMPARE(openNow(protector, stored), std::optional<QString>(key));
        // A fresh protector on the same store reads the master key back.
        LinuxKeyProtection later(store);
        QCOMPARE(openNow(later, stored), std::optional<QString>(key));
    }

    void sameKeyProtectsDifferentlyEachTime()
    {
        MemorySecretStore store;
        LinuxKeyProtection protector(store);
        const QString key = QStringLiteral("same-key");
        const QString stored = protectNow(protector, key);
        QVERIFY(protectNow(protector, key) != stored);
        // One master key, kept under its own name and as the current one.
        QCOMPARE(store.secrets.keys().size(), 2);
        QCOMPARE(store.secrets.value(currentKeyName).size(), 32);
        QCOMPARE(store.secrets.value(idKeyName(keyIdOf(stored))), store.secrets.value(currentKeyName));
    }

    // Values are opened by id alone: a current master key whose own entry
    // was removed by hand is kept under its id again before it is used.
    void currentKeyKeptUnderItsId()
    {
        MemorySecretStore store;
        const QString before = protectWith(store, QStringLiteral("before"));
        const QByteArray currentKey = store.secrets.value(currentKeyName);
        store.secrets.remove(idKeyName(keyIdOf(before)));

        LinuxKeyProtection protector(store);
        const QString added = protectNow(protector, QStringLiteral("added"));
        QCOMPARE(keyIdOf(added), keyIdOf(before));
        QCOMPARE(store.secrets.keys().size(), 2);
        QCOMPARE(store.secrets.value(idKeyName(keyIdOf(added))), currentKey);
        LinuxKeyProtection later(store);
        QCOMPARE(openNow(later, before), some("before"));
        QCOMPARE(openNow(later, added), some("added"));
    }

    // A locked keyring holds its keys back; a new master key made then must
    // leave the one it could not see readable once the keyring is open.
    void lockedKeyringKeepsEveryKey()
    {
        MemorySecretStore store;
        const QString before = protectWith(store, QStringLiteral("before-lock"));
        store.locked = true;

        LinuxKeyProtection protector(store);
        QCOMPARE(openNow(protector, before), std::nullopt);
        const QString whileLocked = protectNow(protector, QStringLiteral("while-locked"));
        QVERIFY(keyIdOf(whileLocked) != keyIdOf(before));
        QCOMPARE(openNow(protector, whileLocked), some("while-locked"));

        // Held back while locked, it is asked again by a retry once the
        // keyring is unlocked.
        store.locked = false;
        QCOMPARE(openNow(protector, before), some("before-lock"));
        QCOMPARE(openNow(protector, whileLocked), some("while-locked"));
        LinuxKeyProtection later(store);
        QCOMPARE(openNow(later, before), some("before-lock"));
        QCOMPARE(openNow(later, whileLocked), some("while-locked"));
        QCOMPARE(protectNow(later, QStringLiteral("k")).section(QLatin1Char(':'), 0, 1),
            QStringLiteral("tw1:") + keyIdOf(whileLocked));
    }

    // GNOME Keyring asks to be unlocked when written to: the master key it
    // then shows stays the current one and the entry naming it is untouched.
    void unlockedWhenWrittenTo()
    {
        struct UnlockingStore : MemorySecretStore
        {
            void writeSecret(const QString& name, const QByteArray& secret, WriteDone done) override
            {
                locked = false;
                MemorySecretStore::writeSecret(name, secret, std::move(done));
            }
        };
        UnlockingStore store;
        const QString before = protectWith(store, QStringLiteral("legacy-api-key"));
        const QByteArray currentKey = store.secrets.value(currentKeyName);
        store.locked = true;

        LinuxKeyProtection protector(store);
        QCOMPARE(openNow(protector, before), std::nullopt);
        const QString added = protectNow(protector, QStringLiteral("added"));
        QCOMPARE(store.secrets.value(currentKeyName), currentKey);
        QCOMPARE(store.secrets.value(idKeyName(keyIdOf(added))), currentKey);
        QCOMPARE(openNow(protector, before, LinuxKeyProtection::Ask::All), some("legacy-api-key"));
        QCOMPARE(openNow(protector, added), some("added"));
    }

    // The keyring loses the master key while the program runs (reset, or
    // its entries removed by hand): keys added afterwards must still open
    // after a restart, and so must those saved before, whose master key the
    // program still holds.
    void keyringLostWhileRunning_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("keyring reset") << true;
        QTest::newRow("both entries removed by hand") << false;
    }
    void keyringLostWhileRunning()
    {
        QFETCH(bool, reset);
        MemorySecretStore store;
        LinuxKeyProtection protector(store);
        const QString before = protectNow(protector, QStringLiteral("before"));
        if (reset) {
            store.secrets.clear();
        } else {
            store.secrets.remove(currentKeyName);
            store.secrets.remove(idKeyName(keyIdOf(before)));
        }

        const QString added = protectNow(protector, QStringLiteral("added"));
        LinuxKeyProtection later(store);
        QCOMPARE(openNow(later, added), some("added"));
        QCOMPARE(openNow(later, before), some("before"));
    }

    // Adding a key asks the keyring each time: without it the key is not
    // saved, even when the master key was read before it went away.
    void storeGoneAfterFirstKey()
    {
        MemorySecretStore store;
        LinuxKeyProtection protector(store);
        protectNow(protector, QStringLiteral("first"));
        const QHash<QString, QByteArray> kept = store.secrets;
        store.available = false;
        QVERIFY_THROWS_EXCEPTION(TarnwickError, protectNow(protector, QStringLiteral("second")));
        store.available = true;
        QCOMPARE(openNow(protector, protectNow(protector, QStringLiteral("third"))), some("third"));
        QCOMPARE(store.secrets, kept);
    }

    void clearValueIsTheKey_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("abc123");
        QTest::newRow("empty") << QString();
        QTest::newRow("later prefix") << QStringLiteral("tw3:abc");
    }
    void clearValueIsTheKey()
    {
        QFETCH(QString, value);
        MemorySecretStore store;
        store.available = false;
        LinuxKeyProtection protector(store);
        QVERIFY(!LinuxKeyProtection::isProtected(value));
        QCOMPARE(openNow(protector, value), std::optional<QString>(value));
    }

    void valueThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("mangle");
        QTest::newRow("one character changed") << QStringLiteral("flip");
        QTest::newRow("cut short") << QStringLiteral("cut");
        QTest::newRow("only the prefix") << QStringLiteral("prefix");
        QTest::newRow("not base64") << QStringLiteral("garbage");
        QTest::newRow("no key id (never released)") << QStringLiteral("no id");
        QTest::newRow("key id not hex") << QStringLiteral("bad id");
        QTest::newRow("unknown key id") << QStringLiteral("unknown id");
        QTest::newRow("key id entry gone") << QStringLiteral("id entry gone");
        QTest::newRow("another store's key") << QStringLiteral("other store");
        QTest::newRow("keyring reset") << QStringLiteral("reset");
    }
    void valueThatCannotBeOpened()
    {
        QFETCH(QString, mangle);
        MemorySecretStore store;
        LinuxKeyProtection protector(store);
        QString stored = protectNow(protector, QStringLiteral("secret-api-key"));

        MemorySecretStore otherStore;
        protectWith(otherStore, QStringLiteral("makes its own master key"));
        MemorySecretStore emptyStore;
        MemorySecretStore* readingStore = &store;

        if (mangle == "flip") {
            const qsizetype at = stored.size() / 2;
            stored[at] = stored.at(at) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        } else if (mangle == "cut") {
            stored.chop(4);
        } else if (mangle == "prefix") {
            stored = QStringLiteral("tw1:");
        } else if (mangle == "garbage") {
            stored = QStringLiteral("tw1:") + keyIdOf(stored) + QStringLiteral(":not base64 at all!");
        } else if (mangle == "no id") {
            // Its master key is the current one in this store.
            stored = QStringLiteral("tw1:") + stored.section(QLatin1Char(':'), 2);
        } else if (mangle == "bad id") {
            stored.replace(keyIdOf(stored), QStringLiteral("../../etc/passwd"));
        } else if (mangle == "unknown id") {
            stored.replace(keyIdOf(stored), QStringLiteral("0123456789abcdef"));
        } else if (mangle == "id entry gone") {
            store.secrets.remove(idKeyName(keyIdOf(stored)));
        } else if (mangle == "other store") {
            readingStore = &otherStore;
        } else if (mangle == "reset") {
            readingStore = &emptyStore;
        }
        LinuxKeyProtection reader(*readingStore);
        QCOMPARE(openNow(reader, stored), std::nullopt);
        QVERIFY(!reader.storeError());
        // Reading never makes a master key: that would hide the reset.
        QVERIFY(emptyStore.secrets.isEmpty());
    }

    void storeUnavailable()
    {
        MemorySecretStore store;
        const QString stored = protectWith(store, QStringLiteral("secret-api-key"));
        store.available = false;

        LinuxKeyProtection protector(store);
        QCOMPARE(openNow(protector, stored), std::nullopt);
        QCOMPARE(
            protector.storeError(), std::optional<QString>(QStringLiteral("No secret service is running")));
        try {
            protectNow(protector, QStringLiteral("another-key"));
            QFAIL("protect must fail without a secret store");
        } catch (const TarnwickError& error) {
            QVERIFY(error.message().contains(QStringLiteral("No secret service is running")));
            QVERIFY(error.message().contains(QStringLiteral("not saved")));
            QVERIFY(!error.message().contains(QStringLiteral("another-key")));
        }

        // Asked again while it cannot be reached; opened once it is back.
        QCOMPARE(openNow(protector, stored), std::nullopt);
        store.available = true;
        QCOMPARE(openNow(protector, stored), std::optional<QString>(QStringLiteral("secret-api-key")));
        QCOMPARE(store.reads.count(store.reads.first()), 3);
    }

    // A keyring that was there and said no (a cancelled unlock prompt) is
    // not asked again by a retry: the user would be prompted every time.
    void refusedStoreIsNotAskedAgainByARetry()
    {
        MemorySecretStore store;
        const QString stored = protectWith(store, QStringLiteral("secret-api-key"));
        store.refusing = true;
        store.reads.clear();

        LinuxKeyProtection protector(store);
        QCOMPARE(openNow(protector, stored, LinuxKeyProtection::Ask::All), std::nullopt);
        QCOMPARE(protector.whyClosed(stored), LinuxKeyProtection::Closed::Refused);
        store.refusing = false;
        for (int retry = 0; retry < 3; ++retry)
            QCOMPARE(openNow(protector, stored), std::nullopt);
        QCOMPARE(store.reads.size(), 1);
    }

    // A read from a locked keyring shows its unlock prompt: a retry asks
    // whether it is still locked and reads nothing until it is unlocked,
    // then reads each master key once. A key it truly does not hold is not
    // asked for again.
    void aRetryWaitsForTheKeyringToBeUnlocked()
    {
        MemorySecretStore store;
        MemorySecretStore elsewhere;
        const QString stored = protectWith(store, QStringLiteral("secret-api-key"));
        const QString sameKey = protectWith(store, QStringLiteral("another-api-key"));
        const QString foreign = protectWith(elsewhere, QStringLiteral("foreign-api-key"));
        store.locked = true;
        store.reads.clear();

        LinuxKeyProtection protector(store);
        const QStringList list { stored, sameKey, foreign };
        bool opened = false;
        protector.openKeys(list, LinuxKeyProtection::Ask::All, [&] { opened = true; });
        QVERIFY(waitFor(opened));
        QCOMPARE(store.reads.size(), 1);
        for (const QString& value : list)
            QCOMPARE(protector.whyClosed(value), LinuxKeyProtection::Closed::Locked);
        for (int retry = 0; retry < 3; ++retry)
            QCOMPARE(openNow(protector, stored), std::nullopt);
        QCOMPARE(store.reads.size(), 1);

        store.locked = false;
        opened = false;
        protector.openKeys(list, LinuxKeyProtection::Ask::Unreachable, [&] { opened = true; });
        QVERIFY(waitFor(opened));
        QCOMPARE(protector.unprotect(stored), some("secret-api-key"));
        QCOMPARE(protector.unprotect(sameKey), some("another-api-key"));
        QCOMPARE(protector.whyClosed(foreign), LinuxKeyProtection::Closed::Unreadable);
        QCOMPARE(store.reads.size(), 3);
        QCOMPARE(openNow(protector, foreign), std::nullopt);
        QCOMPARE(store.reads.size(), 3);
    }

    void oneStoreLookupPerRead()
    {
        MemorySecretStore oldKeyring;
        MemorySecretStore olderKeyring;
        const QString stored = protectWith(oldKeyring, QStringLiteral("k"));
        const QString older = protectWith(olderKeyring, QStringLiteral("k"));
        MemorySecretStore resetKeyring;
        LinuxKeyProtection protector(resetKeyring);
        const QStringList list = { stored, older, stored, older };
        for (int i = 0; i < 3; ++i) {
            for (const QString& value : list)
                QCOMPARE(openNow(protector, value), std::nullopt);
        }
        // Once for each master key the list refers to.
        QCOMPARE(resetKeyring.reads.size(), 2);

        bool opened = false;
        protector.openKeys(list, LinuxKeyProtection::Ask::All, [&] { opened = true; });
        QVERIFY(waitFor(opened));
        QCOMPARE(resetKeyring.reads.size(), 4);
        // Adding a key makes the master key, which then opens what it protects.
        const QString fresh = protectNow(protector, QStringLiteral("new"));
        QCOMPARE(openNow(protector, fresh), std::optional<QString>(QStringLiteral("new")));
    }

    void damagedMasterKeyIsReported_data()
    {
        QTest::addColumn<bool>("currentEntry");
        QTest::addColumn<QString>("damage");
        QTest::newRow("current entry cut short") << true << QStringLiteral("cut");
        QTest::newRow("id entry cut short") << false << QStringLiteral("cut");
        QTest::newRow("id entry holds another key") << false << QStringLiteral("swap");
    }
    void damagedMasterKeyIsReported()
    {
        QFETCH(bool, currentEntry);
        QFETCH(QString, damage);
        MemorySecretStore store;
        const QString stored = protectWith(store, QStringLiteral("secret-api-key"));
        QByteArray& entry = store.secrets[currentEntry ? currentKeyName : idKeyName(keyIdOf(stored))];
        if (damage == "cut")
            entry.chop(1);
        else
            entry = anotherMasterKey;
        const QHash<QString, QByteArray> damaged = store.secrets;

        LinuxKeyProtection protector(store);
        // A value names its own master key: the entry naming the current one
        // does not matter for reading.
        if (currentEntry) {
            QCOMPARE(openNow(protector, stored), some("secret-api-key"));
        } else {
            QCOMPARE(openNow(protector, stored), std::nullopt);
            QVERIFY(protector.storeError());
        }
        QVERIFY_THROWS_EXCEPTION(TarnwickError, protectNow(protector, QStringLiteral("k")));
        // Nothing is replaced: the damage is for the user to look at.
        QCOMPARE(store.secrets, damaged);
    }
};

QTEST_GUILESS_MAIN(TestLinuxKeyProtection)
#include "tst_linuxkeyprotection.moc"
