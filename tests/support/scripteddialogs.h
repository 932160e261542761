#pragma once

#include "ui/dialogs.h"

#include <QQueue>
#include <QStringList>

#include <functional>

// Dialogs that answer from a script and remember what was asked. Every
// dialog the window opens is logged as one line ("Warning: text",
// "Input: caption", "Error: caption: text" …); answers are taken in order.
class ScriptedDialogs : public Dialogs
{
public:
    // Answers for MessageDlg: true for OK, false for Cancel. When the queue
    // is empty a message is answered with OK.
    QQueue<bool> messageAnswers;
    // Answers for InputQuery: a text for OK, std::nullopt for Cancel. When
    // the queue is empty the input is cancelled.
    QQueue<std::optional<QString>> inputAnswers;
    QStringList log;
    // Runs while a message box is open, as the user takes their time: a
    // real box runs the event loop meanwhile, and so may this.
    std::function<void(const QString& text)> whileOpen;

    bool MessageDlg(QWidget* parent, const QString& text, Kind kind) override;
    std::optional<QString> InputQuery(
        QWidget* parent, const QString& caption, const QString& prompt, bool masked) override;
    void ErrorBox(QWidget* parent, const QString& caption, const QString& text) override;

    // The log line of the error box the program shows for an error message.
    static QString errorLine(const QString& message);
};
