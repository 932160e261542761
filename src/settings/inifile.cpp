#include "settings/inifile.h"

#include "common/tarnwickerror.h"

#include <QFileInfo>

// Placeholder until the store is written: reads nothing, writes nothing.
IniFile::IniFile(QString path)
    : m_path(std::move(path))
{
}

bool IniFile::exists() const
{
    return QFileInfo::exists(m_path);
}

QString IniFile::ReadString(const QString&, const QString&, const QString& defaultValue) const
{
    return defaultValue;
}

void IniFile::WriteString(const QString&, const QString&, const QString&)
{
    throw TarnwickError::unableToWrite(m_path);
}

void IniFile::DeleteKey(const QString&, const QString&) { }

QStringList IniFile::ReadSectionValues(const QString&) const
{
    return {};
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return parseIniBool(ReadString(section, key, QString()), defaultValue);
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool parseIniBool(const QString&, bool defaultValue)
{
    return defaultValue;
}
