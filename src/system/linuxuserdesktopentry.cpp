/*
 * Writes, checks and removes the program's own hidden desktop entry and its hicolor icons under
 * the user's data folder. ensure() is the only method that acts on disk. It gives way to any entry
 * of the same id that it did not write, whether in the user's folder or in another data folder. It
 * refuses a path with control characters, compares the wanted text with what is on disk, and
 * writes the icons and then the entry. contents() builds the text from escapeValue() and
 * execValue(), and isOwn() recognises earlier output by the ownMarker line.
 */
#include "system/linuxuserdesktopentry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

// contents() puts this as a line of its own at the end of every entry it builds, and isOwn() looks
// for exactly this line.
const char UserDesktopEntry::ownMarker[] = "X-Tarnwick-Unpacked-Copy=true";

namespace {

// Relative paths are ignored, as the XDG base directory rules require: "share" gives an empty
// string, and "/usr//share/" gives "/usr/share".
QString absoluteOrEmpty(const QString& path)
{
    return QDir::isAbsolutePath(path) ? QDir::cleanPath(path) : QString();
}

// Checks for codes below 0x20 and for DEL. escapeValue() has escapes only for newline, tab and
// return, and the Exec quoting has none for any of them, so ensure() refuses a path holding one.
bool hasControlCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// Creates the parent folders first. QSaveFile writes to a temporary file and renames it over the
// target only on commit(), so a reader sees either the old file or the whole new one. A short
// write skips commit(), and the temporary file is discarded.
bool writeWhole(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

UserDesktopEntry::Places UserDesktopEntry::Places::fromEnvironment()
{
    // The XDG base directory defaults, for variables unset, empty or relative.
    Places places;
    places.dataHome = absoluteOrEmpty(qEnvironmentVariable("XDG_DATA_HOME"));
    if (places.dataHome.isEmpty())
        places.dataHome = QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
    // Entries that are empty or relative are dropped one by one: "/usr/share:rel::/opt/share"
    // keeps /usr/share and /opt/share. Only when none is left do the two defaults apply.
    for (const QString& dir :
        qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (const QString path = absoluteOrEmpty(dir); !path.isEmpty())
            places.dataDirs.append(path);
    }
    if (places.dataDirs.isEmpty())
        places.dataDirs = { QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share") };
    return places;
}

UserDesktopEntry::UserDesktopEntry(Program program, Places places)
    : m_program(std::move(program))
    , m_places(std::move(places))
{ }

// For example, dataHome /home/u/.local/share and appId app give
// /home/u/.local/share/applications/app.desktop.
QString UserDesktopEntry::entryPath() const
{
    return m_places.dataHome + QStringLiteral("/applications/") + m_program.appId
        + QStringLiteral(".desktop");
}

// Size 48 gives <dataHome>/icons/hicolor/48x48/apps/<appId>.png. The file name matches the Icon=
// key, which is the bare appId.
QString UserDesktopEntry::iconPath(int size) const
{
    return m_places.dataHome + QStringLiteral("/icons/hicolor/%1x%1/apps/").arg(size) + m_program.appId
        + QStringLiteral(".png");
}

QString UserDesktopEntry::escapeValue(const QString& text)
{
    QString escaped;
    // Only these four characters change; everything else, including non-ASCII text, is copied as
    // it is.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString UserDesktopEntry::execValue(const QString& path)
{
    // Inside double quotes " ` $ \ take a backslash; % starts a field code
    // anywhere and is doubled. The string escapes come on top.
    QString quoted;
    // For example, /opt/x$y%z becomes "/opt/x\$y%%z" here, and escapeValue() then doubles the
    // backslash to give "/opt/x\\$y%%z".
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return escapeValue(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

QByteArray UserDesktopEntry::contents() const
{
    // Hidden from menus: the copy was not installed, and an entry of its own
    // is only there so that the desktop can name its windows. TryExec keeps a
    // menu that ignores NoDisplay from offering a copy that has gone.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Version=1.4\n");
    text += QStringLiteral("Name=") + escapeValue(m_program.name) + QLatin1Char('\n');
    text += QStringLiteral("GenericName=") + escapeValue(m_program.genericName) + QLatin1Char('\n');
    text += QStringLiteral("Comment=") + escapeValue(m_program.comment) + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + escapeValue(m_program.appId) + QLatin1Char('\n');
    // TryExec takes the bare path with only the string escapes, not the quoting that Exec needs.
    text += QStringLiteral("TryExec=") + escapeValue(m_program.executable) + QLatin1Char('\n');
    // GLib (GNOME's menus and window matching) looks for the program under
    // its name still escaped, and drops an entry whose program has a % in
    // its path; env in front is found, and the launch passes the path on
    // with the % unescaped.
    const QString env = m_program.executable.contains(QLatin1Char('%')) ? QStringLiteral("env ") : QString();
    text += QStringLiteral("Exec=") + env + execValue(m_program.executable) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n"
                           "NoDisplay=true\n");
    text += QStringLiteral("StartupWMClass=") + escapeValue(m_program.startupWmClass) + QLatin1Char('\n');
    text += QLatin1String(ownMarker) + QLatin1Char('\n');
    // The result is encoded as UTF-8. ensure() compares these bytes with the file on disk, so any
    // change of wording here rewrites an existing own entry once.
    return text.toUtf8();
}

bool UserDesktopEntry::isOwn(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The marker must be a whole line with nothing else on it. A file that cannot be read counts
    // as not own, so ensure() leaves it alone.
    const QList<QByteArray> lines = file.readAll().split('\n');
    return lines.contains(QByteArray(ownMarker));
}

UserDesktopEntry::Outcome UserDesktopEntry::ensure()
{
    // Cleared first so that error() describes only this call.
    m_error.clear();
    const QString own = entryPath();
    const bool ownExists = QFileInfo::exists(own);
    // A file at the own path that lacks the marker was written by something else and is never
    // overwritten.
    if (ownExists && !isOwn(own))
        return Outcome::InstalledEntryFound;
    const QString relative = QStringLiteral("/applications/") + m_program.appId + QStringLiteral(".desktop");
    for (const QString& dir : m_places.dataDirs) {
        // dataHome is skipped in case it also appears in XDG_DATA_DIRS, since there the only file
        // found would be the own entry just checked. An entry found in another folder takes
        // precedence, so the own entry and its icons are deleted.
        if (dir != m_places.dataHome && QFileInfo::exists(dir + relative)) {
            if (ownExists)
                removeOwn();
            return Outcome::InstalledEntryFound;
        }
    }
    if (hasControlCharacters(m_program.executable)) {
        m_error = QStringLiteral("The path %1 cannot be named in a desktop entry.").arg(m_program.executable);
        return Outcome::Failed;
    }

    const QByteArray wanted = contents();
    bool iconsThere = true;
    // With an empty icon map this stays true, so only the entry text decides.
    for (auto it = m_program.icons.cbegin(); it != m_program.icons.cend(); ++it)
        iconsThere = iconsThere && QFileInfo::exists(iconPath(it.key()));
    // Current needs both the exact bytes and every icon file present. If an icon was deleted, the
    // entry is rewritten together with all the icons.
    if (ownExists && iconsThere) {
        QFile file(own);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == wanted)
            return Outcome::Current;
    }
    // The icons first: a desktop that reads the new entry finds its icon.
    if (!writeIcons())
        return Outcome::Failed;
    if (!writeWhole(own, wanted)) {
        m_error = QStringLiteral("Unable to write to %1.").arg(own);
        return Outcome::Failed;
    }
    return Outcome::Written;
}

bool UserDesktopEntry::writeIcons()
{
    // Stops at the first icon that cannot be read or written. Icons written before it stay, and
    // ensure() then writes no entry.
    for (auto it = m_program.icons.cbegin(); it != m_program.icons.cend(); ++it) {
        // The source may be a Qt resource path, which QFile opens like a file.
        QFile source(it.value());
        if (!source.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("Unable to read %1.").arg(it.value());
            return false;
        }
        const QString target = iconPath(it.key());
        if (!writeWhole(target, source.readAll())) {
            m_error = QStringLiteral("Unable to write to %1.").arg(target);
            return false;
        }
    }
    return true;
}

void UserDesktopEntry::removeOwn()
{
    // Failures are ignored: a file that is already gone is the wanted result.
    QFile::remove(entryPath());
    for (auto it = m_program.icons.cbegin(); it != m_program.icons.cend(); ++it)
        QFile::remove(iconPath(it.key()));
}
