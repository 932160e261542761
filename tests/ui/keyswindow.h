#pragma once

#include "settings/inifile.h"
#include "settings/keyprotection.h"
#include "support/windowfixture.h"

#include <QAbstractButton>
#include <QFile>
#include <QListWidget>
#include <QTest>

#include <optional>

inline const QString askName = QStringLiteral("Input: Name API Key: Name API Key");
inline const QString askKey = QStringLiteral("Input: API Key: API Key (masked)");
inline const QString saved = QStringLiteral("Information: Saved API Key correctly");
inline const QString removed = QStringLiteral("Information: API Key removed correctly");
inline const QString confirmDelete
    = QStringLiteral("Confirm: Are you sure you want to delete the selected API?");
inline const QString noKeys = QStringLiteral("Warning: Not API Keys, please set up an API Key before.");

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window on a settings file in a temporary folder, with scripted dialogs
// and the platform's key protection; its service is a closed port on
// loopback.
struct KeysWindow : WindowFixture
{
    void start() { QVERIFY(WindowFixture::start()); }
    QListWidget* list() const { return form->findChild<QListWidget*>(QStringLiteral("ListAPIs")); }
    QStringList rows() const
    {
        QStringList texts;
        for (int i = 0; i < list()->count(); ++i)
            texts << list()->item(i)->text();
        return texts;
    }
    int selectedRow() const
    {
        const QList<QListWidgetItem*> selected = list()->selectedItems();
        return selected.isEmpty() ? -1 : list()->row(selected.first());
    }
    void click(const char* button) { form->findChild<QAbstractButton*>(QLatin1String(button))->click(); }
    // Runs "Add new API Key" with the given answers to the input dialogs
    // (std::nullopt cancels) and returns the dialogs it showed.
    QStringList add(const QList<std::optional<QString>>& inputs)
    {
        dialogs.log.clear();
        for (const auto& input : inputs)
            dialogs.inputAnswers.enqueue(input);
        click("btnAddKey");
        settle();
        return dialogs.log;
    }
    QStringList remove(bool confirm = true)
    {
        dialogs.log.clear();
        dialogs.messageAnswers.enqueue(confirm);
        click("btnDeleteKey");
        settle();
        dialogs.messageAnswers.clear();
        return dialogs.log;
    }
    QStringList stored() const { return IniFile(settingsPath).ReadSectionValues(QStringLiteral("apis")); }
    // Whether a stored entry holds its key in protected form.
    bool isProtected(int index) const
    {
        const QString line = stored().value(index);
        return KeyProtection::isProtectedValue(line.mid(line.indexOf(QLatin1Char('=')) + 1));
    }
    // The key behind a stored entry, as another start of the program opens it.
    QString keyOf(int index)
    {
        const QString line = stored().value(index);
        return open(line.mid(line.indexOf(QLatin1Char('=')) + 1)).value_or(QStringLiteral("?"));
    }
};

inline const QByteArray configuration = "[configuration]\nservice=1\nminimize=1\n";
