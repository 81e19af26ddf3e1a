#include "Home.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include "Text.h"

namespace {

std::mutex g_homeLock;
tstring g_homeOverride;

tstring WithSlash(tstring folder) {
    if (folder.empty() || folder.back() != L'/') folder.push_back(L'/');
    return folder;
}

}  // namespace

tstring GetExecutableFolder() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return L"./";
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return WithSlash(FromUtf8(slash == std::string::npos ? std::string(".") : path.substr(0, slash)));
}

tstring GetHomeFolder() {
    {
        std::lock_guard<std::mutex> guard(g_homeLock);
        if (!g_homeOverride.empty()) return g_homeOverride;
    }
    if (const char* env = std::getenv("VARDEKO_HOME"); env && *env) return WithSlash(FromUtf8(env));
    return GetExecutableFolder();
}

void SetHomeFolder(const tstring& folder) {
    std::lock_guard<std::mutex> guard(g_homeLock);
    if (folder.empty()) {
        g_homeOverride.clear();
        return;
    }
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(std::filesystem::path(ToPath(folder)), ec);
    g_homeOverride = WithSlash(ec ? folder : FromUtf8(absolute.lexically_normal().string()));
}

tstring HomePath(const tstring& relative) { return GetHomeFolder() + relative; }

bool EnsureFolder(const tstring& folder) {
    std::error_code ec;
    const std::filesystem::path p(ToPath(folder));
    std::filesystem::create_directories(p, ec);
    return std::filesystem::is_directory(p, ec);
}
