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

/// True when `text` is a decimal number written out and nothing else: an optional '-' (only when
/// `allowSign`), digits, and (only when `allowPoint`) a '.' followed by more digits; at least one
/// digit in all. Blanks, a '+', an exponent ("1e3") or a base prefix ("0x10") make it false: a value
/// typed for a field is taken only when it can be read exactly, never by its leading part.
bool IsDecimalText(const tstring& text, bool allowSign, bool allowPoint);

/// True when a decimal text (IsDecimalText) has a digit other than 0 after the first `decimals`
/// digits behind its point: a value the field cannot hold without rounding it.
bool HasDigitsBeyond(const tstring& text, int decimals);

/// Reads exactly `count` unsigned decimal numbers separated by the literal characters of
/// `separators` (one per gap), as in "192.168.1.10" or "10.20.30.40:8080": each number 1 to
/// `maxDigits[i]` digits and at most `maxValue[i]`, no blanks, signs or trailing text. False otherwise.
bool ReadNumberFields(const tstring& text, const wchar_t* separators, int count, const int* maxDigits,
                      const long* maxValue, long* out);

}  // namespace codec
