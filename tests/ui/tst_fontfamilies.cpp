/*
 * Checks installedFontFamilies, which returns those of the asked family names that are installed.
 * A message handler counts the fonts that Qt's font database registers, which shows that asking
 * does not fill the database. The data rows check that missing names are left out, that the asked
 * order is kept and that an empty list comes back when none is installed. Qt runs the slots in the
 * order they are declared, so the first test sees a database that nothing has filled yet.
 */
#include "ui/fontfamilies.h"

#include <QFontDatabase>
#include <QLoggingCategory>
#include <QTest>

namespace {

// Counts the fonts Qt's font database registers, from its own debug messages.
int registeredFonts = 0;
QtMessageHandler previousHandler = nullptr;

// Swallows every message of the font database category and counts only the ones that begin with
// "Adding font". All other messages go on to the handler that was installed before.
void countRegistrations(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && qstrcmp(context.category, "qt.text.font.db") == 0) {
        if (message.startsWith(QLatin1String("Adding font")))
            ++registeredFonts;
        return;
    }
    previousHandler(type, context, message);
}

} // namespace

class TestFontFamilies : public QObject
{
    Q_OBJECT
private slots:
    // First in the process: nothing has filled the database before.
    void leavesQtsFontDatabaseAlone()
    {
        // This category's debug messages are off unless this rule turns them on, and without them
        // the counter stays at zero.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.text.font.db.debug=true"));
        previousHandler = qInstallMessageHandler(countRegistrations);
        const QStringList found = installedFontFamilies(
            { QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo") });
        const int whileAsking = registeredFonts;
        // This call makes Qt fill the database, so a nonzero count here shows the handler really
        // sees registrations and that whileAsking being zero means something.
        QFontDatabase::families();
        const int whenFilled = registeredFonts;
        // The handler and the rules are restored before the checks, because a failing QVERIFY
        // returns at once and would leave them in place for the later tests.
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());

        QVERIFY(found.contains(QStringLiteral("Liberation Sans")));
        QCOMPARE(whileAsking, 0);
        // The count above sees a filling: asking Qt fills it.
        QVERIFY(whenFilled > 0);
    }

    void installedInOrder_data()
    {
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("installed");

        const QString missing = QStringLiteral("Tarnwick No Such Family");
        const QString liberation = QStringLiteral("Liberation Sans");
        const QString dejaVu = QStringLiteral("DejaVu Sans");
        QTest::newRow("a missing family left out")
            << QStringList { missing, liberation } << QStringList { liberation };
        QTest::newRow("the order kept")
            << QStringList { dejaVu, missing, liberation } << QStringList { dejaVu, liberation };
        QTest::newRow("the other order kept")
            << QStringList { liberation, dejaVu } << QStringList { liberation, dejaVu };
        QTest::newRow("none installed") << QStringList { missing } << QStringList {};
        // The family is found even though the case differs, and it is listed in the spelling given
        // here.
        QTest::newRow("the name's case as the system's") << QStringList { QStringLiteral("liberation sans") }
                                                         << QStringList { QStringLiteral("liberation sans") };
    }
    void installedInOrder()
    {
        QFETCH(QStringList, asked);
        QFETCH(QStringList, installed);
        QCOMPARE(installedFontFamilies(asked), installed);
    }
};

QTEST_MAIN(TestFontFamilies)
#include "tst_fontfamilies.moc"
