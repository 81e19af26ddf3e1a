#pragma once
// The home folder: where settings, catalogue, task file and logs live. It is the running
// executable's folder unless VARDEKO_HOME or a program's --home option names another.

#include "Bytes.h"

/// The home folder, always ending in '/'.
tstring GetHomeFolder();
/// Makes `folder` the home folder of this process (a --home option); an empty text restores the default.
void SetHomeFolder(const tstring& folder);
/// The folder of the running executable, ending in '/'.
tstring GetExecutableFolder();
/// `GetHomeFolder() + relative`, e.g. HomePath(L"config/Setting.ini").
tstring HomePath(const tstring& relative);
/// Creates the folder and its parents when missing; true when it exists afterwards.
bool EnsureFolder(const tstring& folder);
