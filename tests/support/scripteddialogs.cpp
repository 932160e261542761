/*
 * Answers each dialog from the public queues and appends one line to log per dialog. Message and
 * input dialogs take the next scripted answer or a fixed default when their queue is empty.
 * errorLine() builds the expected error line from the program's own caption and text helpers.
 */
#include "support/scripteddialogs.h"

#include "common/tarnwickerror.h"

#include <QCoreApplication>

namespace {
QString kindName(Dialogs::Kind kind)
{
    switch (kind) {
    case Dialogs::Kind::Warning:
        return QStringLiteral("Warning");
    case Dialogs::Kind::Information:
        return QStringLiteral("Information");
    case Dialogs::Kind::Confirmation:
        // A confirmation is logged as "Confirm", not under its kind's name.
        return QStringLiteral("Confirm");
    }
    // Reached only for a Kind value outside the three cases, which leaves an empty name.
    return {};
}
} // namespace

bool ScriptedDialogs::MessageDlg(QWidget*, const QString& text, Kind kind)
{
    log << kindName(kind) + QStringLiteral(": ") + text;
    // whileOpen runs before the answer is taken, so it can still add answers to messageAnswers.
    if (whileOpen)
        whileOpen(text);
    return messageAnswers.isEmpty() ? true : messageAnswers.dequeue();
}

std::optional<QString> ScriptedDialogs::InputQuery(
    QWidget*, const QString& caption, const QString& prompt, bool masked)
{
    log << QStringLiteral("Input: %1: %2%3")
               .arg(caption, prompt, masked ? QStringLiteral(" (masked)") : QString());
    // An empty queue cancels, so a test that scripts too few inputs sees a cancelled dialog rather
    // than a hang.
    return inputAnswers.isEmpty() ? std::nullopt : inputAnswers.dequeue();
}

void ScriptedDialogs::ErrorBox(QWidget*, const QString& caption, const QString& text)
{
    log << QStringLiteral("Error: %1: %2").arg(caption, text);
}

// Uses errorBoxCaption and errorBoxText with the executable's path, so the expected line matches
// the one ErrorBox logs for the same message.
QString ScriptedDialogs::errorLine(const QString& message)
{
    return QStringLiteral("Error: %1: %2")
        .arg(errorBoxCaption(QCoreApplication::applicationFilePath()), errorBoxText(message));
}
