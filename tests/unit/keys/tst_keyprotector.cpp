/*
 * Tests for KeyProtector, which turns an API key into a "tw1:" value using a master key kept in a
 * secret store, and opens such values again. Protecting creates the master key once and writes a
 * new, different value on each call. Opening returns a value without that prefix unchanged, and
 * returns nullopt when a value cannot be opened. A store failure is recorded in storeError, makes
 * protect throw, and is remembered until retryStore is called. Reading never creates or replaces a
 * master key.
 */
#include "common/tarnwickerror.h"
#include "settings/keyprotector.h"
#include "support/memorysecretstore.h"

#include <QRegularExpression>
#include <QTest>

class TestKeyProtector : public QObject
{
    Q_OBJECT
private slots:
    // These keys reach the longest lengths covered: 255 characters, or 127 characters outside the
    // basic plane, which is 254 UTF-16 units.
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
        KeyProtector protector(store);
        const QString stored = protector.protect(key);

        QVERIFY(KeyProtector::isProtected(stored));
        QVERIFY(!stored.contains(key));
        // One line of printable text that a hand-editor cannot trip over:
        // no "=", no quotes, no blanks, and short enough for the settings file.
        QVERIFY2(QRegularExpression(QStringLiteral("^tw1:[A-Za-z0-9_-]+$")).match(stored).hasMatch(),
            qPrintable(stored));
        // This is the longest value the settings file is expected to hold, so each protected key
        // must fit in it.
        QVERIFY(stored.size() <= 2047);

        QCOMPARE(protector.unprotect(stored), std::optional<QString>(key));
        // A fresh protector on the same store reads the master key back.
        KeyProtector later(store);
        // A second protector on the same store must find the stored master key instead of making a
        // new one.
        QCOMPARE(later.unprotect(stored), std::optional<QString>(key));
    }

    void sameKeyProtectsDifferentlyEachTime()
    {
        MemorySecretStore store;
        KeyProtector protector(store);
        const QString key = QStringLiteral("same-key");
        // Two calls on the same key give different values, yet the store still holds exactly one
        // secret: a single master key of 32 bytes.
        QVERIFY(protector.protect(key) != protector.protect(key));
        QCOMPARE(store.secrets.size(), 1);
        QCOMPARE(store.secrets.begin()->size(), 32);
    }

    void clearValueIsTheKey_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringLiteral("abc123");
        QTest::newRow("empty") << QString();
        QTest::newRow("other prefix") << QStringLiteral("tw2:abc");
    }
    // The store is unavailable, so this passes only if values without the "tw1:" prefix, including
    // "tw2:abc" and empty, are returned as they are without using the store.
    void clearValueIsTheKey()
    {
        QFETCH(QString, value);
        MemorySecretStore store;
        store.available = false;
        KeyProtector protector(store);
        QVERIFY(!KeyProtector::isProtected(value));
        QCOMPARE(protector.unprotect(value), std::optional<QString>(value));
    }

    void valueThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("mangle");
        QTest::newRow("one character changed") << QStringLiteral("flip");
        QTest::newRow("cut short") << QStringLiteral("cut");
        QTest::newRow("only the prefix") << QStringLiteral("prefix");
        QTest::newRow("not base64") << QStringLiteral("garbage");
        QTest::newRow("another store's key") << QStringLiteral("other store");
        QTest::newRow("keyring reset") << QStringLiteral("reset");
    }
    void valueThatCannotBeOpened()
    {
        QFETCH(QString, mangle);
        MemorySecretStore store;
        KeyProtector protector(store);
        QString stored = protector.protect(QStringLiteral("secret-api-key"));

        MemorySecretStore otherStore;
        // This throwaway protector gives otherStore a master key of its own, which cannot open
        // values made with store.
        KeyProtector(otherStore).protect(QStringLiteral("makes its own master key"));
        MemorySecretStore emptyStore;
        MemorySecretStore* readingStore = &store;

        // Each mangle makes the value fail a different way. The first four damage the text; "other
        // store" and "reset" read with the wrong master key or with none.
        if (mangle == "flip") {
            const qsizetype at = stored.size() / 2;
            stored[at] = stored.at(at) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        } else if (mangle == "cut") {
            stored.chop(4);
        } else if (mangle == "prefix") {
            stored = QStringLiteral("tw1:");
        } else if (mangle == "garbage") {
            stored = QStringLiteral("tw1:not base64 at all!");
        } else if (mangle == "other store") {
            readingStore = &otherStore;
        } else if (mangle == "reset") {
            readingStore = &emptyStore;
        }
        KeyProtector reader(*readingStore);
        QCOMPARE(reader.unprotect(stored), std::nullopt);
        // These are unreadable values, not store failures, so storeError stays empty.
        QVERIFY(!reader.storeError());
        // Reading never makes a master key: that would hide the reset.
        QVERIFY(emptyStore.secrets.isEmpty());
    }

    void storeUnavailable()
    {
        MemorySecretStore store;
        const QString stored = KeyProtector(store).protect(QStringLiteral("secret-api-key"));
        store.available = false;

        KeyProtector protector(store);
        QCOMPARE(protector.unprotect(stored), std::nullopt);
        QCOMPARE(
            protector.storeError(), std::optional<QString>(QStringLiteral("No secret service is running")));
        try {
            protector.protect(QStringLiteral("another-key"));
            QFAIL("protect must fail without a secret store");
        } catch (const TarnwickError& error) {
            // The error names the cause and says the key was not saved, and it must not contain
            // the key itself.
            QVERIFY(error.message().contains(QStringLiteral("No secret service is running")));
            QVERIFY(error.message().contains(QStringLiteral("not saved")));
            QVERIFY(!error.message().contains(QStringLiteral("another-key")));
        }

        // Once the store is back, the next read of the list works again.
        store.available = true;
        // The store is back, but the earlier failure is still remembered, so opening keeps failing
        // until retryStore is called.
        QCOMPARE(protector.unprotect(stored), std::nullopt);
        protector.retryStore();
        QCOMPARE(protector.unprotect(stored), std::optional<QString>(QStringLiteral("secret-api-key")));
        QVERIFY(!protector.storeError());
    }

    void oneStoreLookupPerRead()
    {
        struct CountingStore : MemorySecretStore
        {
            int reads = 0;
            std::optional<QByteArray> readSecret(const QString& name) override
            {
                // Counts each lookup made through this store.
                ++reads;
                return MemorySecretStore::readSecret(name);
            }
        };
        MemorySecretStore oldKeyring;
        const QString stored = KeyProtector(oldKeyring).protect(QStringLiteral("k"));
        CountingStore resetKeyring;
        KeyProtector protector(resetKeyring);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(protector.unprotect(stored), std::nullopt);
        // Three failed reads against a store with no master key cost one lookup, because the
        // missing key is remembered.
        QCOMPARE(resetKeyring.reads, 1);

        // A retry allows exactly one more lookup, which brings the count to 2.
        protector.retryStore();
        QCOMPARE(protector.unprotect(stored), std::nullopt);
        QCOMPARE(resetKeyring.reads, 2);
        // Adding a key makes the master key, which then opens what it protects.
        const QString fresh = protector.protect(QStringLiteral("new"));
        QCOMPARE(protector.unprotect(fresh), std::optional<QString>(QStringLiteral("new")));
    }

    void damagedMasterKeyIsReported()
    {
        MemorySecretStore store;
        const QString stored = KeyProtector(store).protect(QStringLiteral("secret-api-key"));
        // The master key is cut to 31 bytes, so it no longer has the length of the 32-byte key it
        // should be.
        store.secrets.begin()->chop(1);
        KeyProtector protector(store);
        QCOMPARE(protector.unprotect(stored), std::nullopt);
        QVERIFY(protector.storeError());
        QVERIFY_THROWS_EXCEPTION(TarnwickError, protector.protect(QStringLiteral("k")));
        // A damaged master key is reported but never replaced: the entry is still 31 bytes.
        QCOMPARE(store.secrets.begin()->size(), 31);
    }
};

QTEST_GUILESS_MAIN(TestKeyProtector)
#include "tst_keyprotector.moc"
