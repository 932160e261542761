/*
 * Checks two helpers with table-driven cases. answerText turns a raw response body into text: it
 * decodes UTF-8 and trims blanks and control characters from both ends. currentIpText puts a fixed
 * label in front of that text. The cases fix the edges: inner blanks, line breaks and NULs
 * survive, DEL and no-break space are not trimmed, only a byte-order mark at the very first byte
 * is dropped, and malformed UTF-8 becomes replacement characters.
 */
#include "service/answertext.h"

#include <QTest>

class TestAnswerText : public QObject
{
    Q_OBJECT
private slots:
    void decodeAndTrim_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");

        QTest::newRow("address and line feed") << QByteArray("203.0.113.7\n") << "203.0.113.7";
        QTest::newRow("IPv6 with CR LF") << QByteArray("2001:db8::1\r\n") << "2001:db8::1";
        QTest::newRow("blanks and controls at both ends")
            << QByteArray(" \t\x01\x1f 203.0.113.7 \x0b\x0c\x1b ") << "203.0.113.7";
        QTest::newRow("inner blanks and line breaks kept") << QByteArray("\na b\r\nc \n") << "a b\r\nc";
        // The explicit length 6 keeps the embedded NULs in the body. The expected text is built
        // from UTF-16 with length 3, so its middle NUL survives too.
        QTest::newRow("NUL bytes at the ends trimmed, inside kept")
            << QByteArray("\0\0x\0y\0", 6) << QString::fromUtf16(u"x\0y", 3);
        QTest::newRow("empty") << QByteArray() << "";
        // Without the explicit length 6, the literal would stop at the NUL and the trailing
        // control byte would never be tested.
        QTest::newRow("only blanks and controls") << QByteArray(" \r\n\t\0\x1f", 6) << "";
        QTest::newRow("DEL is not trimmed") << QByteArray("\x7f"
                                                          "a\x7f")
                                            << "\x7f"
                                               "a\x7f";
        QTest::newRow("no-break space is not trimmed") << QByteArray("\xc2\xa0"
                                                                     "a")
                                                       << QString::fromUtf8("\u00a0a");
        QTest::newRow("UTF-8 letters")
            << QByteArray("caf\xc3\xa9 \xe2\x82\xac\n") << QString::fromUtf8("café €");
        QTest::newRow("byte-order mark skipped") << QByteArray("\xef\xbb\xbf"
                                                               "203.0.113.7")
                                                 << "203.0.113.7";
        // Decoding consumes only the first mark. The second stays as the character U+FEFF and is
        // not trimmed, so it leads the result.
        QTest::newRow("only the first byte-order mark skipped") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf"
                                                                              "a")
                                                                << QString(QChar(0xfeff)) + u'a';
        QTest::newRow("byte-order mark after a blank is a character") << QByteArray(" \xef\xbb\xbf"
                                                                                    "a")
                                                                      << QString(QChar(0xfeff)) + u'a';
        // Here each invalid byte yields its own replacement character: three between a and b, and
        // two for the cut-off sequence at the end.
        QTest::newRow("invalid UTF-8 becomes replacement characters") << QByteArray(
            "a\xff\xc0\x80"
            "b\xe2\x82") << QString::fromUtf8("a\ufffd\ufffd\ufffdb\ufffd\ufffd");
    }
    void decodeAndTrim()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(answerText(body), text);
    }

    void longAnswer()
    {
        // Each of the 4 Mi units is three bytes, and its 0xff decodes to one character, so
        // 12,582,912 characters lie between the outer space and line feed. Trimming removes the
        // space, the line feed and the last unit's trailing NUL, which leaves 3 × 4 Mi − 1.
        const QByteArray body = QByteArray(" ") + QByteArray("x\xff\0", 3).repeated(4 * 1024 * 1024) + "\n";
        const QString text = answerText(body);
        QCOMPARE(text.size(), 3 * 4 * 1024 * 1024 - 1);
        // The leading space was trimmed, so the first unit's x starts the text.
        QVERIFY(text.startsWith(QLatin1Char('x')));
    }

    void labelText_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("label");
        QTest::newRow("address") << "203.0.113.7"
                                 << "Current IP: 203.0.113.7";
        // An empty answer still gets the label, with nothing after it.
        QTest::newRow("nothing") << ""
                                 << "Current IP: ";
        QTest::newRow("several lines") << "a\nb"
                                       << "Current IP: a\nb";
    }
    void labelText()
    {
        QFETCH(QString, answer);
        QFETCH(QString, label);
        QCOMPARE(currentIpText(answer), label);
    }
};

QTEST_GUILESS_MAIN(TestAnswerText)
#include "tst_answertext.moc"
