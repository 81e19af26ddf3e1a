#pragma once
// Settings files in INI form ("[Section]" lines and "key=value" lines). Section and key names
// compare without regard to case; a missing file, section or key gives the caller's default.
// Writes replace the file whole through a temporary file, so a crash never leaves half a file.

#include <utility>
#include <vector>

#include "Bytes.h"

/// The one section all keys of the workbench live in.
inline const wchar_t* const kSettingsSection = L"Vardeko";

/// Home folder + "config/Setting.ini".
tstring GetSettingsPath();

/// The value's text with surrounding blanks and one pair of surrounding quotes removed, or `def`.
tstring ProfileGetString(const tstring& section, const tstring& key, const tstring& def, const tstring& path);
/// Every "key=value" entry of the section in file order (a key given twice comes twice; reads
/// take the first), as written: blanks around both parts removed, quotes kept.
std::vector<std::pair<tstring, tstring>> ProfileGetEntries(const tstring& section, const tstring& path);
/// The leading decimal integer of the value (0 when the value holds none), or `def` when the key is missing.
int ProfileGetInt(const tstring& section, const tstring& key, int def, const tstring& path);
/// Sets the key, creating the file and the section when missing. True when the new file is in place.
bool ProfileWriteString(const tstring& section, const tstring& key, const tstring& value, const tstring& path);
/// Writes an integer as "%d".
bool ProfileWriteInt(const tstring& section, const tstring& key, int value, const tstring& path);
