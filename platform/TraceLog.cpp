/*
 * Appends trace records to the run log in the home folder and can echo them to standard error. The
 * targets and the standard-error prefix are shared state guarded by g_traceLock. WriteRecord reads
 * them under the lock, releases it while it builds the timestamped record, then takes it again for
 * the append, the one-time failure report and the size check. WriteRunLog formats its arguments
 * and hands the text to WriteRunLogText; notices skip standard error.
 */
#include "TraceLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "DateTime.h"
#include "Home.h"
#include "Text.h"

namespace {

std::mutex g_traceLock;
// Set by the first failed write, so the complaint on standard error appears once per process.
std::atomic<bool> g_failureReported{false};
unsigned g_targets = TraceTarget::kFile;  // under g_traceLock
std::string g_strPrefix;                  // under g_traceLock
constexpr std::uintmax_t kMaxLogBytes = 4u * 1024u * 1024u;

}  // namespace

tstring GetRunLogPath() {
    return HomePath(L"Logs/runlog.log");
}

void SetTraceTargets(unsigned targets, const std::string& standardErrorPrefix) {
    std::lock_guard<std::mutex> guard(g_traceLock);
    g_targets = targets;
    g_strPrefix = standardErrorPrefix;
}

namespace {

void WriteRecord(const tstring& message, bool notice) {
    {
        std::lock_guard<std::mutex> guard(g_traceLock);
        if (!notice && (g_targets & TraceTarget::kStandardError) != 0) {
            const std::string line =
                (g_strPrefix.empty() ? std::string() : g_strPrefix + ": ") + ToUtf8(message) + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        // Without the file target the call ends here, and it still holds the lock.
        if ((g_targets & TraceTarget::kFile) == 0) return;
    }
    const CDateTime now = CDateTime::Now();
    tstring record(84, L'-');
    record += L"\n";
    record += FormatText(L"%04d-%02d-%02d %02d:%02d:%02d\n", now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(),
                         now.GetMinute(), now.GetSecond());
    record += L"Trace信息\n" + message + L",\n\n";
    const std::string bytes = ToUtf8(record);

    // Holding the lock again keeps appends from different threads of this process apart, and the
    // size check sees the record just written.
    std::lock_guard<std::mutex> guard(g_traceLock);
    EnsureFolder(HomePath(L"Logs"));
    const std::string path = ToPath(GetRunLogPath());
    FILE* f = std::fopen(path.c_str(), "ab");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        ok = (std::fclose(f) == 0) && ok;
    }
    if (!ok) {
        if (!g_failureReported.exchange(true))
            std::fprintf(stderr, "vardeko: cannot write the trace log %s\n", path.c_str());
        return;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // The file is removed after the record that carries it past 4 MiB is written, so that record
    // goes with the rest and the next one starts a new file.
    if (!ec && size > kMaxLogBytes) std::filesystem::remove(path, ec);
}

}  // namespace

void WriteRunLogText(const tstring& message) {
    WriteRecord(message, false);
}

void WriteRunLogNotice(const tstring& message) {
    WriteRecord(message, true);
}

void WriteRunLog(const wchar_t* format, ...) {
    std::vector<wchar_t> buf(1024);
    tstring message;
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vswprintf(buf.data(), buf.size(), format, args);
        va_end(args);
        if (n >= 0) {
            message.assign(buf.data(), static_cast<std::size_t>(n));
            break;
        }
        // The buffer grows 1024, 4096 and so on up to 1048576 characters; past that the message
        // stays empty and an empty record is still written.
        if (buf.size() >= (1u << 20)) break;
        buf.resize(buf.size() * 4);
    }
    WriteRunLogText(message);
}
