/*
 * Checks notificationBody. With markup true, <, > and & are escaped, so tags, links, images and
 * even existing entities show as literal text; with markup false the text comes back unchanged.
 */
#include "common/notificationtext.h"

#include <QTest>

class TestNotificationText : public QObject
{
    Q_OBJECT
private slots:
    void body_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");

        const QString answer = QStringLiteral("<b>x</b> & <a href=\"https://a.test/\">y</a> <img src=z>");
        QTest::newRow("markup server: tags and ampersand escaped")
            << answer << true
            << QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=\"https://a.test/\"&gt;y&lt;/a&gt; "
                              "&lt;img src=z&gt;");
        QTest::newRow("markup server: an entity stays literal")
            << QStringLiteral("&amp; &#60;") << true << QStringLiteral("&amp;amp; &amp;#60;");
        QTest::newRow("markup server: plain address unchanged")
            << QStringLiteral("Current IP: 203.0.113.7") << true << QStringLiteral("Current IP: 203.0.113.7");
        // The same markup is passed through as it is.
        QTest::newRow("plain server: text as it is") << answer << false << answer;
    }

    void body()
    {
        QFETCH(QString, text);
        QFETCH(bool, markup);
        QFETCH(QString, body);
        QCOMPARE(notificationBody(text, markup), body);
    }
};

QTEST_GUILESS_MAIN(TestNotificationText)
#include "tst_notificationtext.moc"
