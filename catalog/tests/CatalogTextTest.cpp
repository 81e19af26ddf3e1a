// Readings of the catalogue attribute texts: identifier lists and ranges, names, hex identifiers.

#include <gtest/gtest.h>

#include <vector>

#include "catalog/CatalogText.h"
#include "catalog/tests/CatalogTestUtil.h"

namespace {

using Texts = std::vector<tstring>;

}  // namespace

// The text is split at every comma and the pieces are not trimmed. An empty text gives no pieces,
// but a trailing comma gives an empty last piece.
TEST(CatalogText, CommaListsKeepEveryPieceAsItStands) {
    const struct {
        const wchar_t* text;
        Texts pieces;
    } rows[] = {
        {L"", {}},
        {L"A", {L"A"}},
        {L"A,B", {L"A", L"B"}},
        {L"A,,B", {L"A", L"", L"B"}},
        {L"A,", {L"A", L""}},
        {L",", {L"", L""}},
        {L" A , B", {L" A ", L" B"}},
    };
    for (const auto& row : rows) EXPECT_EQ(SplitCatalogList(row.text), row.pieces) << Narrow(row.text);
}

// Lists and A-B ranges expand inclusively, each id written as eight upper-case hex digits. A
// reversed range adds nothing. FFFFFFFE-FFFFFFFF stops at the top instead of wrapping to 0. Each
// of these cases still answers kIdsExpanded.
TEST(CatalogText, IdentifierAttributeExpandsListsAndRanges) {
    const struct {
        const wchar_t* text;
        Texts ids;
    } rows[] = {
        {L"", {}},
        {L"E0000130", {L"E0000130"}},
        {L"E0000130,E0000131", {L"E0000130", L"E0000131"}},
        {L"E0000130-E0000132", {L"E0000130", L"E0000131", L"E0000132"}},
        {L"e0000130-e0000131", {L"E0000130", L"E0000131"}},  // written back in upper case
        {L"1-3", {L"00000001", L"00000002", L"00000003"}},
        {L"5-5", {L"00000005"}},
        {L"E0000132-E0000130", {}},                              // B < A: nothing
        {L"FFFFFFFE-FFFFFFFF", {L"FFFFFFFE", L"FFFFFFFF"}},      // ends at the top without wrapping
        {L"10-12-14", {L"00000010", L"00000011", L"00000012"}},  // split at the first '-' only
        {L"-2", {L"00000000", L"00000001", L"00000002"}},        // empty A reads 0
        {L"0x10-0x11", {L"00000010", L"00000011"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        Texts ids;
        EXPECT_EQ(ExpandDataIds(row.text, ids), kIdsExpanded);
        EXPECT_EQ(ids, row.ids);
    }
}

// The span B - A + 1 is reported through the optional pointer. A range of more than 65536 ids
// answers kIdRangeTooLarge and adds no ids. Bounds saturate, so 1-FFFFFFFFFFFF spans FFFFFFFF - 1
// + 1 = 0xFFFFFFFF.
TEST(CatalogText, IdentifierRangesAreCappedAt65536) {
    const struct {
        const wchar_t* text;
        int answer;
        unsigned long long span;
    } rows[] = {
        {L"00000000-0000FFFF", kIdsExpanded, 65536},
        {L"00000000-00010000", kIdRangeTooLarge, 65537},
        {L"00000000-FFFFFFFF", kIdRangeTooLarge, 0x100000000ull},
        {L"1-FFFFFFFFFFFF", kIdRangeTooLarge, 0xFFFFFFFFull},  // bounds saturate at FFFFFFFF
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        Texts ids;
        unsigned long long span = 0;
        EXPECT_EQ(ExpandDataIds(row.text, ids, &span), row.answer);
        EXPECT_EQ(span, row.span);
        EXPECT_EQ(ids.size(), row.answer == kIdsExpanded ? row.span : 0u);
    }
}

// A comma list or a prefix{m-n} pattern gives names, never more than `limit`. A malformed pattern
// or n < m gives none.
TEST(CatalogText, NameAttributeExpandsListsAndNumberedNames) {
    const struct {
        const wchar_t* text;
        std::size_t limit;
        Texts names;
    } rows[] = {
        {L"", 10, {}},
        {L"A", 10, {L"A"}},
        {L"A,B,C", 10, {L"A", L"B", L"C"}},
        {L"A,B,C", 2, {L"A", L"B"}},
        {L"当前正向有功{1-3}", 10, {L"当前正向有功1", L"当前正向有功2", L"当前正向有功3"}},
        {L"P{0-1}ignored", 10, {L"P0", L"P1"}},  // text after '}' is ignored
        {L"{8-9}", 10, {L"8", L"9"}},
        {L"P{3-1}", 10, {}},  // n < m
        {L"P{1}", 10, {}},    // no '-'
        {L"P{1-3", 10, {}},   // no '}'
        {L"P{1-3}", 2, {L"P1", L"P2"}},
        {L"P{1-2000000000}", 3, {L"P1", L"P2", L"P3"}},  // a huge range makes only what is paired
        {L"P{-1-1}", 10, {L"P0", L"P1"}},                // the first '-' ends m: m is empty, n reads "1-1" as 1
    };
    for (const auto& row : rows) EXPECT_EQ(ExpandDataNames(row.text, row.limit), row.names) << Narrow(row.text);
}

// At most eight characters are read as hex; a ninth makes the result 0.
TEST(CatalogText, IdentifierTextReadsAsHexOfAtMostEightCharacters) {
    const struct {
        const wchar_t* text;
        unsigned value;
    } rows[] = {
        {L"E0000130", 0xE0000130u},
        {L"e0000130", 0xE0000130u},
        {L"00000001", 1u},
        {L"1", 1u},
        {L"FFFFFFFF", 0xFFFFFFFFu},
        {L"", 0u},
        {L"E00001300", 0u},
        {L"ABCDEF", 0xABCDEFu},
        // Any character counts by the same arithmetic, so odd input gives some value, never a failure.
        {L"G", 0u},
        {L" 1", 1u},
    };
    for (const auto& row : rows) EXPECT_EQ(static_cast<unsigned>(ReadDataId(row.text)), row.value) << Narrow(row.text);
}

// ReadDataIdPiece trims spaces, tabs and line ends, then needs one to eight hex digits with no
// "0x" and no inner blank. It answers false otherwise.
TEST(CatalogText, IdentifierPieceIsOneToEightHexDigitsBetweenBlanks) {
    const struct {
        const wchar_t* text;
        bool read;
        unsigned value;
    } rows[] = {
        {L"E0000130", true, 0xE0000130u},
        {L" E0000131 ", true, 0xE0000131u},
        {L"\te0000132\r\n", true, 0xE0000132u},
        {L"1", true, 1u},
        {L"", false, 0u},
        {L"  ", false, 0u},
        {L"E00001300", false, 0u},
        {L"E000013G", false, 0u},
        {L"0xE0000130", false, 0u},
        {L"E000 0130", false, 0u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.text));
        // Seeded with 7 to show that a piece that fails to read leaves the id unchanged.
        int id = 7;
        EXPECT_EQ(ReadDataIdPiece(row.text, id), row.read);
        EXPECT_EQ(static_cast<unsigned>(id), row.read ? row.value : 7u);
    }
}

// LowerAscii changes only ASCII letters, so the Chinese text is kept as it is. IsTrueText accepts
// "true" in any case, but nothing around it.
TEST(CatalogText, CaseHelpers) {
    EXPECT_EQ(LowerAscii(L"BCD Time6 电压"), L"bcd time6 电压");
    for (const wchar_t* text : {L"true", L"TRUE", L"True"}) EXPECT_TRUE(IsTrueText(text)) << Narrow(text);
    for (const wchar_t* text : {L"", L"1", L"yes", L"true ", L"false"}) EXPECT_FALSE(IsTrueText(text)) << Narrow(text);
}
