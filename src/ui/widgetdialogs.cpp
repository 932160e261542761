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

// Places the dialog's frame in the middle of the area. Its own frame is not
// known before it is shown, so the frame of the window that opens it stands
// in for it: both get the same decorations.
void centreIn(QWidget& dialog, const QRect& area, QWidget* parent)
{
    QMargins frame;
    if (parent && parent->isVisible()) {
        const QWidget* window = parent->window();
        const QRect outer = window->frameGeometry();
        const QRect inner = window->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
            outer.right() - inner.right(), outer.bottom() - inner.bottom());
    }
    const QSize outerSize = dialog.size().grownBy(frame);
    dialog.move(area.x() + (area.width() - outerSize.width()) / 2,
        area.y() + (area.height() - outerSize.height()) / 2);
}

// A message dialog is centred in the work area of the monitor of the window
// that opens it (the primary one when that window is hidden or missing).
void centreOnParentScreen(QWidget& dialog, QWidget* parent)
{
    QScreen* screen = parent && parent->isVisible() ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen)
        centreIn(dialog, screen->availableGeometry(), parent);
}

// The input dialog is centred on the screen as a whole.
void centreOnScreen(QWidget& dialog, QWidget* parent)
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        centreIn(dialog, screen->geometry(), parent);
}

// A dialog that is centred once more when it is shown: a message box wraps a
// long text only then, and its size changes with it. The window is not on
// screen yet at that point, so it does not jump.
template <typename Dialog> class Centred : public Dialog
{
public:
    using Dialog::Dialog;
    void (*centre)(QWidget&, QWidget*) = nullptr;

protected:
    void showEvent(QShowEvent* event) override
    {
        Dialog::showEvent(event);
        if (centre)
            centre(*this, this->parentWidget());
    }
};

} // namespace

bool WidgetDialogs::MessageDlg(QWidget* parent, const QString& text, Kind kind)
{
    Centred<QMessageBox> box(parent);
    box.centre = centreOnParentScreen;
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (kind) {
    case Kind::Warning:
        box.setWindowTitle(QStringLiteral("Warning"));
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Information:
        box.setWindowTitle(QStringLiteral("Information"));
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Confirmation:
        box.setWindowTitle(QStringLiteral("Confirm"));
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    }
    box.setDefaultButton(QMessageBox::Ok);
    // Escape and the close box answer as Cancel does; a dialog with OK alone
    // has nothing else to answer.
    box.setEscapeButton(kind == Kind::Confirmation ? QMessageBox::Cancel : QMessageBox::Ok);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Ok);
}

std::optional<QString> WidgetDialogs::InputQuery(
    QWidget* parent, const QString& caption, const QString& prompt, bool masked)
{
    Centred<QDialog> dialog(parent);
    dialog.centre = centreOnScreen;
    dialog.setWindowTitle(caption);
    auto* label = new QLabel(prompt, &dialog);
    label->setTextFormat(Qt::PlainText);
    auto* edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("inputField"));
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
    // The field starts with its value selected, so typing replaces it.
    edit->selectAll();
    edit->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return edit->text();
}

void WidgetDialogs::ErrorBox(QWidget* parent, const QString& caption, const QString& text)
{
    Centred<QMessageBox> box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.centre = centreOnParentScreen;
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
