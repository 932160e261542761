/*
 * Checks the control protocol's request and reply encoding. A request encoded to one newline-ended
 * line must parse back to the same command and fields, and a malformed or unknown line must give
 * the exact error text. changes() must tell which commands alter state. A reply must round-trip
 * its ok flag and text, while a bad reply parses to nothing.
 */
#include "daemon/controlprotocol.h"

#include <QTest>

using controlprotocol::Command;
using controlprotocol::Request;

class TestControlProtocol : public QObject
{
    Q_OBJECT
private slots:
    void requestsRoundTrip_data();
    void requestsRoundTrip();
    void refusedRequests_data();
    void refusedRequests();
    void onlyStatusAndListAreOpenToEveryone();
    void replies();
};

void TestControlProtocol::requestsRoundTrip_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::newRow("status") << int(Command::Status) << QString() << QString();
    QTest::newRow("plain add") << int(Command::KeysAdd) << QStringLiteral("home") << QStringLiteral("abc123");
    // Blanks, % and = inside a field must be escaped, because the parser splits fields on blanks
    // and refuses a bare = or a bad % escape, as the refused rows show.
    QTest::newRow("blanks, % and =") << int(Command::KeysAdd) << QStringLiteral("Work Laptop %20")
                                     << QStringLiteral("k=e y%");
    QTest::newRow("not ASCII") << int(Command::KeysAdd) << QStringLiteral("Zürich 東京")
                               << QStringLiteral("ключ\U0001F511");
    QTest::newRow("line breaks stay inside a field")
        << int(Command::KeysDelete) << QStringLiteral("a\nb\rc") << QString();
    QTest::newRow("empty fields") << int(Command::KeysAdd) << QString() << QString();
}

void TestControlProtocol::requestsRoundTrip()
{
    QFETCH(int, command);
    QFETCH(QString, name);
    QFETCH(QString, key);
    const QByteArray line = controlprotocol::encodeRequest({ Command(command), name, key });
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    // parseRequest takes the line without its newline, so the terminator is chopped off first.
    const auto parsed = controlprotocol::parseRequest(line.chopped(1));
    if (const QString* why = std::get_if<QString>(&parsed))
        QFAIL(qPrintable(*why));
    const Request& request = std::get<Request>(parsed);
    QCOMPARE(int(request.command), command);
    // Only keys-add and keys-delete carry a name, and only keys-add carries a key, matching the
    // field counts in the refused rows (2, 1, and 0 for status). For other commands the fields are
    // expected back empty.
    const bool hasName = command == int(Command::KeysAdd) || command == int(Command::KeysDelete);
    QCOMPARE(request.name, hasName ? name : QString());
    QCOMPARE(request.key, command == int(Command::KeysAdd) ? key : QString());
}

void TestControlProtocol::refusedRequests_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("The request is malformed");
    QTest::newRow("unknown") << QByteArray("reboot") << QStringLiteral("Unknown request \"reboot\"");
    // The expected message shows bytes of the unknown word echoed with ? in their place.
    QTest::newRow("unknown, shown safely")
        << QByteArray("\x1b[2Jx\xff") << QStringLiteral("Unknown request \"?[2Jx?\"");
    // Command words match case-sensitively, so STATUS is unknown rather than a status request.
    QTest::newRow("word in another case")
        << QByteArray("STATUS") << QStringLiteral("Unknown request \"STATUS\"");
    QTest::newRow("too few fields") << QByteArray("keys-add home")
                                    << QStringLiteral("The request keys-add takes 2 field(s), not 1");
    QTest::newRow("too many fields") << QByteArray("status now")
                                     << QStringLiteral("The request status takes 0 field(s), not 1");
    // Two blanks leave an empty field between them, so the count is 2, not 1.
    QTest::newRow("two blanks") << QByteArray("keys-delete  home")
                                << QStringLiteral("The request keys-delete takes 1 field(s), not 2");
    QTest::newRow("a field not encoded")
        << QByteArray("keys-delete h=me") << QStringLiteral("The request is malformed");
    QTest::newRow("a bad escape") << QByteArray("keys-delete %4")
                                  << QStringLiteral("The request is malformed");
    QTest::newRow("an escape of no hex")
        << QByteArray("keys-delete %zz") << QStringLiteral("The request is malformed");
    // The escapes are well formed, but the bytes they give are not valid UTF-8, which is also
    // refused as malformed.
    QTest::newRow("not UTF-8") << QByteArray("keys-delete %C3%28")
                               << QStringLiteral("The request is malformed");
    // The carriage return is not stripped. It stays in the word, which then matches no command and
    // is echoed with ? in its place.
    QTest::newRow("a carriage return")
        << QByteArray("status\r") << QStringLiteral("Unknown request \"status?\"");
}

void TestControlProtocol::refusedRequests()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);
    const auto parsed = controlprotocol::parseRequest(line);
    QVERIFY(std::holds_alternative<QString>(parsed));
    QCOMPARE(std::get<QString>(parsed), error);
}

void TestControlProtocol::onlyStatusAndListAreOpenToEveryone()
{
    for (const Command command :
        { Command::KeysAdd, Command::KeysDelete, Command::On, Command::Off, Command::Update })
        QVERIFY(controlprotocol::changes(command));
    // Of the commands checked, only Status and KeysList report no change.
    QVERIFY(!controlprotocol::changes(Command::Status));
    QVERIFY(!controlprotocol::changes(Command::KeysList));
}

void TestControlProtocol::replies()
{
    const QString text = QStringLiteral("Current IP: 203.0.113.7\nZürich: Updated\n");
    const auto ok = controlprotocol::parseReply(controlprotocol::encodeReply({ true, text }));
    QVERIFY(ok && ok->ok);
    QCOMPARE(ok->text, text);
    const auto error
        = controlprotocol::parseReply(controlprotocol::encodeReply({ false, QStringLiteral("no") }));
    QVERIFY(error && !error->ok);
    QCOMPARE(error->text, QStringLiteral("no"));
    // parseReply yields nothing for empty input, a status line of "okay", a missing newline after
    // "ok", or a body that is not valid UTF-8.
    QVERIFY(!controlprotocol::parseReply(QByteArray()));
    QVERIFY(!controlprotocol::parseReply("okay\n"));
    QVERIFY(!controlprotocol::parseReply("ok"));
    QVERIFY(!controlprotocol::parseReply("ok\n\xff"));
}

QTEST_GUILESS_MAIN(TestControlProtocol)
#include "tst_controlprotocol.moc"
