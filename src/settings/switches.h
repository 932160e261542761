#pragma once

class IniFile;

// The two switches of the Configuration tab, as stored in section
// "configuration" of the settings file.
struct Switches
{
    bool service = true;
    bool minimize = true;
};

Switches readSwitches(const IniFile& ini);
// Throws TarnwickError when the file cannot be written.
void writeSwitches(IniFile& ini, const Switches& switches);
