/*
 * Drives the WidgetDialogs message and input dialogs the way a user would. Each test shows a
 * parent window, arms whenShown with a check and an answer, and then makes the blocking call.
 * MessageDlg and InputQuery run a modal loop, so the timer set up by whenShown is what reaches the
 * dialog from inside that loop. It polls until a visible modal widget exists, runs the inspection,
 * then presses Return or Escape or closes the window. The inspection lambdas set an inspected flag
 * that is checked after the call returns, so a dialog that never appeared fails instead of passing
 * silently.
 */
#include "ui/widgetdialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>

// How whenShown ends the dialog: Return goes to the focused widget, Escape goes to the dialog, and
// CloseBox calls close() on it. Each data row pairs one of these with the result the call must
// give.
enum class Answer { Return, Escape, CloseBox };

namespace {

// Waits for the modal dialog to come up, lets the test look at it and then
// answers it the way a person would.
void whenShown(const std::function<void(QWidget*)>& inspect, Answer answer)
{
    // Allocated on the heap with no parent because it must outlive this function's frame; it
    // removes itself with deleteLater once the dialog is found.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, inspect, answer] {
        QWidget* dialog = QApplication::activeModalWidget();
        // The timer runs before the dialog exists, so early ticks find no modal widget, or one not
        // yet shown, and simply wait for the next tick.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopping first makes the inspection and the answer run once, even though the inspection
        // may spin the event loop (QTRY_COMPARE does) while the timer would otherwise fire again.
        poll->stop();
        poll->deleteLater();
        // A failing QVERIFY or QCOMPARE inside inspect only returns from that lambda, so the
        // answer below is still sent and the modal loop still ends.
        inspect(dialog);
        switch (answer) {
        case Answer::Return:
            // Sending Return to the focused widget, such as the input dialog's line edit, lets the
            // dialog's default button act; with no focus widget the dialog itself gets the key.
            QTest::keyClick(
                QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Return);
            break;
        case Answer::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case Answer::CloseBox:
            dialog->close();
            break;
        }
    });
    // Polls every 10 ms. The first tick can only arrive once the blocking call runs its own event
    // loop.
    poll->start(10);
}

void verifyCentred(QWidget* dialog, const QRect& area)
{
    // Compares the centre of the frame, decorations included, with the area's centre. A Manhattan
    // length of 2 in total is allowed, e.g. an offset of (1,1) passes and (2,1) fails.
    const QPoint offset = dialog->frameGeometry().center() - area.center();
    QVERIFY2(offset.manhattanLength() <= 2,
        qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
}

} // namespace

class TestWidgetDialogs : public QObject
{
    Q_OBJECT
private slots:
    void messageDialogs_data()
    {
        // Each row gives the kind of dialog, the caption, icon and buttons the box must show, how
        // it is answered, and what MessageDlg must return.
        QTest::addColumn<Dialogs::Kind>("kind");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("result");
        // Buttons and icons are compared as plain ints because standardButtons() returns a flag
        // set and icon() an enum.
        const int ok = QMessageBox::Ok;
        const int okCancel = QMessageBox::Ok | QMessageBox::Cancel;
        QTest::newRow("warning") << Dialogs::Kind::Warning << "Warning" << int(QMessageBox::Warning) << ok
                                 << Answer::Return << true;
        QTest::newRow("information") << Dialogs::Kind::Information << "Information"
                                     << int(QMessageBox::NoIcon) << ok << Answer::Return << true;
        QTest::newRow("confirm, OK") << Dialogs::Kind::Confirmation << "Confirm" << int(QMessageBox::NoIcon)
                                     << okCancel << Answer::Return << true;
        // Escape and the close box both count as a refusal, so the confirmation returns false for
        // either.
        QTest::newRow("confirm, Escape") << Dialogs::Kind::Confirmation << "Confirm"
                                         << int(QMessageBox::NoIcon) << okCancel << Answer::Escape << false;
        QTest::newRow("confirm, close box")
            << Dialogs::Kind::Confirmation << "Confirm" << int(QMessageBox::NoIcon) << okCancel
            << Answer::CloseBox << false;
    }
    void messageDialogs()
    {
        QFETCH(Dialogs::Kind, kind);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(Answer, answer);
        QFETCH(bool, result);

        QWidget window;
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The text holds tags; together with the textFormat check below, the box must show them as
        // written rather than render them.
        const QString text = QStringLiteral("Are you <b>sure</b>?");
        bool inspected = false;
        whenShown(
            [&](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                QVERIFY(box);
                inspected = true;
                QCOMPARE(box->windowTitle(), caption);
                QCOMPARE(int(box->icon()), icon);
                QCOMPARE(int(box->standardButtons()), buttons);
                QCOMPARE(box->text(), text);
                QCOMPARE(box->textFormat(), Qt::PlainText);
                // OK is the default button for every kind, which is why Return accepts even the
                // confirmation.
                QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
                // Message boxes are centred on the available area of the parent window's screen.
                verifyCentred(box, window.screen()->availableGeometry());
            },
            answer);
        WidgetDialogs dialogs;
        // MessageDlg blocks in its modal loop; the timer armed above answers from within it.
        QCOMPARE(dialogs.MessageDlg(&window, text, kind), result);
        // Fails if MessageDlg returned without the poll ever seeing its dialog.
        QVERIFY(inspected);
    }

    void inputQuery_data()
    {
        QTest::addColumn<bool>("masked");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Answer>("answer");
        // An empty optional means the dialog was dismissed; an accepted dialog gives a value, so
        // an empty string on OK is distinct from a cancel.
        QTest::addColumn<std::optional<QString>>("result");
        // Leading and trailing spaces and quotes come back unchanged, with no trimming.
        QTest::newRow("as typed") << false << "  my name = \"x\"  " << Answer::Return
                                  << std::optional<QString>("  my name = \"x\"  ");
        QTest::newRow("masked") << true << "s3cret" << Answer::Return << std::optional<QString>("s3cret");
        QTest::newRow("empty") << false << "" << Answer::Return << std::optional<QString>(QString());
        // The 300 typed characters are cut to 255 by the field's maximum length, so 45 are
        // dropped.
        QTest::newRow("at most 255") << true << QString(300, 'k') << Answer::Return
                                     << std::optional<QString>(QString(255, 'k'));
        // Escape and the close box give no value, whatever was typed.
        QTest::newRow("Escape") << false << "typed" << Answer::Escape << std::optional<QString>();
        QTest::newRow("close box") << true << "typed" << Answer::CloseBox << std::optional<QString>();
    }
    void inputQuery()
    {
        QFETCH(bool, masked);
        QFETCH(QString, typed);
        QFETCH(Answer, answer);
        QFETCH(std::optional<QString>, result);

        QWidget window;
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool inspected = false;
        whenShown(
            [&](QWidget* dialog) {
                inspected = true;
                // The caption is InputQuery's second argument and the label text its third.
                QCOMPARE(dialog->windowTitle(), QStringLiteral("API Key"));
                const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
                // Exactly one label: the prompt.
                QCOMPARE(labels.size(), 1);
                QCOMPARE(labels.first()->text(), QStringLiteral("Prompt"));
                auto* edit = dialog->findChild<QLineEdit*>();
                QVERIFY(edit);
                QCOMPARE(edit->echoMode(), masked ? QLineEdit::Password : QLineEdit::Normal);
                QCOMPARE(edit->maxLength(), 255);
                // The dialog shows before the system activates it; the field
                // has the focus once it is active, later on a busy machine.
                QTRY_COMPARE(QApplication::focusWidget(), edit);
                auto* buttons = dialog->findChild<QDialogButtonBox*>();
                QVERIFY(buttons->button(QDialogButtonBox::Ok)->isDefault());
                QVERIFY(buttons->button(QDialogButtonBox::Cancel));
                // Input dialogs are centred on the primary screen's full geometry, not on the
                // available area used for the message boxes.
                verifyCentred(dialog, QGuiApplication::primaryScreen()->geometry());
                // Typing happens after the checks, into the field; the answer then accepts or
                // discards what was typed.
                QTest::keyClicks(edit, typed);
            },
            answer);
        WidgetDialogs dialogs;
        QCOMPARE(
            dialogs.InputQuery(&window, QStringLiteral("API Key"), QStringLiteral("Prompt"), masked), result);
        QVERIFY(inspected);
    }
};

QTEST_MAIN(TestWidgetDialogs)
#include "tst_widgetdialogs.moc"
