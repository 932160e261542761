/*
 * Table-driven checks of three text helpers and one config factory. errorBoxText adds a full stop
 * to a message, errorBoxCaption builds a caption from an executable path, settingsFilePathFor
 * swaps the executable's extension for .ini, and AppConfig::forPublisher builds the title and user
 * agent. Each row pairs an input with the exact expected string.
 */
#include "common/appconfig.h"
#include "common/tarnwickerror.h"

#include <QTest>

class TestErrorText : public QObject
{
    Q_OBJECT
private slots:
    void boxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter gets a full stop") << "Unable to write to /x/tarnwick.ini"
                                                 << "Unable to write to /x/tarnwick.ini.";
        QTest::newRow("full stop kept") << "Done."
                                        << "Done.";
        QTest::newRow("exclamation mark kept") << "Oops!"
                                               << "Oops!";
        // The rows fit a rule on the last character's code compared with '.' (46). ',' (44), ')'
        // (41) and '!' (33) are below it and get no stop; '/' (47) and digits (48 to 57) are above
        // it and get one.
        QTest::newRow("comma is below the full stop") << "a,"
                                                      << "a,";
        QTest::newRow("slash is above it") << "path/"
                                           << "path/.";
        QTest::newRow("digit is above it") << "code 5"
                                           << "code 5.";
        QTest::newRow("closing bracket") << "(see above)"
                                         << "(see above)";
        // An empty message gets no stop.
        QTest::newRow("empty stays empty") << ""
                                           << "";
        // A non-ASCII letter is above '.', so it gets a stop like any letter.
        QTest::newRow("non-ASCII letter") << "Fehler ä"
                                          << "Fehler ä.";
    }
    void boxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorBoxText(message), shown);
    }

    void caption_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("caption");
        // The first letter is kept as it is and the rest lowered; "tarnwick" keeps its lower-case
        // start.
        QTest::newRow("plain name keeps its first letter") << "/opt/t/tarnwick"
                                                           << "tarnwick";
        QTest::newRow("capitals after the first lowered") << "/opt/t/TARNWICK"
                                                          << "Tarnwick";
        // Only the file name counts: dots in the folder are ignored, and the name is cut at its
        // first dot.
        QTest::newRow("cut at the first dot") << "/a.b/Tarn.Wick.exe"
                                              << "Tarn";
        // Lowering reaches letters after the hyphen too: "-Test" becomes "-test".
        QTest::newRow("mixed case") << "/x/TaRnWiCk-Test"
                                    << "Tarnwick-test";
    }
    void caption()
    {
        QFETCH(QString, executable);
        QFETCH(QString, caption);
        QCOMPARE(errorBoxCaption(executable), caption);
    }

    void settingsPath_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("settings");
        // Only the last dot of the file name starts the extension; a dot in the folder name is
        // never taken for one.
        QTest::newRow("no extension") << "/build/bin/tarnwick"
                                      << "/build/bin/tarnwick.ini";
        QTest::newRow("extension replaced") << "/opt/Tarnwick.exe"
                                            << "/opt/Tarnwick.ini";
        QTest::newRow("last dot of the name only") << "/my.dir/tarn.wick.bin"
                                                   << "/my.dir/tarn.wick.ini";
        QTest::newRow("dot in the folder only") << "/my.dir/tarnwick"
                                                << "/my.dir/tarnwick.ini";
    }
    void settingsPath()
    {
        QFETCH(QString, executable);
        QFETCH(QString, settings);
        QCOMPARE(settingsFilePathFor(executable), settings);
    }

    void titles()
    {
        // The publisher name appears in both strings; the other arguments are not checked here.
        const AppConfig config = AppConfig::forPublisher("example.org", "https://api.example.org", 1000);
        QCOMPARE(config.AppTitle, QStringLiteral("Tarnwick by example.org"));
        QCOMPARE(config.UserAgentText, QStringLiteral("Tarnwick/1.0 (by example.org)"));
    }
};

QTEST_GUILESS_MAIN(TestErrorText)
#include "tst_errortext.moc"
