#pragma once
// Readings of the catalogue files' attribute texts: identifier lists and ranges, name lists and
// numbered names, the hexadecimal identifier text. Internal to the catalogue library (and its tests).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Bytes.h"

/// The most identifiers one `id` range of dataset.xml may create; a wider range creates none, so a
/// typo such as 00000000-FFFFFFFF cannot exhaust the memory.
constexpr unsigned long long kMaxIdRange = 65536;

/// Answers of ExpandDataIds.
constexpr int kIdsExpanded = 0;
constexpr int kIdRangeTooLarge = -1;

/// Pieces of a comma-separated list, taken as they stand: a final comma is added first and every
/// piece ends at a comma, so "A,,B" gives A, "", B and "A," gives A, "". Empty text, no pieces.
std::vector<tstring> SplitCatalogList(const tstring& text);

/// The identifier texts of an `id` attribute: a comma list, or A-B (split at the first '-', both
/// read as hexadecimal) giving every value from A to B as "%08X" (none when B < A). Answers
/// kIdRangeTooLarge, with `ids` empty, when the range holds more than kMaxIdRange values; `count`
/// then tells how many it holds.
int ExpandDataIds(const tstring& text, std::vector<tstring>& ids, unsigned long long* count = nullptr);

/// The names of a `name` attribute: a comma list, or prefix{m-n} giving prefix + i for i from m to
/// n (decimal; text after '}' is ignored; a '{' without a following '-' and '}' gives none). At most
/// `limit` names are made: names are only paired with identifiers, so no more are ever needed.
std::vector<tstring> ExpandDataNames(const tstring& text, std::size_t limit);

/// An identifier text read as hexadecimal: at most 8 characters (longer or empty reads 0), each
/// counting (c - 0x30 when c <= 0x40, else c - 55) & 0x0F, so lower-case letters work too.
int ReadDataId(const tstring& text);

/// One piece of an `id` list: blanks (spaces, tabs, line ends) around it are dropped, and what is
/// left must be 1 to 8 hexadecimal digits. True with `id` set (ReadDataId); false, `id` untouched,
/// for anything else (an empty piece, other characters, more than 8 digits), which the caller
/// skips with a trace rather than reading as identifier 0.
bool ReadDataIdPiece(const tstring& piece, int& id);

/// A range bound read as hexadecimal: leading blanks, an optional 0x, then hex digits as far as
/// they go (0 when there are none), saturated at FFFFFFFF.
std::uint32_t ReadHexBound(const tstring& text);

/// ASCII lower case (type names and units are ASCII; other characters stay as they are).
tstring LowerAscii(tstring text);
/// True when the text is "true" in any mix of cases.
bool IsTrueText(const tstring& text);
