/*
 * Maps the Configuration tab's two switches to keys "service" and "minimize" in section
 * "configuration" of the settings file, each reading as true when its key is absent.
 */
#include "settings/switches.h"

#include "settings/inifile.h"

namespace {
const QString configurationSection = QStringLiteral("configuration");
const QString serviceKey = QStringLiteral("service");
const QString minimizeKey = QStringLiteral("minimize");
} // namespace

Switches readSwitches(const IniFile& ini)
{
    return { ini.ReadBool(configurationSection, serviceKey, true),
        ini.ReadBool(configurationSection, minimizeKey, true) };
}

void writeSwitches(IniFile& ini, const Switches& switches)
{
    // Both switches are handed to IniFile together in one WriteBools call rather than written one
    // key at a time.
    ini.WriteBools(
        configurationSection, { { serviceKey, switches.service }, { minimizeKey, switches.minimize } });
}
