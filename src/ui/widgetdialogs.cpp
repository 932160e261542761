#include "ui/widgetdialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// Centre a dialog on the work area of the monitor its parent is on (or the
// primary one when the parent is hidden or missing).
void centreOnScreen(QWidget& dialog, QWidget* parent)
{
    QScreen* screen = parent && parent->isVisible() ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    dialog.adjustSize();
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog.move(frame.topLeft());
}

} // namespace

bool WidgetDialogs::MessageDlg(QWidget* parent, const QString& text, Kind kind)
{
    QMessageBox box(parent);
    box.setText(text);
    switch (kind) {
    case Kind::Warning:
        box.setWindowTitle(QStringLiteral("Warning"));
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Information:
        box.setWindowTitle(QStringLiteral("Information"));
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Confirmation:
        box.setWindowTitle(QStringLiteral("Confirm"));
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    box.setDefaultButton(QMessageBox::Ok);
    centreOnScreen(box, parent);
    return box.exec() == QMessageBox::Ok;
}

std::optional<QString> WidgetDialogs::InputQuery(QWidget* parent, const QString& caption, const QString& prompt,
                                                 bool masked)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(caption);
    auto* label = new QLabel(prompt, &dialog);
    auto* edit = new QLineEdit(&dialog);
    edit->setMaxLength(maxInputLength);
    edit->setAccessibleName(prompt);
    if (masked)
        edit->setEchoMode(QLineEdit::Password);
    label->setBuddy(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    dialog.setMinimumWidth(300);
    edit->setFocus();
    centreOnScreen(dialog, nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return edit->text();
}

void WidgetDialogs::ErrorBox(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    centreOnScreen(box, parent);
    box.exec();
}
