#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The system calls behind the settings file, one implementation per platform
// beside this file; the file's rules stay in IniFile.
namespace settingsfileio {

// The file's bytes; nothing when it is missing. Throws TarnwickError, naming
// shownPath, when it is there but cannot be read, and when it is anything but
// a regular file, which is then not opened.
std::optional<QByteArray> readFile(const QString& path, const QString& shownPath);

// Puts bytes in place of the file at target in one step, through tempPath, a
// new file in the same folder: whatever happens on the way, the old file is
// either untouched or fully replaced. A new file is readable by its owner
// only; a replaced one keeps its permissions. False when the file cannot be
// written (the target is then unchanged and the temporary file gone).
bool replaceFile(const QString& target, const QString& tempPath, const QByteArray& bytes);

// Removes the regular files of this user in folder whose names isLeftover
// accepts, never what a link points to.
void removeOwnFiles(const QString& folder, const std::function<bool(const QString& name)>& isLeftover);

} // namespace settingsfileio
