/*
 * Checks Setting.ini and task.xml ahead of a start and turns each doubtful value into a line of
 * text that says what the reading program will do with it instead. CheckSettingsFile walks the
 * entries of the settings section and matches each against the Keys table, ignoring case. It names
 * unknown and repeated keys, and each key's check describes the fallback value. CheckTaskFile
 * parses task.xml with tinyxml2 and checks the attributes of task, cmd, appdata and addidata
 * elements, leaving unreadable or malformed files to the loader. ReadSettingsPort reads a port key
 * as a decimal number that is truncated, and fails with a reason outside 0-65535.
 */
#include "cli/StartupCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <functional>

#include <tinyxml2.h>

#include "codec/CBaseDataType.h"
#include "platform/Home.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

// ---- Reading values the way the programs read them ----

tstring Lower(tstring text) {
    // Each wide character is lowered on its own, so key names, TCP/UDP and true/false compare
    // without regard to case.
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// A whole decimal number (blanks around, an optional sign): what a number key should hold.
bool IsWholeNumber(const tstring& text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    // Only one sign is skipped, so "+-3" fails when the next loop finds no digit.
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
    // At least one digit is needed: "", "  " and "-" are all rejected.
    if (i == digits) return false;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    // Trailing text other than blanks fails the test: " -7 " passes, "12a" and "1.5" do not.
    return i == text.size();
}

// The value as ProfileGetString gives it (one pair of surrounding quotes dropped).
tstring Unquoted(const tstring& value) {
    // The two quotes must match and there must be two characters, so "'x\"" and a lone quote come
    // back unchanged, while "\"\"" becomes empty.
    if (value.size() >= 2 &&
        ((value.front() == L'"' && value.back() == L'"') || (value.front() == L'\'' && value.back() == L'\'')))
        return value.substr(1, value.size() - 2);
    return value;
}

tstring Number(long long value) {
    // Formats 64-bit values for messages, where casts to unsigned types must print in full.
    return FormatText(L"%lld", value);
}

// One key of Setting.ini: who reads it and what a value turns into. `check` answers the problem
// with the value ("is not ...; ... is used"), or empty for a sound value.
struct SKey {
    // Key name as written in the settings section; matched without regard to case.
    const wchar_t* name;
    // Null when nothing is checked here; CheckSettingsFile then only records the key as seen.
    std::function<tstring(const tstring& value)> check;
};

// `used` is a format with one %d that receives the value read as an int, e.g. DataBit=9 gives "is
// not a whole number from 5 to 8; 9 is used, and opening a serial line fails".
std::function<tstring(const tstring&)> IntRange(long long low, long long high, const wchar_t* used) {
    return [=](const tstring& value) -> tstring {
        const long long n = TextToInt64(value);
        // Both tests are needed: "7x" may read as 7 in range but is not a whole number, so it is
        // reported.
        if (IsWholeNumber(value) && n >= low && n <= high) return tstring();
        return FormatText(L"is not a whole number from %lld to %lld; %ls", low, high,
                          FormatText(used, TextToInt(value)).c_str());
    };
}

// A yes/no key; `on` says how its reader takes a number (1 alone, any but 0, the lowest bit).
std::function<tstring(const tstring&)> Flag(bool (*on)(int)) {
    return [=](const tstring& value) -> tstring {
        // Only a plain 0 or 1 passes; anything else is reported along with how `on` reads it.
        if (IsWholeNumber(value) && (TextToInt(value) == 0 || TextToInt(value) == 1)) return tstring();
        // E.g. Fcv=2 under LowestBit reads as off, ClientLogin=2 under NotZero as on, MarkIP=2
        // under OneOnly as off.
        return FormatText(L"is neither 0 nor 1; it is taken as %d, which means %ls", TextToInt(value),
                          on(TextToInt(value)) ? L"on" : L"off");
    };
}
bool OneOnly(int value) {
    return value == 1;
}
bool NotZero(int value) {
    return value != 0;
}
bool LowestBit(int value) {
    return (value & 1) != 0;
}

tstring ConfirmType(const tstring& value) {
    // The compare is exact, with no unquoting and no case folding, so a quoted value is reported.
    if (value == L"确认" || value == L"否认" || value == L"不响应") return tstring();
    return L"is none of 确认, 否认, 不响应; 确认 is used";
}

const std::vector<SKey>& Keys() {
    // Built once on first use and shared by every later call; the comments group keys by the
    // programs that read them.
    static const std::vector<SKey> keys = {
        // Listen server and links (serve, the workbench).
        {L"LinkType",
         [](const tstring& v) -> tstring {
             // Quotes and case are ignored here, so "Tcp" and 'udp' pass.
             const tstring l = Lower(Unquoted(v));
             return l == L"tcp" || l == L"udp" ? tstring() : tstring(L"is neither TCP nor UDP; UDP is used");
         }},
        {L"StartPort", nullptr},  // checked when the server listens on the settings' ports
        {L"EndPort", nullptr},
        {L"MarkIP", Flag(OneOnly)},
        // Serial line (serve --serial, the workbench).
        {L"Parity", IntRange(0, 4, L"%d is used (any value but 0, 1, 3 and 4 means no parity)")},
        {L"DataBit", IntRange(5, 8, L"%d is used, and opening a serial line fails")},
        {L"StopBit", IntRange(0, 2, L"%d is used (any value but 1 and 2 means one stop bit)")},
        {L"fc", IntRange(0, 5, L"%d is used (any other value keeps the line's own flow control)")},
        {L"Com", nullptr},
        {L"Baund", IntRange(1, 4000000, L"%d is used")},
        {L"ServerIP", nullptr},
        {L"ServerPort", IntRange(1, 65535, L"%d is used")},
        // Protocol (the rule engine: serve, send/read/write, the workbench's settings pane).
        {L"StationAddr",
         [](const tstring& v) -> tstring {
             if (IsWholeNumber(v) && TextToInt(v) >= 1 && TextToInt(v) <= 250) return tstring();
             // Out-of-range values are cut to their low byte as the reader does: 300 becomes 44,
             // while 255 (above 250) becomes 1.
             const auto truncated = static_cast<std::uint8_t>(TextToInt(v));
             return FormatText(L"is not a master station address from 1 to 250; %d is used",
                               truncated > 250 ? 1 : truncated);
         }},
        {L"Pwd",
         [](const tstring& v) -> tstring {
             bstring bytes;
             // The value must decode as hex to exactly 16 bytes; a shorter or longer key is
             // reported.
             if (HexToBytes(Unquoted(v), bytes) && bytes.size() == 16) return tstring();
             return L"is not 16 bytes in hex; 16 zero bytes are used";
         }},
        {L"Tpv", Flag(OneOnly)},
        {L"TpType",
         [](const tstring& v) -> tstring {
             if (IsWholeNumber(v) && (TextToInt(v) == 0 || TextToInt(v) == 1)) return tstring();
             return L"is neither 0 nor 1; the time the settings are read is used as a fixed time label";
         }},
        {L"TPTime",
         [](const tstring& v) -> tstring {
             // A time label passes only if CLTime parses it in day-hour-minute-second form and
             // yields 4 data bytes.
             CLTime time(Unquoted(v), CLTime::TIME_DHMS, 1);
             if (time.IsValid() && time.GetData().size() == 4) return tstring();
             return L"is not a time label (DD hh:mm:ss); the current time is used";
         }},
        {L"TPDelay",
         [](const tstring& v) -> tstring {
             if (IsWholeNumber(v) && TextToInt(v) >= 0 && TextToInt(v) <= 255) return tstring();
             // The byte cast shows the value actually kept, e.g. 300 appears as 44.
             return FormatText(L"is not a whole number from 0 to 255; %d is used",
                               static_cast<unsigned char>(TextToInt(v)));
         }},
        {L"Fcv", Flag(LowestBit)},
        {L"ClientLogin", Flag(NotZero)},
        {L"AreaCode",
         [](const tstring& v) -> tstring {
             const tstring text = Unquoted(v);
             // The 64-bit read lets values past the int range be told apart from negatives.
             if (IsWholeNumber(text) && TextToInt64(text) >= 0 && TextToInt64(text) <= 999999) return tstring();
             // The unsigned 32-bit cast shows what the reader keeps, e.g. -1 appears as
             // 4294967295.
             return FormatText(L"is not an area code of up to six digits; %ls is used",
                               Number(static_cast<std::uint32_t>(TextToInt64(text))).c_str());
         }},
        {L"LoginType", ConfirmType},
        {L"HeartBeatType", ConfirmType},
        {L"AlarmType", ConfirmType},
        {L"TaskType", ConfirmType},
        {L"CheckLink", Flag(OneOnly)},
        {L"LastRecvTimeout", IntRange(0, 2147483647, L"%d is used (0 or less turns the link check off)")},
        {L"LastSendTimeout", IntRange(0, 2147483647, L"%d is used")},
        {L"LinkCheckCount", IntRange(0, 2147483647, L"%d is used")},
        // File transfer panel (the workbench).
        {L"SectionLen", IntRange(1, 65513, L"%d is used")},
    };
    return keys;
}

// Why a file that is there cannot be read; empty when it can (or is not there at all).
tstring Unreadable(const tstring& path, bool& exists) {
    struct stat info {};
    // A failed stat counts as absent, which callers treat as nothing to report.
    exists = ::stat(ToPath(path).c_str(), &info) == 0;
    if (!exists) return tstring();
    // A directory is reported by name from stat, rather than depending on whether the stream open
    // below fails for it.
    if (S_ISDIR(info.st_mode)) return FromUtf8(std::strerror(EISDIR));
    std::ifstream in(ToPath(path), std::ios::binary);
    // The stream open may fail without setting errno; EACCES then stands as the reason.
    if (!in) return FromUtf8(std::strerror(errno != 0 ? errno : EACCES));
    return tstring();
}

// ---- The task file ----

using tinyxml2::XMLAttribute;
using tinyxml2::XMLElement;

// Gathers problems in m_problems across Run and its helpers; Run never clears the list, so each
// object is meant for one Run.
class CTaskFileCheck {
public:
    explicit CTaskFileCheck(const tstring& path) : m_path(path) {}

    // A file that cannot be read, is not well-formed or has no tasklist root is named by the
    // loader itself (in the trace log); the attributes are checked here.
    std::vector<tstring> Run() {
        std::string text;
        tstring reason;
        // Any failure to read, parse or find the root returns the empty list silently, since the
        // loader reports these itself.
        if (ReadTextFileToUtf8(m_path, text, reason) <= 0) return m_problems;
        tinyxml2::XMLDocument doc;
        if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return m_problems;
        const XMLElement* root = doc.FirstChildElement("tasklist");
        if (root == nullptr) return m_problems;
        // Only direct task children of the first tasklist element are checked.
        for (const XMLElement* task = root->FirstChildElement("task"); task; task = task->NextSiblingElement("task"))
            CheckTask(task);
        return m_problems;
    }

private:
    void Problem(const XMLElement* element, const XMLAttribute* attribute, const wchar_t* what) {
        // Message shape: path, line of the element, element name, attribute="value", then the
        // check's text.
        m_problems.push_back(FormatText(L"%ls line %d: %ls %ls=\"%ls\" %ls", m_path.c_str(), element->GetLineNum(),
                                        FromUtf8(element->Name()).c_str(), FromUtf8(attribute->Name()).c_str(),
                                        FromUtf8(attribute->Value()).c_str(), what));
    }

    // Every attribute of `element`: known ones checked by `check` (which answers the problem or
    // null), unknown ones named.
    template <class Check>
    void Attributes(const XMLElement* element, std::initializer_list<const char*> known, Check&& check) {
        for (const XMLAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
            bool isKnown = false;
            // Names are compared exactly, so "Enable" counts as unknown.
            for (const char* name : known) isKnown = isKnown || std::strcmp(name, a->Name()) == 0;
            if (!isKnown) {
                Problem(element, a, L"is no attribute the loader reads; ignored");
                continue;
            }
            // The check returns null for a good value; otherwise its text goes into the message.
            if (const wchar_t* what = check(a->Name(), FromUtf8(a->Value()))) Problem(element, a, what);
        }
    }

    // Case-insensitive, so "TRUE" and "False" pass.
    static bool IsTrueFalse(const tstring& v) { return Lower(v) == L"true" || Lower(v) == L"false"; }

    static const wchar_t* Decimal(const tstring& v) {
        return IsWholeNumber(v) ? nullptr : L"is not a whole number; its leading digits are read (0 without any)";
    }

    static const wchar_t* Time(const tstring& v) {
        CLTime time(v, CLTime::TIME_YMDHMS, 1);
        return time.IsValid() ? nullptr : L"is not a time (YYYY-MM-DD hh:mm:ss); now is used";
    }

    void CheckTask(const XMLElement* task) {
        Attributes(task, {"clientid", "enable", "id", "priority", "exetimes", "exeinterval", "starttime"},
                   [](const char* name, const tstring& v) -> const wchar_t* {
                       if (std::strcmp(name, "enable") == 0)
                           return IsTrueFalse(v) ? nullptr : L"is neither true nor false; the task is disabled";
                       // Any clientid text passes; the remaining known names (id, priority,
                       // exetimes, exeinterval) must be whole numbers.
                       if (std::strcmp(name, "clientid") == 0) return nullptr;
                       if (std::strcmp(name, "starttime") == 0) return Time(v);
                       return Decimal(v);
                   });
        // Every cmd under the task is checked along with its first appdata and first addidata.
        for (const XMLElement* cmd = task->FirstChildElement("cmd"); cmd; cmd = cmd->NextSiblingElement("cmd")) {
            Attributes(cmd,
                       {"enable", "id", "recvnotify", "afn", "sendnotify", "confirm", "confirmtimeout", "trytimes",
                        "delaybefore", "delayafter"},
                       [](const char* name, const tstring& v) -> const wchar_t* {
                           if (std::strcmp(name, "enable") == 0)
                               return IsTrueFalse(v) ? nullptr : L"is neither true nor false; the command is dropped";
                           if (std::strcmp(name, "sendnotify") == 0 || std::strcmp(name, "confirm") == 0)
                               return IsTrueFalse(v) ? nullptr : L"is neither true nor false; false is used";
                           // recvnotify takes true/false or a whole number up to 255.
                           if (std::strcmp(name, "recvnotify") == 0)
                               return IsTrueFalse(v) || (IsWholeNumber(v) && TextToInt(v) <= 255)
                                          ? nullptr
                                          : L"is neither true, false nor a station address up to 255";
                           if (std::strcmp(name, "afn") == 0)
                               return IsWholeNumber(v) && v.find_first_of(L"+-") == tstring::npos && TextToInt(v) <= 255
                                          ? nullptr
                                          : L"is not an AFN from 0 to 255 (decimal); the command is dropped";
                           return Decimal(v);
                       });
            // Only the first appdata of a cmd is checked; later ones are left alone.
            if (const XMLElement* app = cmd->FirstChildElement("appdata"))
                Attributes(app, {"data", "settime", "timetype", "timeinterval", "timesp", "starttime"},
                           [](const char* name, const tstring& v) -> const wchar_t* {
                               if (std::strcmp(name, "data") == 0) {
                                   bstring bytes;
                                   // An empty data value is accepted; only non-empty text must
                                   // decode as hex.
                                   return v.empty() || HexToBytes(v, bytes) ? nullptr
                                                                            : L"is not hex; the command is dropped";
                               }
                               if (std::strcmp(name, "settime") == 0)
                                   return IsTrueFalse(v) ? nullptr : L"is neither true nor false; false is used";
                               if (std::strcmp(name, "starttime") == 0) return Time(v);
                               if (std::strcmp(name, "timetype") == 0)
                                   return IsWholeNumber(v) && TextToInt(v) >= 0 && TextToInt(v) <= 4
                                              ? nullptr
                                              : L"is no period unit from 0 (minutes) to 4 (years); minutes are used";
                               return Decimal(v);
                           });
            if (const XMLElement* addi = cmd->FirstChildElement("addidata"))
                Attributes(addi, {"data"}, [](const char*, const tstring& v) -> const wchar_t* {
                    bstring bytes;
                    return v.empty() || HexToBytes(v, bytes) ? nullptr : L"is not hex; ignored";
                });
        }
    }

    // Path of the task file, used to read it and to prefix each message.
    tstring m_path;
    // Problems in document order; the result of Run.
    std::vector<tstring> m_problems;
};

}  // namespace

std::vector<tstring> CheckSettingsFile() {
    std::vector<tstring> problems;
    const tstring path = GetSettingsPath();
    bool exists = false;
    const tstring why = Unreadable(path, exists);
    // A missing settings file is no problem: every reader uses its defaults.
    if (!exists) return problems;
    // An unreadable file gives one message and no per-key checks.
    if (!why.empty()) {
        problems.push_back(
            FormatText(L"%ls cannot be read (%ls); every setting takes its default", path.c_str(), why.c_str()));
        return problems;
    }
    // Keys already checked, in the spelling first seen; unknown keys never enter it, so each
    // repeat of one is reported as unknown again.
    std::vector<tstring> seen;
    for (const auto& [key, value] : ProfileGetEntries(kSettingsSection, path)) {
        const SKey* known = nullptr;
        for (const SKey& candidate : Keys())
            if (Lower(candidate.name) == Lower(key)) known = &candidate;
        if (known == nullptr) {
            problems.push_back(FormatText(L"%ls: unknown key %ls (no program reads it)", path.c_str(), key.c_str()));
            continue;
        }
        // The first of a key given twice is the one read.
        bool again = false;
        // Case is ignored, so "stationaddr" after "StationAddr" is reported as a repeat and not
        // checked.
        for (const tstring& name : seen) again = again || Lower(name) == Lower(key);
        if (again) {
            problems.push_back(
                FormatText(L"%ls: %ls is given again; the first value is used", path.c_str(), key.c_str()));
            continue;
        }
        seen.push_back(key);
        // Keys with no check (StartPort, EndPort, Com, ServerIP) end here.
        if (!known->check) continue;
        const tstring problem = known->check(value);
        if (!problem.empty())
            problems.push_back(
                FormatText(L"%ls: %ls=%ls %ls", path.c_str(), key.c_str(), value.c_str(), problem.c_str()));
    }
    return problems;
}

std::vector<tstring> CheckTaskFile() {
    // The task file is looked for as task.xml under the home folder.
    return CTaskFileCheck(HomePath(L"task.xml")).Run();
}

bool ReadSettingsPort(const tstring& key, int& port, std::string& reason) {
    const tstring path = GetSettingsPath();
    // A missing key reads as 5111.
    const tstring text = ProfileGetString(kSettingsSection, key, L"5111", path);
    tstring digits;
    // Commas are dropped first, so "5,111" reads as 5111.
    for (wchar_t c : text)
        if (c != L',') digits += c;
    // The workbench reads its port fields as decimal floating-point numbers and truncates them.
    std::size_t i = 0;
    while (i < digits.size() && std::iswspace(digits[i])) ++i;
    // The first non-blank character must be a digit or '.', which rules out signs and text: "-1"
    // and "abc" fail.
    const bool number = i < digits.size() && (std::iswdigit(digits[i]) || digits[i] == L'.');
    const double value = TextToDouble(digits);
    // Values above 65535 or below 0 are refused with a message naming the file, key and raw text.
    if (!number || value < 0 || value > 65535) {
        reason = ToUtf8(path) + ": " + ToUtf8(key) + "=" + ToUtf8(text) + " is not a port number (0-65535)";
        return false;
    }
    // The fraction is dropped: "5111.9" gives 5111 and ".5" gives 0.
    port = static_cast<int>(value);
    return true;
}
