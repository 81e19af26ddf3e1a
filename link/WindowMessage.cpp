#include "link/WindowMessage.h"

#include <map>
#include <mutex>
#include <string>

namespace {

// Ids start where the windowing system's registered messages start, above every fixed message.
constexpr UINT kFirstRegisteredMessage = 0xC000;

struct SRegistry {
    std::mutex lock;
    std::map<std::wstring, UINT> byName;
    std::map<UINT, std::wstring> byId;
};

// Built on first use, so that registrations made by other libraries' static initialisers find it.
SRegistry& Registry() {
    static SRegistry registry;
    return registry;
}

}  // namespace

CMessageTarget::~CMessageTarget() = default;

UINT RegisterWindowMessage(const wchar_t* name) {
    if (name == nullptr || *name == L'\0') return 0;
    SRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.byName.find(name);
    if (found != registry.byName.end()) return found->second;
    const UINT id = kFirstRegisteredMessage + static_cast<UINT>(registry.byName.size());
    registry.byName.emplace(name, id);
    registry.byId.emplace(id, name);
    return id;
}

const wchar_t* GetRegisteredMessageName(UINT message) {
    SRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.byId.find(message);
    // Entries are never removed, so the text stays valid for the life of the process.
    return found == registry.byId.end() ? nullptr : found->second.c_str();
}

int PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr || message == 0) return 0;
    window->PostMessage(message, wParam, lParam);
    return 1;
}
