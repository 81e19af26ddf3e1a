#pragma once
// Byte and text string types shared by every library: a frame, an encoded value or a buffer of
// bytes is a bstring; every display text, name and message is a tstring (one element per character).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using tstring = std::wstring;

/// A sequence of unsigned 8-bit values with the few string-like helpers the protocol code needs.
class bstring : public std::vector<std::uint8_t> {
public:
    using Base = std::vector<std::uint8_t>;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    using Base::Base;
    bstring() = default;
    bstring(const std::uint8_t* bytes, std::size_t count) : Base(bytes, bytes + count) {}

    /// Up to `count` bytes from `pos`; empty when `pos` is past the end.
    bstring substr(std::size_t pos, std::size_t count = npos) const;
    bstring& append(const bstring& other);
    bstring& append(const std::uint8_t* bytes, std::size_t count);
    bstring& append(std::size_t count, std::uint8_t value);
    bstring& operator+=(const bstring& other) { return append(other); }
    bstring& operator+=(std::uint8_t value) {
        push_back(value);
        return *this;
    }
    std::size_t length() const { return size(); }
};

bstring operator+(const bstring& a, const bstring& b);

/// "68 01 A0": upper-case two-digit hex bytes separated by single spaces; empty for no bytes.
tstring BytesToHex(const bstring& bytes);
std::string BytesToHexA(const bstring& bytes);
/// The same, appended to `out`.
void AppendHex(std::string& out, const bstring& bytes);
void AppendHex(tstring& out, const std::uint8_t* bytes, std::size_t count);

/// Reads hex text: bytes separated by blanks, or contiguous hex split every two characters.
/// Answers false (and leaves `out` empty) when a character is not hex or a group has an odd count.
bool HexToBytes(const tstring& text, bstring& out);
bool HexToBytes(const std::string& text, bstring& out);
