#pragma once
// The trace log: internal misses and failures of the libraries, appended to Logs/runlog.log in
// the home folder. A record is a line of 84 '-', the local time, the title "Trace信息", the message
// and a blank line; the file is removed once it passes 4 MiB so that the next record starts anew.

#include <string>

#include "Bytes.h"

/// Where trace records go: the trace log file, standard error (one line "PREFIX: message"), or both.
namespace TraceTarget {
constexpr unsigned kFile = 1;
constexpr unsigned kStandardError = 2;
}  // namespace TraceTarget

/// Chooses the targets of this process's trace records (the file alone until this is called).
/// A command-line program shows them on standard error; a program that must write no files drops
/// the file.
void SetTraceTargets(unsigned targets, const std::string& standardErrorPrefix = std::string());

/// printf-style (glibc wide rules: %ls for a wide string). Never throws; a write failure is reported
/// once on standard error.
void WriteRunLog(const wchar_t* format, ...);
/// The same with an already formatted message.
void WriteRunLogText(const tstring& message);
/// A record for the trace log file alone: a notice that is no fault (a file that is not there),
/// kept off standard error where a program shows its traces there.
void WriteRunLogNotice(const tstring& message);
/// Home folder + "Logs/runlog.log".
tstring GetRunLogPath();
