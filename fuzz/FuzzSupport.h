#pragma once
// Shared pieces of the fuzz entry points: a private scratch home folder for the loaders that read
// files, a reader that cuts one fuzz input into typed fields, frame wrapping, and a check that
// stops the run (libFuzzer then keeps the input) whatever the build type.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Bytes.h"

namespace fuzz {

/// A folder made once per process under $TMPDIR (or /tmp), made the home folder and removed at
/// exit; ends in '/'. Loaders that log or read home files then never touch the real home.
const tstring& ScratchHome();

/// Writes the bytes to ScratchHome() + `name` (creating folders on the way); answers the path.
tstring WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);

/// Reports the broken property on standard error and aborts.
[[noreturn]] void Fail(const char* what);
inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

/// 68 L L 68, the user data, CS, 16, with L and CS computed (L keeps its low 16 bits).
bstring WrapUserData(const bstring& user);

/// Cuts a fuzz input into fields from the front; a field past the end reads as zero bytes.
class CFuzzInput {
public:
    CFuzzInput(const std::uint8_t* data, std::size_t size) : m_pData(data), m_nSize(size) {}

    std::size_t Left() const { return m_nSize - m_nPos; }
    std::uint8_t Byte();
    std::uint16_t Word();
    /// Up to `count` bytes.
    bstring Bytes(std::size_t count);
    /// A length byte, then that many bytes.
    bstring Counted();
    /// A length byte, then that many bytes read as UTF-8 (malformed bytes become U+FFFD).
    tstring Text();
    /// Everything not read yet.
    bstring Rest();

private:
    const std::uint8_t* m_pData;
    std::size_t m_nSize;
    std::size_t m_nPos = 0;
};

}  // namespace fuzz
