/*
 * Reads and writes INI settings files. ReadLines decodes the whole file through DecodeTextFile and
 * splits it into lines. SectionName and KeyValue classify each line, and ForEachEntry walks the
 * entries of one section for the getters. Every public call holds one process-wide recursive mutex
 * for its whole read or read-modify-write, and each call rereads the file, so nothing is cached
 * between calls. ProfileWriteString edits the line list in memory and replaces the whole file
 * through WriteFileAtomic.
 */
#include "Profile.h"

#include <cwctype>
#include <mutex>
#include <vector>

#include "Home.h"
#include "Text.h"

namespace {

// Serialises read-modify-write cycles of this process; other processes see whole files thanks to rename.
std::recursive_mutex g_profileLock;

// Gives empty text when every character is a blank; otherwise it keeps the span from the first to
// the last non-blank, so "  a b\r" gives "a b".
tstring Trim(const tstring& s) {
    const auto first = s.find_first_not_of(L" \t\r\n");
    if (first == tstring::npos) return {};
    const auto last = s.find_last_not_of(L" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Compares one character at a time through towlower, which follows the current C locale; texts of
// different lengths never match.
bool SameName(const tstring& a, const tstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// A missing or unreadable file gives no lines, so readers fall back to their defaults and a write
// starts a new file.
std::vector<tstring> ReadLines(const tstring& path) {
    std::string bytes;
    std::vector<tstring> lines;
    if (!ReadFileBytes(ToPath(path), bytes)) return lines;
    const tstring text = DecodeTextFile(bytes);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == tstring::npos) end = text.size();
        tstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        // Keeps empty lines between newlines but drops the empty piece after a final newline:
        // "a\nb\n" gives "a","b" while "a\n\nb" gives "a","","b", and an empty file gives no
        // lines.
        if (end < text.size() || !line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A "[name]" line answers true with the name.
bool SectionName(const tstring& line, tstring& name) {
    const tstring t = Trim(line);
    // A line such as "[x" with no ']' is no header, and any text after the first ']' is ignored.
    if (t.size() < 2 || t.front() != L'[') return false;
    const auto close = t.find(L']');
    if (close == tstring::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// A "key=value" line answers true with both parts trimmed. Comment lines (';' or '#') are no entries.
bool KeyValue(const tstring& line, tstring& key, tstring& value) {
    const tstring t = Trim(line);
    if (t.empty() || t[0] == L';' || t[0] == L'#') return false;
    const auto eq = t.find(L'=');
    if (eq == tstring::npos) return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return true;
}

// Calls `visit(key, value)` for the entries of `section`, in file order, until it answers true.
template <class Visit>
void ForEachEntry(const tstring& section, const tstring& path, Visit visit) {
    bool inSection = false;
    for (const tstring& line : ReadLines(path)) {
        tstring name, k, v;
        if (SectionName(line, name)) {
            // A later header with the same name in any case sets the flag again, so the entries of
            // a repeated section are visited too, in file order.
            inSection = SameName(name, section);
            continue;
        }
        if (inSection && KeyValue(line, k, v) && visit(k, v)) return;
    }
}

bool Lookup(const tstring& section, const tstring& key, const tstring& path, tstring& value) {
    bool found = false;
    ForEachEntry(section, path, [&](const tstring& k, const tstring& v) {
        // Stops at the first matching key, so a key given twice reads as its first value.
        if (!SameName(k, key)) return false;
        value = v;
        found = true;
        return true;
    });
    return found;
}

}  // namespace

tstring GetSettingsPath() {
    return HomePath(L"config/Setting.ini");
}

tstring ProfileGetString(const tstring& section, const tstring& key, const tstring& def, const tstring& path) {
    std::lock_guard<std::recursive_mutex> guard(g_profileLock);
    tstring value;
    if (!Lookup(section, key, path, value)) return def;
    // Only one pair of matching quotes is removed: `"x"` gives x, while `"x'` stays as written.
    if (value.size() >= 2 &&
        ((value.front() == L'"' && value.back() == L'"') || (value.front() == L'\'' && value.back() == L'\'')))
        value = value.substr(1, value.size() - 2);
    return value;
}

std::vector<std::pair<tstring, tstring>> ProfileGetEntries(const tstring& section, const tstring& path) {
    std::lock_guard<std::recursive_mutex> guard(g_profileLock);
    std::vector<std::pair<tstring, tstring>> entries;
    ForEachEntry(section, path, [&entries](const tstring& k, const tstring& v) {
        entries.emplace_back(k, v);
        return false;
    });
    return entries;
}

int ProfileGetInt(const tstring& section, const tstring& key, int def, const tstring& path) {
    std::lock_guard<std::recursive_mutex> guard(g_profileLock);
    tstring value;
    if (!Lookup(section, key, path, value)) return def;
    // A key that is present but holds no number gives 0, not `def`.
    return TextToInt(value);
}

bool ProfileWriteString(const tstring& section, const tstring& key, const tstring& value, const tstring& path) {
    std::lock_guard<std::recursive_mutex> guard(g_profileLock);
    std::vector<tstring> lines = ReadLines(path);
    const tstring entry = key + L"=" + value;

    bool inSection = false;
    bool done = false;
    // Stays at the file's end unless a later header closes the matching section.
    std::size_t sectionEnd = lines.size();  // where to append inside the section
    bool sectionFound = false;
    // Only the first section with the name is searched, because the next header after it ends the
    // loop.
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        tstring name, k, v;
        if (SectionName(lines[i], name)) {
            if (inSection) {
                sectionEnd = i;
                break;
            }
            inSection = SameName(name, section);
            // The end is reset, so a matching section that runs to the end of the file gets its
            // new entry appended at the end.
            if (inSection) sectionFound = true, sectionEnd = lines.size();
            continue;
        }
        if (inSection && KeyValue(lines[i], k, v) && SameName(k, key)) {
            lines[i] = k + L"=" + value;  // the file's own spelling of the key stays
            done = true;
        }
    }
    if (!done) {
        if (sectionFound) {
            // Insert after the last non-blank line of the section.
            std::size_t at = sectionEnd;
            while (at > 0 && Trim(lines[at - 1]).empty()) --at;
            // Trailing blank lines stay after the new entry. With "[S]","a=1","","[T]", sectionEnd
            // is 3, `at` steps back to 2, and the entry lands before the blank line.
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
        } else {
            // The new section and its entry go at the end of the file, including when the file was
            // missing.
            lines.push_back(L"[" + section + L"]");
            lines.push_back(entry);
        }
    }
    tstring text;
    // Every line ends in '\n', and ToUtf8 writes the text as UTF-8. The file therefore gets LF
    // endings and UTF-8 on its first write, whatever endings or encoding it had.
    for (const tstring& line : lines) text += line + L"\n";
    const std::string file = ToPath(path);
    const auto slash = path.rfind(L'/');
    // Only a path that contains '/' has its folder passed to EnsureFolder before the write.
    if (slash != tstring::npos) EnsureFolder(path.substr(0, slash));
    return WriteFileAtomic(file, ToUtf8(text));
}

bool ProfileWriteInt(const tstring& section, const tstring& key, int value, const tstring& path) {
    return ProfileWriteString(section, key, FormatText(L"%d", value), path);
}
