#pragma once
// Text helpers at the edges of the system: UTF-8 and GB18030 files, printf-style wide formatting and
// the leading-number readings of typed text.

#include <string>

#include "Bytes.h"

/// Wide text to UTF-8. Characters that are not Unicode scalar values become U+FFFD.
std::string ToUtf8(const tstring& text);
/// The same, appended to `out`.
void AppendUtf8(std::string& out, const tstring& text);
void AppendUtf8(std::string& out, const wchar_t* text, std::size_t length);
/// UTF-8 to wide text. Malformed sequences become U+FFFD, one per bad byte.
tstring FromUtf8(const std::string& text);
/// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& bytes);
/// GB18030 (a superset of GBK and GB2312) to wide text; undecodable bytes become U+FFFD.
tstring FromGb18030(const std::string& bytes);

/// Decodes the bytes of a text file written by this tool, by its Windows-era predecessor or by hand:
/// a UTF-16 byte-order mark (FF FE or FE FF, an editor's "Unicode") means UTF-16 in that order; a
/// UTF-8 byte-order mark is dropped; GB18030 is assumed when the bytes are not valid UTF-8 or when
/// an XML declaration names gb2312, gbk or gb18030; otherwise UTF-8.
tstring DecodeTextFile(const std::string& bytes);
/// The same, answered as UTF-8 (for parsers that take UTF-8), with an XML declaration's encoding
/// rewritten to UTF-8 so that the parser does not try to convert again.
std::string DecodeTextFileToUtf8(const std::string& bytes);

/// Reads a whole file into `bytes`; false when it cannot be opened or read (a folder included), with
/// the reason's errno in `error` when one is given (ENOENT: there is no such file).
bool ReadFileBytes(const std::string& path, std::string& bytes, int* error = nullptr);
/// Reads a text file of any of the encodings above as UTF-8 (DecodeTextFileToUtf8), for the XML
/// files the user keeps beside the programs. 1 read; 0 there is no such file; -1 it cannot be read,
/// with the system's reason in `reason`.
int ReadTextFileToUtf8(const tstring& path, std::string& text, tstring& reason);
/// Writes the bytes to a temporary file beside `path` and renames it over `path`, so a reader (or
/// a crash) sees either the old file or the new one whole. False on any failure, old file intact.
bool WriteFileAtomic(const std::string& path, const std::string& bytes);

/// printf-style wide formatting (glibc rules: %ls for a wide string, %s for a narrow one).
tstring FormatText(const wchar_t* format, ...);

/// The leading decimal integer of a text (blanks, an optional sign, digits), saturated to the
/// int range; 0 when there is none.
int TextToInt(const tstring& text);
/// The same over the 64-bit range.
long long TextToInt64(const tstring& text);
/// The leading floating-point number of a text, 0.0 when there is none; saturated to +-DBL_MAX.
double TextToDouble(const tstring& text);

/// Path text for the file system: tstring to the UTF-8 bytes the kernel takes.
inline std::string ToPath(const tstring& path) {
    return ToUtf8(path);
}
