/*
 * Shared helpers for the fuzz targets: a per-process scratch folder that becomes the home folder,
 * writing files into it, a failure report that aborts, a builder that puts a well-formed frame
 * around user data, and a cursor that reads typed fields from the front of an input. ScratchHome
 * calls SetHomeFolder, so it has to run before any loader reads the home folder; WriteScratchFile
 * calls it itself.
 */
#include "fuzz/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Home.h"
#include "platform/Text.h"
#include "rule/FrameLayout.h"

namespace fuzz {

namespace {

// Path of the scratch folder, read at exit by RemoveScratch; it stays empty until ScratchHome has
// made the folder.
std::string g_scratch;

void RemoveScratch() {
    std::error_code ec;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ec);
}

}  // namespace

const tstring& ScratchHome() {
    static const tstring home = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vardeko-fuzz-XXXXXX";
        // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
        if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create a scratch folder");
        g_scratch = pattern;
        std::atexit(RemoveScratch);
        SetHomeFolder(FromUtf8(pattern));
        return GetHomeFolder();
    }();
    return home;
}

tstring WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const tstring path = ScratchHome() + FromUtf8(name);
    const auto slash = path.rfind(L'/');
    EnsureFolder(path.substr(0, slash));
    std::FILE* file = std::fopen(ToPath(path).c_str(), "wb");
    if (file == nullptr) Fail("cannot write a scratch file");
    if (size > 0 && std::fwrite(data, 1, size, file) != size) Fail("short write of a scratch file");
    std::fclose(file);
    return path;
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

bstring WrapUserData(const bstring& user) {
    // Example: 70000 bytes of user data give len 4464, and only those first 4464 bytes are copied.
    const std::size_t len = user.size() & 0xFFFF;
    bstring frame{ZelFrame::kStart,
                  static_cast<std::uint8_t>(len),
                  static_cast<std::uint8_t>(len >> 8),
                  static_cast<std::uint8_t>(len),
                  static_cast<std::uint8_t>(len >> 8),
                  ZelFrame::kStart};
    frame.append(user.data(), len);
    frame += ZelFrame::Checksum(frame, len);
    frame += ZelFrame::kEnd;
    return frame;
}

std::uint8_t CFuzzInput::Byte() {
    return m_nPos < m_nSize ? m_pData[m_nPos++] : 0;
}

std::uint16_t CFuzzInput::Word() {
    // Little-endian: bytes 34 12 give 0x1234. Reading low into its own variable fixes which Byte
    // call runs first.
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
}

bstring CFuzzInput::Bytes(std::size_t count) {
    if (count > Left()) count = Left();
    bstring out(m_pData + m_nPos, count);
    m_nPos += count;
    return out;
}

bstring CFuzzInput::Counted() {
    return Bytes(Byte());
}

tstring CFuzzInput::Text() {
    const bstring bytes = Counted();
    return FromUtf8(std::string(bytes.begin(), bytes.end()));
}

bstring CFuzzInput::Rest() {
    return Bytes(Left());
}

}  // namespace fuzz
