#pragma once
// The home folder: where settings, catalogue, task file and logs live.
//   - a program's --home option (SetHomeFolder), else
//   - the VARDEKO_HOME environment variable, else
//   - for an installed program (the executable in PREFIX/bin beside PREFIX/share/vardeko): the
//     user's own folder $XDG_DATA_HOME/vardeko ($HOME/.local/share/vardeko), filled on first use
//     from PREFIX/share/vardeko with what it lacks, never overwriting the user's files, else
//   - the running executable's folder (a build tree).

#include <vector>

#include "Bytes.h"

/// The home folder, always ending in '/'.
tstring GetHomeFolder();
/// Makes `folder` the home folder of this process (a --home option); an empty text restores the default.
void SetHomeFolder(const tstring& folder);
/// For programs that must write nothing (vardeko-cli parse, send, read, write): an installed
/// program whose user folder does not exist yet reads the installation's shared files instead of
/// making and filling the user folder.
void SetHomeReadOnly(bool readOnly);
/// The folder of the running executable, ending in '/'.
tstring GetExecutableFolder();
/// PREFIX/share/vardeko/ of an installed program; empty in a build tree.
tstring GetInstalledDataFolder();
/// $XDG_DATA_HOME/vardeko/ (or $HOME/.local/share/vardeko/).
tstring GetUserDataFolder();
/// Copies every file of `from` (recursively) that `to` lacks; `to` and its folders are made as
/// needed; existing files are never overwritten. False when something could not be copied.
bool CopyMissingFiles(const tstring& from, const tstring& to);
/// Where the shipped default files are: PREFIX/share/vardeko/ of an installed program, else the
/// executable's folder (a build tree places them there).
tstring GetShippedDataFolder();

/// What FillHomeFolder did: the names copied into the home folder, and those it lacked but could
/// not be given (the copy failed).
struct SHomeFill {
    std::vector<tstring> vecAdded;
    std::vector<tstring> vecFailed;
};
/// Gives the home folder each file of `names` that it lacks and the shipped folder has, never
/// overwriting a file; nothing when the home folder is the shipped folder itself.
SHomeFill FillHomeFolder(const std::vector<tstring>& names);

/// `GetHomeFolder() + relative`, e.g. HomePath(L"config/Setting.ini").
tstring HomePath(const tstring& relative);
/// Creates the folder and its parents when missing; true when it exists afterwards.
bool EnsureFolder(const tstring& folder);
