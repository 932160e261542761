// The API keys protected with Windows' data protection, alone and under the
// engine: a round trip, values in clear, values that do not open here
// (another program's, a Linux keyring's, damaged ones) kept and reported.

#include "engine/engine.h"
#include "settings/windowskeyprotection.h"
#include "support/fakefetcher.h"
#include "support/fakesystemevents.h"
#include "support/manualalarm.h"
#include "support/testfiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <windows.h>

#include <dpapi.h>

namespace {

using Paths = QList<QByteArray>;

// The protected form of key, with the protection's answer waited for.
QString protectNow(WindowsKeyProtection& protection, const QString& key)
{
    std::optional<QString> stored;
    bool insideCall = true;
    protection.protect(key, [&](const QString& value, const std::optional<TarnwickError>& error) {
        if (insideCall)
            qWarning("protect answered from inside the call");
        if (error)
            qWarning("%s", qPrintable(error->message()));
        stored = value;
    });
    insideCall = false;
    if (!QTest::qWaitFor([&] { return stored.has_value(); }))
        return {};
    return *stored;
}

// A value of the same form that this user's data protection will not open
// for the program: protected by another program, with another entropy. (A
// value from another Wine prefix stands in for no other user: Wine's data
// protection opens it.)
QString protectedElsewhere()
{
    QByteArray plain = "someone-elses-key";
    QByteArray entropy = "another program";
    DATA_BLOB in { DWORD(plain.size()), reinterpret_cast<BYTE*>(plain.data()) };
    DATA_BLOB salt { DWORD(entropy.size()), reinterpret_cast<BYTE*>(entropy.data()) };
    DATA_BLOB out {};
    if (!::CryptProtectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    const QByteArray blob(reinterpret_cast<const char*>(out.pbData), qsizetype(out.cbData));
    ::LocalFree(out.pbData);
    return QStringLiteral("twdp1:")
        + QString::fromLatin1(blob.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The key as bytes, in the encodings a program would store it in: UTF-8 and
// UTF-16 of either byte order.
QList<QByteArray> keyBytes(const QString& key)
{
    QByteArray little;
    QByteArray big;
    for (const QChar c : key) {
        const char low = char(c.unicode() & 0xff);
        const char high = char(c.unicode() >> 8);
        little.append(low).append(high);
        big.append(high).append(low);
    }
    return { key.toUtf8(), little, big };
}

// Texts that give the key back without the user's data protection: the
// bytes as they are, in hexadecimal and in either base64 alphabet. A base64
// text is cut to its whole groups, which stay the same whatever follows the
// key.
QList<QByteArray> clearForms(const QString& key)
{
    QList<QByteArray> forms;
    for (const QByteArray& bytes : keyBytes(key)) {
        const qsizetype wholeGroups = bytes.size() / 3 * 4;
        forms << bytes << bytes.toHex() << bytes.toHex().toUpper() << bytes.toBase64().left(wholeGroups)
              << bytes.toBase64(QByteArray::Base64UrlEncoding).left(wholeGroups);
    }
    return forms;
}

} // namespace

class TestWindowsKeyProtection : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("ascii") << "0123456789abcdef0123456789abcdef";
        QTest::newRow("blanks and quotes") << " \"a key\" ";
        QTest::newRow("beyond ASCII") << QStringLiteral("schl\u00fcssel-\U0001F511");
    }
    void roundTrip()
    {
        QFETCH(QString, key);
        WindowsKeyProtection protection;
        const QString stored = protectNow(protection, key);
        QVERIFY(stored.startsWith(QLatin1String("twdp1:")));
        QVERIFY(WindowsKeyProtection::isProtected(stored));
        // Neither the line nor the bytes it encodes hold the key in any form
        // that opens without the user's data protection.
        const QByteArray line = stored.toLatin1();
        for (const QByteArray& form : clearForms(key))
            QVERIFY2(!line.contains(form), qPrintable(stored));
        const QByteArray payload = QByteArray::fromBase64(line.mid(6), QByteArray::Base64UrlEncoding);
        QVERIFY(!payload.isEmpty());
        for (const QByteArray& bytes : keyBytes(key))
            QVERIFY2(!payload.contains(bytes), qPrintable(stored));
        // One printable line: the settings file holds it as it is.
        for (const QChar c : stored)
            QVERIFY2(c.unicode() > 0x20 && c.unicode() < 0x7f, qPrintable(stored));
        QCOMPARE(protection.unprotect(stored), key);
        // Another object of the same user, as after a restart.
        QCOMPARE(WindowsKeyProtection().unprotect(stored), key);
    }

    void valuesThatDoNotOpen_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("another program's") << protectedElsewhere();
        QTest::newRow("the Linux keyring's")
            << "tw1:0011223344556677:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
        QTest::newRow("damaged") << "twdp1:AQAAANCMnd8BFdERjHoAwE_Cl-sBAAAA";
        QTest::newRow("not base64") << "twdp1:*** ***";
        QTest::newRow("empty") << "twdp1:";
    }
    void valuesThatDoNotOpen()
    {
        QFETCH(QString, stored);
        WindowsKeyProtection protection;
        QCOMPARE(protection.unprotect(stored), std::nullopt);
        QCOMPARE(protection.whyClosed(stored), KeyProtection::Closed::Unreadable);
        QCOMPARE(protection.storeError(), std::nullopt);
    }

    void clearValuesAreTheKey()
    {
        WindowsKeyProtection protection;
        QCOMPARE(protection.unprotect("hand-edited-key"), QStringLiteral("hand-edited-key"));
        QCOMPARE(protection.unprotect(QString()), QString());
    }

    // Under the engine: an entry that does not open here stays in the file
    // and in the list, is named in the warning and skipped by the cycle; the
    // others work.
    void unopenedKeyIsKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        WindowsKeyProtection protection;
        const QString foreign = protectedElsewhere();
        QVERIFY(!foreign.isEmpty());
        const QByteArray foreignLine = "theirs=" + foreign.toLatin1() + "\n";
        writeFile(path,
            "[apis]\nhome=" + protectNow(protection, "k1").toLatin1() + "\n" + foreignLine + "clear=k2\n");

        const AppConfig config = AppConfig::forPublisher(
            QStringLiteral("tarnwick.test"), QStringLiteral("https://localhost:1"), 300000);
        FakeFetcher fetcher;
        FakeSystemEvents events;
        ManualAlarm alarm;
        Engine engine(config, path, protection, fetcher, events, alarm);
        QSignalSpy started(&engine, &Engine::started);
        engine.LoadSettings();
        engine.start();
        QTRY_VERIFY(fetcher.waiting());
        fetcher.finish("198.51.100.1");
        QTRY_COMPARE(started.size(), 1);

        QCOMPARE(engine.keyRows(), (QStringList { "home=**", "theirs=(cannot be read)", "clear=**" }));
        const QString warning = engine.takeUnreadableWarning();
        QVERIFY2(warning.startsWith(QLatin1String("These API Keys cannot be read on this computer: theirs. "
                                                  "They were saved by another user or computer")),
            qPrintable(warning));
        QVERIFY2(!warning.contains(QLatin1String("keyring")), qPrintable(warning));

        fetcher.paths.clear();
        engine.tick();
        while (
            QTest::qWaitFor([&] { return fetcher.waiting() || !engine.isCycleBusy(); }) && fetcher.waiting())
            fetcher.finish();
        QCOMPARE(fetcher.paths, (Paths { "/sync/k1", "/sync/k2", "/addr" }));

        // A change of the list keeps the entry that does not open, as it was.
        bool added = false;
        engine.addKey("new", "k3", [&](const std::optional<TarnwickError>& error) {
            QVERIFY(!error);
            added = true;
        });
        QTRY_VERIFY(added);
        QVERIFY(contentsOf(path).contains(foreignLine));
        QCOMPARE(
            engine.keyRows(), (QStringList { "home=**", "theirs=(cannot be read)", "clear=**", "new=**" }));
    }
};

QTEST_GUILESS_MAIN(TestWindowsKeyProtection)
#include "tst_windowskeyprotection.moc"
