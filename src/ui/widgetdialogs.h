#pragma once

#include "ui/dialogs.h"

// The real dialogs, centred on the screen of the window that opens them.
class WidgetDialogs : public Dialogs
{
public:
    static constexpr int maxInputLength = 255;

    bool MessageDlg(QWidget* parent, const QString& text, Kind kind) override;
    std::optional<QString> InputQuery(
        QWidget* parent, const QString& caption, const QString& prompt, bool masked) override;
    void ErrorBox(QWidget* parent, const QString& caption, const QString& text) override;
};
