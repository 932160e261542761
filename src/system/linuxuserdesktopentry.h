#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The desktop entry that lets a desktop name a copy that was unpacked, not
// installed. Wayland desktops (GNOME's top bar, Plasma's taskbar) and the
// notification servers find a program's name and icon through the desktop
// entry whose id is the program's id; where none exists they show the raw id
// and a generic icon. For such a copy the program writes an entry of its own
// into the user's data folder, hidden from menus, with its icon in the user's
// hicolor theme, and rewrites it when the copy has moved. An entry it did not
// write (an installed one) is never touched: while one exists anywhere on the
// search path, the program's own entry is removed so as not to hide it.
class UserDesktopEntry
{
public:
    // The XDG data folders: XDG_DATA_HOME first, then XDG_DATA_DIRS.
    struct Places
    {
        QString dataHome;
        QStringList dataDirs;
        static Places fromEnvironment();
    };

    // What the entry says of the program.
    struct Program
    {
        QString appId; // the desktop-file id without ".desktop"
        QString name;
        QString genericName;
        QString comment;
        QString startupWmClass;
        QString executable; // the running copy's absolute path
        QMap<int, QString> icons; // pixel size -> PNG file (also a Qt resource path)
    };

    enum class Outcome {
        InstalledEntryFound, // another entry of the id exists: nothing written
        Current, // the program's own entry already says this
        Written,
        Failed, // see error(); the program runs on without it
    };

    UserDesktopEntry(Program program, Places places);

    Outcome ensure();
    // Why the last ensure() failed, naming the file.
    const QString& error() const { return m_error; }

    QString entryPath() const;
    QString iconPath(int size) const;
    // The entry's text for this program.
    QByteArray contents() const;

    // Exec's value for a program path: quoted as desktop entries quote a
    // program's arguments, then escaped as every string value is.
    static QString execValue(const QString& path);
    // A string value's escapes (backslash, newline, tab, return).
    static QString escapeValue(const QString& text);
    // The key the program's own entries carry: no other entry is changed.
    static const char ownMarker[];

private:
    bool isOwn(const QString& path) const;
    bool writeIcons();
    void removeOwn();

    Program m_program;
    Places m_places;
    QString m_error;
};
