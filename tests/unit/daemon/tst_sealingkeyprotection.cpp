/*
 * Checks SealingKeyProtection. Values it seals open only with the same key, stored values of other
 * forms are passed through or refused, and with no usable key it refuses to protect and reports
 * why. The protect helper turns the asynchronous callback into a plain result by running the event
 * loop, and treats an answer given inside the call as a failure.
 */
#include "daemon/sealingkeyprotection.h"

#include <QTest>

#include <optional>

namespace {

// A key of exactly keyBytes bytes, all set to the given fill, so different fills give different
// keys.
SecureBuffer keyOf(char fill)
{
    return SecureBuffer::copyOf(QByteArray(qsizetype(SealingKeyProtection::keyBytes), fill));
}

// What protect gives, once its answer has come through the event loop.
struct Protected
{
    QString value;
    std::optional<TarnwickError> error;
};

// Waits up to 1000 ms for the callback. A missing answer, or one given inside the call, is
// returned as an error so that checks on the error fail.
Protected protect(SealingKeyProtection& protection, const QString& key)
{
    std::optional<Protected> result;
    protection.protect(key, [&result](const QString& value, const std::optional<TarnwickError>& error) {
        result = Protected { value, error };
    });
    // Never from inside the call.
    if (result)
        return { {}, TarnwickError(QStringLiteral("answered inside the call")) };
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 1000))
        return { {}, TarnwickError(QStringLiteral("no answer")) };
    return *result;
}

} // namespace

class TestSealingKeyProtection : public QObject
{
    Q_OBJECT
private slots:
    void sealedKeysOpenWithTheirKeyOnly();
    void storedValues_data();
    void storedValues();
    void withoutAKeyNothingIsProtected();
};

void TestSealingKeyProtection::sealedKeysOpenWithTheirKeyOnly()
{
    SealingKeyProtection protection(keyOf('a'), {});
    const QString key = QStringLiteral("k=ey ключ\U0001F511");
    const Protected first = protect(protection, key);
    QVERIFY(!first.error);
    QVERIFY(first.value.startsWith(QLatin1String("tws1:")));
    QVERIFY(!first.value.contains(QLatin1String("k=ey")));
    QVERIFY(KeyProtection::isProtectedValue(first.value));
    QCOMPARE(protection.unprotect(first.value), key);
    // A fresh nonce every time.
    QVERIFY(protect(protection, key).value != first.value);

    SealingKeyProtection other(keyOf('b'), {});
    QCOMPARE(other.unprotect(first.value), std::nullopt);
    // A value this key cannot open is Unreadable. With no key at all it is Unreachable instead, as
    // withoutAKeyNothingIsProtected shows.
    QCOMPARE(other.whyClosed(first.value), KeyProtection::Closed::Unreadable);
    QVERIFY(other.unreadableAdvice().contains(QLatin1String("another sealing key")));
}

void TestSealingKeyProtection::storedValues_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<std::optional<QString>>("opened");
    // A value with none of the prefixes is taken as a key stored in clear and returned unchanged.
    // Values with other schemes' prefixes, and tws1: values that are too short or not base64url,
    // open to nothing.
    QTest::newRow("a key in clear") << QStringLiteral("plain-key")
                                    << std::optional<QString>(QStringLiteral("plain-key"));
    QTest::newRow("the desktop's keyring value")
        << QStringLiteral("tw1:0011223344556677:AAAA") << std::optional<QString>();
    QTest::newRow("a Windows value") << QStringLiteral("twdp1:AAAA") << std::optional<QString>();
    QTest::newRow("too short") << QStringLiteral("tws1:AAAA") << std::optional<QString>();
    QTest::newRow("not base64url") << QStringLiteral("tws1:!!!!") << std::optional<QString>();
}

void TestSealingKeyProtection::storedValues()
{
    QFETCH(QString, stored);
    QFETCH(std::optional<QString>, opened);
    const SealingKeyProtection protection(keyOf('a'), {});
    QCOMPARE(protection.unprotect(stored), opened);
}

void TestSealingKeyProtection::withoutAKeyNothingIsProtected()
{
    const QString why = QStringLiteral("The service has no sealing key");
    SealingKeyProtection sealing(keyOf('a'), {});
    const QString value = protect(sealing, QStringLiteral("abc")).value;

    SealingKeyProtection protection(SecureBuffer(), why);
    QVERIFY(!protection.hasKey());
    const Protected result = protect(protection, QStringLiteral("abc"));
    // Protection fails with an empty value and an error whose message ends with the reason given
    // at construction.
    QVERIFY(result.value.isEmpty());
    QVERIFY(result.error);
    QCOMPARE(result.error->message(),
        QStringLiteral("The API Key was not saved, because it cannot be protected. ") + why);
    QCOMPARE(protection.unprotect(value), std::nullopt);
    QCOMPARE(protection.whyClosed(value), KeyProtection::Closed::Unreachable);
    QCOMPARE(protection.storeError(), std::optional<QString>(why));
    // A key of the wrong size is no key either.
    const SealingKeyProtection shortKey(SecureBuffer::copyOf("short"), why);
    QVERIFY(!shortKey.hasKey());
}

QTEST_GUILESS_MAIN(TestSealingKeyProtection)
#include "tst_sealingkeyprotection.moc"
