#pragma once
// Text helpers shared by the codec sources (not part of the public interface).

#include "platform/Bytes.h"

namespace codec {

/// The longest field a codec holds: no field outgrows the user data of one frame (a 16-bit length).
/// A codec made for more (a catalogue typo such as len="99999999") is invalid at once, rather than
/// allocating and formatting hundreds of megabytes for every frame it describes.
constexpr int kMaxFieldBytes = 65535;

/// True when `text` is non-empty and every character belongs to `alphabet`.
bool InAlphabet(const tstring& text, const wchar_t* alphabet);

/// Reads `count` decimal integers separated by the literal characters of `separators` (one per gap),
/// the way the "%d.%d.%d.%d" family of wide scanf formats reads them: blanks before a number, an
/// optional sign, at least one digit; text after the last number is ignored. Numbers beyond the int
/// range saturate (no undefined overflow). False when fewer than `count` numbers are found.
bool ScanNumbers(const tstring& text, const wchar_t* separators, int count, int* out);

}  // namespace codec
