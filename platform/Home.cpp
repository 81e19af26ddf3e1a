/*
 * Decides the home folder of the process and fills folders from the shipped default files.
 * GetHomeFolder tries, in turn, the override set by SetHomeFolder, the VARDEKO_HOME variable read
 * at each call, and a default that DefaultHome works out once and caches. The override, the
 * read-only flag and the cached default share g_homeLock. Because the default is cached on first
 * use, SetHomeReadOnly only has an effect when called before the first GetHomeFolder that reaches
 * the default. Copying never overwrites: CopyMissingFiles and FillHomeFolder leave every existing
 * target alone.
 */
#include "Home.h"

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "Text.h"

namespace {

namespace fs = std::filesystem;

std::mutex g_homeLock;
tstring g_homeOverride;
// Read by DefaultHome, which runs with g_homeLock already held.
bool g_bReadOnly = false;
// The default home, worked out once (and the user folder filled then): under g_homeLock.
tstring g_defaultHome;

tstring WithSlash(tstring folder) {
    if (folder.empty() || folder.back() != L'/') folder.push_back(L'/');
    return folder;
}

bool IsFolder(const tstring& path) {
    std::error_code ec;
    return fs::is_directory(fs::path(ToPath(path)), ec);
}

tstring DefaultHome() {
    const tstring installed = GetInstalledDataFolder();
    if (installed.empty()) return GetExecutableFolder();
    const tstring user = GetUserDataFolder();
    // A read-only program never creates the user folder, but one that already exists is still
    // used.
    if (g_bReadOnly && !IsFolder(user)) return installed;
    // An unwritable user folder leaves the program with its defaults in the installation.
    if (!CopyMissingFiles(installed, user) && !IsFolder(user)) return installed;
    return user;
}

}  // namespace

tstring GetExecutableFolder() {
    char buf[4096];
    // readlink writes no terminating NUL, so the text is built from the count n; one byte of the
    // buffer is kept back.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // When the link cannot be read, the working folder stands in.
    if (n <= 0) return L"./";
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return WithSlash(FromUtf8(slash == std::string::npos ? std::string(".") : path.substr(0, slash)));
}

tstring GetInstalledDataFolder() {
    const fs::path exe(ToPath(GetExecutableFolder()));
    // For "/usr/bin/" the parent path is "/usr/bin", whose filename is "bin", which leads to
    // /usr/share/vardeko.
    const fs::path bin = exe.parent_path();  // the folder itself (the text ends in '/')
    if (bin.filename() != "bin") return tstring();
    const fs::path data = bin.parent_path() / "share" / "vardeko";
    std::error_code ec;
    if (!fs::is_directory(data, ec)) return tstring();
    return WithSlash(FromUtf8(data.lexically_normal().string()));
}

tstring GetUserDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME counts; a relative one falls through to $HOME.
    if (xdg != nullptr && *xdg == '/') return WithSlash(FromUtf8(std::string(xdg) + "/vardeko"));
    const char* home = std::getenv("HOME");
    return WithSlash(FromUtf8(std::string(home != nullptr && *home ? home : ".") + "/.local/share/vardeko"));
}

bool CopyMissingFiles(const tstring& from, const tstring& to) {
    std::error_code ec;
    const fs::path source(ToPath(from));
    const fs::path target(ToPath(to));
    fs::create_directories(target, ec);
    if (!fs::is_directory(target, ec)) return false;
    bool ok = true;
    // An error while listing ends the loop and makes the result false. A missing source does so at
    // once, after the target has been made.
    for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(source);
        const fs::path destination = target / relative;
        std::error_code step;
        if (it->is_directory(step)) {
            fs::create_directories(destination, step);
        } else if (!fs::exists(destination, step)) {
            fs::copy_file(it->path(), destination, fs::copy_options::skip_existing, step);
        }
        // One failed entry makes the result false, but the walk goes on.
        ok = ok && !step;
    }
    return ok && !ec;
}

tstring GetShippedDataFolder() {
    const tstring installed = GetInstalledDataFolder();
    return installed.empty() ? GetExecutableFolder() : installed;
}

SHomeFill FillHomeFolder(const std::vector<tstring>& names) {
    SHomeFill fill;
    const fs::path home(ToPath(GetHomeFolder()));
    const fs::path shipped(ToPath(GetShippedDataFolder()));
    std::error_code ec;
    // When home and the shipped folder are the same folder, nothing is copied.
    if (fs::equivalent(home, shipped, ec)) return fill;
    for (const tstring& name : names) {
        const fs::path from = shipped / ToPath(name);
        const fs::path to = home / ToPath(name);
        std::error_code step;
        // Names already at home, or not a regular file in the shipped folder, are counted neither
        // as added nor as failed.
        if (fs::exists(to, step) || !fs::is_regular_file(from, step)) continue;
        fs::create_directories(home, step);
        // skip_existing: a file that appeared meanwhile is still not overwritten.
        if (fs::copy_file(from, to, fs::copy_options::skip_existing, step) && !step)
            fill.vecAdded.push_back(name);
        else if (!fs::exists(to, step))
            fill.vecFailed.push_back(name);
    }
    return fill;
}

tstring GetHomeFolder() {
    {
        std::lock_guard<std::mutex> guard(g_homeLock);
        // The override beats VARDEKO_HOME. The lock is released before the environment is read and
        // taken again for the default.
        if (!g_homeOverride.empty()) return g_homeOverride;
    }
    if (const char* env = std::getenv("VARDEKO_HOME"); env && *env) return WithSlash(FromUtf8(env));
    std::lock_guard<std::mutex> guard(g_homeLock);
    if (g_defaultHome.empty()) g_defaultHome = DefaultHome();
    return g_defaultHome;
}

void SetHomeFolder(const tstring& folder) {
    std::lock_guard<std::mutex> guard(g_homeLock);
    if (folder.empty()) {
        g_homeOverride.clear();
        return;
    }
    std::error_code ec;
    const auto absolute = fs::absolute(fs::path(ToPath(folder)), ec);
    // A relative folder is made absolute against the working folder at the time of the call; if
    // that fails, the text is kept as given.
    g_homeOverride = WithSlash(ec ? folder : FromUtf8(absolute.lexically_normal().string()));
}

void SetHomeReadOnly(bool readOnly) {
    std::lock_guard<std::mutex> guard(g_homeLock);
    g_bReadOnly = readOnly;
}

tstring HomePath(const tstring& relative) {
    // Relies on the home folder ending in '/'.
    return GetHomeFolder() + relative;
}

bool EnsureFolder(const tstring& folder) {
    std::error_code ec;
    const fs::path p(ToPath(folder));
    fs::create_directories(p, ec);
    // The error from create_directories is dropped; only whether the folder exists afterwards
    // counts.
    return fs::is_directory(p, ec);
}
