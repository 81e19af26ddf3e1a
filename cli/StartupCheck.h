#pragma once
// What vardeko-cli checks before it serves: the settings file (every key it knows, what a bad value
// turns into) and the task file (its XML and the attributes the loader reads). The programs read
// both as the workbench does, bad values included; these checks only say what they will do with
// them, naming the file, the key or the line and attribute.

#include <string>
#include <vector>

#include "platform/Bytes.h"

/// Problems of config/Setting.ini in the home folder: a file that is there but cannot be read,
/// values that do not read as their key needs (with what is used instead), unknown keys. A
/// missing file is no problem (every key takes its default). Each text starts with the file's path.
std::vector<tstring> CheckSettingsFile();

/// Problems of task.xml in the home folder that the loader takes in its stride: attributes whose
/// text it does not read as meant (line, attribute and value, and what is used instead), unknown
/// attributes. (A file that cannot be read, is no well-formed XML or has no tasklist root, the
/// loader names itself; a missing file is no problem: there are no tasks.)
std::vector<tstring> CheckTaskFile();

/// A port of the settings file (StartPort, EndPort) read as the workbench reads its port fields:
/// commas removed, a decimal number, truncated. False (with the reason) for text that holds no
/// number or a number outside 0 to 65535.
bool ReadSettingsPort(const tstring& key, int& port, std::string& reason);
