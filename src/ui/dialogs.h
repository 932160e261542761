#pragma once

#include <QString>

#include <optional>

class QWidget;

// The program's modal dialogs. The product shows real ones; window tests
// script the answers.
class Dialogs
{
public:
    enum class Kind { Warning, Information, Confirmation };

    virtual ~Dialogs() = default;

    // A message dialog of the given kind: caption "Warning", "Information"
    // or "Confirm"; returns true when the user answered OK.
    virtual bool MessageDlg(QWidget* parent, const QString& text, Kind kind) = 0;
    // An input dialog with one prompt and an entry field of at most 255
    // characters: the text exactly as typed on OK, std::nullopt on Cancel.
    virtual std::optional<QString> InputQuery(
        QWidget* parent, const QString& caption, const QString& prompt, bool masked)
        = 0;
    // The report of an error that escaped a handler: error icon and OK.
    virtual void ErrorBox(QWidget* parent, const QString& caption, const QString& text) = 0;
};
