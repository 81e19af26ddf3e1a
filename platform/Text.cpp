#include "Text.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

const wchar_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i`; answers the code point or -1 for a malformed byte (i advances by one).
long DecodeOne(const std::string& s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0)
        extra = 1, c = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        extra = 2, c = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        extra = 3, c = b0 & 0x07, min = 0x10000;
    else {
        ++i;
        return -1;
    }
    if (i + extra >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += extra + 1;
    return static_cast<long>(c);
}

std::string Lower(std::string s) {
    for (auto& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// The encoding named by an XML declaration at the start of the bytes, lower-cased; empty when none.
std::string XmlDeclaredEncoding(const std::string& bytes, std::size_t& valueStart, std::size_t& valueEnd) {
    if (bytes.compare(0, 5, "<?xml") != 0) return {};
    const std::size_t close = bytes.find("?>");
    if (close == std::string::npos) return {};
    const std::string decl = bytes.substr(0, close);
    const std::size_t key = decl.find("encoding");
    if (key == std::string::npos) return {};
    std::size_t q = decl.find_first_of("\"'", key);
    if (q == std::string::npos) return {};
    const char quote = decl[q];
    const std::size_t end = decl.find(quote, q + 1);
    if (end == std::string::npos) return {};
    valueStart = q + 1;
    valueEnd = end;
    return Lower(decl.substr(q + 1, end - q - 1));
}

bool IsGbName(const std::string& name) {
    return name == "gb2312" || name == "gbk" || name == "gb18030" || name == "cp936";
}

// UTF-16 from `start` on, in either byte order (what a Windows editor saves as "Unicode"). Surrogate
// pairs join into one character; a lone surrogate and an odd byte at the end become U+FFFD.
tstring FromUtf16(const std::string& bytes, std::size_t start, bool bigEndian) {
    const auto unitAt = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    };
    tstring out;
    out.reserve((bytes.size() - start) / 2);
    std::size_t i = start;
    while (i + 1 < bytes.size()) {
        const char32_t unit = unitAt(i);
        i += 2;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
            const char32_t low = unitAt(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                i += 2;
                continue;
            }
        }
        out.push_back(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : static_cast<wchar_t>(unit));
    }
    if (i < bytes.size()) out.push_back(kReplacement);
    return out;
}

}  // namespace

void AppendUtf8(std::string& out, const wchar_t* text, std::size_t length) {
    // Sized once for the worst case (4 bytes a character) and written through a raw pointer: the
    // traffic logs convert every record, and a push_back per byte was their largest cost.
    const std::size_t start = out.size();
    out.resize(start + 4 * length);
    char* p = out.data() + start;
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<char32_t>(text[i]);
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
            continue;
        }
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

void AppendUtf8(std::string& out, const tstring& text) {
    AppendUtf8(out, text.data(), text.size());
}

std::string ToUtf8(const tstring& text) {
    std::string out;
    AppendUtf8(out, text);
    return out;
}

tstring FromUtf8(const std::string& text) {
    tstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const long c = DecodeOne(text, i);
        out.push_back(c < 0 ? kReplacement : static_cast<wchar_t>(c));
    }
    return out;
}

bool IsValidUtf8(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size())
        if (DecodeOne(bytes, i) < 0) return false;
    return true;
}

tstring FromGb18030(const std::string& bytes) {
    tstring out;
    iconv_t cd = iconv_open("WCHAR_T", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return FromUtf8(bytes);
    std::vector<char> in(bytes.begin(), bytes.end());
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    std::vector<wchar_t> buf(bytes.size() + 4);
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(buf.data());
        std::size_t outLeft = buf.size() * sizeof(wchar_t);
        const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buf.data(), reinterpret_cast<wchar_t*>(outPtr) - buf.data());
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or a truncated sequence at the end: one replacement, skip the byte.
            out.push_back(kReplacement);
            ++inPtr;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

tstring DecodeTextFile(const std::string& bytes) {
    // Neither mark can start a GB18030 text (0xFF leads no character, 0xFF trails none).
    if (bytes.compare(0, 2, "\xFF\xFE") == 0) return FromUtf16(bytes, 2, false);
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) return FromUtf16(bytes, 2, true);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return FromUtf8(bytes.substr(3));
    std::size_t vs = 0, ve = 0;
    const std::string declared = XmlDeclaredEncoding(bytes, vs, ve);
    if (IsGbName(declared) || !IsValidUtf8(bytes)) return FromGb18030(bytes);
    return FromUtf8(bytes);
}

std::string DecodeTextFileToUtf8(const std::string& raw) {
    std::string text = ToUtf8(DecodeTextFile(raw));
    std::size_t vs = 0, ve = 0;
    const std::string declared = XmlDeclaredEncoding(text, vs, ve);
    if (!declared.empty() && declared != "utf-8") text.replace(vs, ve - vs, "UTF-8");
    return text;
}

bool ReadFileBytes(const std::string& path, std::string& bytes, int* error) {
    const auto fail = [error](int code) {
        if (error) *error = code;
        return false;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail(code);
    }
    std::string content;
    if (S_ISREG(st.st_mode) && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return fail(code);
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    bytes = std::move(content);
    if (error) *error = 0;
    return true;
}

int ReadTextFileToUtf8(const tstring& path, std::string& text, tstring& reason) {
    std::string bytes;
    int error = 0;
    if (!ReadFileBytes(ToPath(path), bytes, &error)) {
        if (error == ENOENT) return 0;
        reason = FromUtf8(std::error_code(error, std::generic_category()).message());
        return -1;
    }
    text = DecodeTextFileToUtf8(bytes);
    return 1;
}

namespace {

// The process's file-creation mask, read without changing it (umask() can only be read by setting
// it, which would race with files created on other threads).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    // mkstemp makes the file 0600: the new file keeps the mode of the one it replaces, or gets
    // the usual mode of a new file (0666 less the umask), so that saving never narrows access.
    struct stat existing {};
    mode_t mode = 0;
    if (stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        mode = 0666 & ~CurrentUmask();
    }
    std::size_t done = 0;
    bool ok = fchmod(fd, mode) == 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && std::rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        unlink(name.data());
        return false;
    }
    // The rename itself lasts through a power cut once the folder is synced too.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

tstring FormatText(const wchar_t* format, ...) {
    std::vector<wchar_t> buf(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        const int n = std::vswprintf(buf.data(), buf.size(), format, args);
        va_end(args);
        // vswprintf answers -1 both for "too small" and for an encoding error; grow up to a bound.
        if (n >= 0) return tstring(buf.data(), static_cast<std::size_t>(n));
        if (buf.size() >= (1u << 22)) return tstring();
        buf.resize(buf.size() * 4);
    }
}

long long TextToInt64(const tstring& text) {
    errno = 0;
    const long long v = std::wcstoll(text.c_str(), nullptr, 10);
    return v;  // wcstoll saturates at LLONG_MIN/LLONG_MAX and answers 0 when no number leads
}

int TextToInt(const tstring& text) {
    const long long v = TextToInt64(text);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double TextToDouble(const tstring& text) {
    // Only the plain decimal form counts ("inf", "nan" and hex floats are not numbers a user types).
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i, ++digits;
    if (i < text.size() && text[i] == L'.') {
        ++i;
        while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == L'+' || text[j] == L'-')) ++j;
        if (j < text.size() && text[j] >= L'0' && text[j] <= L'9') {
            while (j < text.size() && text[j] >= L'0' && text[j] <= L'9') ++j;
            i = j;
        }
    }
    const double v = std::wcstod(text.substr(start, i - start).c_str(), nullptr);
    if (v != v) return 0.0;  // "nan" typed by a user is no number
    if (v > DBL_MAX) return DBL_MAX;
    if (v < -DBL_MAX) return -DBL_MAX;
    return v;
}
