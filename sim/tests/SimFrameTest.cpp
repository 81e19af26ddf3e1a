// Frame building and reading on the terminal side, the stream splitter and the file store.

#include "codec/CBaseDataType.h"
#include "rule/CFrameParser.h"
#include "sim/CSimFileStore.h"
#include "sim/CSimFrameBuilder.h"
#include "sim/CSimSplitter.h"
#include "sim/tests/SimTestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SimFrameBuilder, LoginFrameByteForByte) {
    // The builder is made for area 440100 and terminal 300, which appear on the wire as 00 01 44
    // 2C 01 00.
    const CSimFrameBuilder builder(440100, 300);
    const bstring frame = builder.Build(SimFrame::kCtrlLinkRequest, 0x00, 0x02, SimFrame::SeqByte(5, true),
                                        SimFrame::Unit(0, SimFrame::kDiLogin, {0x13, 0x20}));
    // The length 0x12 = 18 covers control, address, byte 13, AFN, sequence (10 bytes) plus the
    // 8-byte unit. The checksum runs over those same 18 bytes.
    EXPECT_EQ(BytesToHexA(frame), "68 12 00 12 00 68 C9 00 01 44 2C 01 00 00 02 75 00 00 00 10 00 E0 13 20 " +
                                      BytesToHexA(bstring{ZelFrame::Checksum(frame, 0x12)}) + " 16");
    EXPECT_EQ(ZelFrame::CheckFrameValid(frame), 1);
    // A payload of 0xFFFF-10 bytes makes the length field exactly 0xFFFF, giving a frame of
    // 0xFFFF+8 bytes. One byte more cannot be encoded, so Build returns empty.
    EXPECT_TRUE(builder.Build(SimFrame::kCtrlAnswer, 0, 0x0A, 0x60, bstring(0xFFFF - 10, 0)).size() == 0xFFFF + 8);
    EXPECT_TRUE(builder.Build(SimFrame::kCtrlAnswer, 0, 0x0A, 0x60, bstring(0xFFFF - 9, 0)).empty());

    // The rule-side parser must read the simulator's frame: control C9 gives dir 1, prm 1 and fun
    // 9.
    const CFrameParser parser(frame, nullptr);
    ASSERT_EQ(parser.IsValid(), 1);
    EXPECT_EQ(parser.m_ctrl.dir, 1);
    EXPECT_EQ(parser.m_ctrl.prm, 1);
    EXPECT_EQ(parser.m_ctrl.fun, 9);
    EXPECT_EQ(parser.m_addr.GetString(), L"440100000300");
    EXPECT_EQ(parser.m_di.GetDWordValue(), SimFrame::kDiLogin);
    EXPECT_EQ(parser.m_seq.con, 1);
    EXPECT_EQ(parser.m_seq.seq, 5);
}

TEST(SimFrameBuilder, AddressesRoundTrip) {
    const struct {
        std::uint32_t area, term;
        const char* wire;
    } rows[] = {
        {440100, 1, "00 01 44 01 00 00"},
        {0, 300, "00 00 00 2C 01 00"},
        {999999, 0xFFFFFF, "99 99 99 FF FF FF"},
        {123456, 0x123456, "56 34 12 56 34 12"},
    };
    // The area is six BCD digits, least significant byte first; the terminal is three bytes
    // little-endian. For example, 123456 is 56 34 12 and 0x123456 is also 56 34 12.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wire);
        const bstring bytes = SimFrame::EncodeAddress(row.area, row.term);
        EXPECT_EQ(BytesToHexA(bytes), row.wire);
        std::uint32_t area = 0;
        std::uint32_t term = 0;
        ASSERT_TRUE(SimFrame::DecodeAddress(bytes, 0, area, term));
        EXPECT_EQ(area, row.area);
        EXPECT_EQ(term, row.term);
    }
    std::uint32_t area = 0;
    std::uint32_t term = 0;
    // AB is not a BCD digit pair, and five bytes are too short for an address, so both decodes
    // fail.
    EXPECT_FALSE(SimFrame::DecodeAddress(Hex("AB 01 44 01 00 00"), 0, area, term));
    EXPECT_FALSE(SimFrame::DecodeAddress(Hex("00 01 44 01 00"), 0, area, term));
}

TEST(SimFrameBuilder, ReadsRequestsWithAndWithoutTrailer) {
    const bstring value = Hex("11 22 33 44");
    const bstring unit = SimFrame::Unit(0, 0xE0000104u, value);
    const bstring pw(16, 0xAA);
    const bstring tp = Hex("00 30 12 05 0A");
    const struct {
        const char* name;
        bstring frame;
        bool ok;
        std::size_t unitsLen;
        std::size_t labelLen;
    } rows[] = {
        {"read, no trailer", Request(0x0A, unit), true, unit.size(), 0},
        {"write with password", Request(0x04, unit + pw), true, unit.size(), 0},
        {"write with password and time label", MasterFrame(0x4A, 1, 0x04, 0xE3, unit + pw + tp), true, unit.size(), 5},
        // 16 bytes after the DI cannot hold data and a password: all of it is data.
        {"write too short for a password", Request(0x04, SimFrame::Unit(0, 0xE0000104u, bstring(16, 1))), true, 22, 0},
        {"header only", Hex("68 10 00 10 00 68 4B 00 01 44 01 00 00 01 0A 60"), false, 0, 0},
        {"length beyond the frame", Hex("68 40 00 40 00 68 4B 00 01 44 01 00 00 01 0A 60 00 00 30 01 00 E0 00 16"),
         false, 0, 0},
    };
    // A unit with 4 data bytes is 10 bytes long. Writes shed a 16-byte password, and the third row
    // also sheds a 5-byte time label. With only 16 bytes after the DI, the whole 22-byte unit
    // counts as data.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SimFrame::SSimRequest req;
        ASSERT_EQ(SimFrame::ReadRequest(row.frame, req), row.ok);
        if (!row.ok) continue;
        EXPECT_EQ(req.units.size(), row.unitsLen);
        EXPECT_EQ(req.timeLabel.size(), row.labelLen);
        EXPECT_FALSE(req.Dir());
    }
    bstring bad = Request(0x0A, unit);
    // A non-BCD area makes ReadRequest fail.
    bad[7] = 0xAB;  // area digits
    SimFrame::SSimRequest req;
    EXPECT_FALSE(SimFrame::ReadRequest(bad, req));
}

// One splitter is kept across slices, so frames that span slices are joined. The last slice may be
// shorter than chunk.
std::vector<bstring> SplitInChunks(const bstring& stream, std::size_t chunk, std::size_t* dropped = nullptr) {
    CSimSplitter splitter;
    std::vector<bstring> frames;
    for (std::size_t at = 0; at < stream.size(); at += chunk)
        splitter.Feed(stream.data() + at, std::min(chunk, stream.size() - at), frames);
    if (dropped) *dropped = splitter.DroppedBytes();
    return frames;
}

TEST(SimSplitter, SameFramesWhateverTheChunking) {
    const bstring read = Request(0x0A, ReadUnits({0xE0000130u}));
    const bstring answer = LinkAnswer(0);
    bstring badSum = read;
    // Flips the low bit of the checksum byte, which is second from the end.
    badSum.at(badSum.size() - 2) ^= 0x01;
    bstring lengthsDisagree = read;
    // Byte 3 is in the second copy of the length, so the two length fields no longer agree.
    lengthsDisagree[3] ^= 0x01;
    const struct {
        const char* name;
        bstring stream;
        std::size_t frames;
    } rows[] = {
        {"noise before a frame", Hex("00 7F") + read, 1},
        {"two frames back to back", read + answer, 2},
        {"garbage 00 68 01 before a frame", Hex("00 68 01") + answer, 1},
        {"bad checksum, then a good frame", badSum + answer, 1},
        {"lengths disagree, then a good frame", lengthsDisagree + read, 1},
        {"end byte missing, then a good frame", read.substr(0, read.size() - 1) + answer, 1},
        {"only a header", read.substr(0, 6), 0},
    };
    for (const auto& row : rows)
        for (std::size_t chunk : {1, 2, 7, 4096}) {
            SCOPED_TRACE(std::string(row.name) + ", chunk " + std::to_string(chunk));
            const std::vector<bstring> frames = SplitInChunks(row.stream, chunk);
            ASSERT_EQ(frames.size(), row.frames);
            for (const bstring& frame : frames) EXPECT_EQ(ZelFrame::CheckFrameValid(frame), 1);
        }
}

TEST(SimSplitter, RunsOfStartBytesAnnouncingLongFramesAreSkipped) {
    // 68 68 68 68 68 68 is a sound header announcing 0x6868 bytes: every one of these start bytes
    // waits for that length and then fails its checksum; the frame behind them still comes out.
    const bstring run(100000, 0x68);
    const bstring frame = LinkAnswer(0);
    std::size_t dropped = 0;
    // The 0x6868+8 trailing zero bytes are the full size of a frame announcing 0x6868. They give
    // the last start bytes enough data to reach their announced length, fail, and be skipped.
    const std::vector<bstring> frames = SplitInChunks(run + frame + bstring(0x6868 + 8, 0x00), 65536, &dropped);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], frame);
    // All 100000 start bytes are counted as dropped.
    EXPECT_GE(dropped, run.size());
}

TEST(SimFileStore, CrcOfKnownTexts) {
    const std::string digits = "123456789";
    const std::string abc = "abc";
    // Known check values for the store's CRC-16 over two fixed texts.
    EXPECT_EQ(CSimFileStore::Crc16(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()), 0x31C3);
    EXPECT_EQ(CSimFileStore::Crc16(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()), 0x9DD6);
}

// The attribute block of a file of `size` bytes in `sections` sections with the given CRC.
bstring Attr(std::uint16_t sections, std::uint32_t size, std::uint16_t crc) {
    // The block is u16 1, u16 sections, u32 size, a 32-byte name and u16 CRC: 42 bytes in all, so
    // the 41-byte row is one byte short.
    bstring attr;
    SimFrame::AppendU16(attr, 1);
    SimFrame::AppendU16(attr, sections);
    SimFrame::AppendU32(attr, size);
    bstring name(32, 0);
    name[0] = 'f';
    attr += name;
    SimFrame::AppendU16(attr, crc);
    return attr;
}

bstring Section(std::uint16_t number, const bstring& bytes) {
    // A record is u16 number, u16 length, the bytes, then a CRC-16 over the bytes alone.
    bstring record;
    SimFrame::AppendU16(record, number);
    SimFrame::AppendU16(record, static_cast<std::uint16_t>(bytes.size()));
    record += bytes;
    SimFrame::AppendU16(record, CSimFileStore::Crc16(bytes));
    return record;
}

std::vector<std::uint16_t> QueryNumbers(const CSimFileStore& store, const bstring& attr, std::uint16_t first,
                                        std::uint16_t last) {
    // The query is the attribute block followed by the first and last section numbers. The answer
    // holds kQueryLen bytes, a u16 count, then count u16 section numbers. The size check proves
    // nothing follows them.
    bstring query = attr;
    SimFrame::AppendU16(query, first);
    SimFrame::AppendU16(query, last);
    bstring answer;
    EXPECT_TRUE(store.Query(query, 1000, answer));
    std::vector<std::uint16_t> numbers;
    const std::uint16_t count = SimFrame::ReadU16(answer, CSimFileStore::kQueryLen);
    for (std::uint16_t i = 0; i < count; ++i)
        numbers.push_back(SimFrame::ReadU16(answer, CSimFileStore::kQueryLen + 2 + 2u * i));
    EXPECT_EQ(answer.size(), CSimFileStore::kQueryLen + 2 + 2u * count);
    return numbers;
}

TEST(SimFileStore, SectionsQueriesAndCompletion) {
    bstring content;
    // 2500 bytes in three sections: 1024, 1024 and the last 452, as the slices below cut them.
    for (int i = 0; i < 2500; ++i) content += static_cast<std::uint8_t>(i * 7);
    const bstring attr = Attr(3, 2500, CSimFileStore::Crc16(content));
    CSimFileStore store;
    ASSERT_EQ(store.Start(attr), CSimFileStore::Accepted);
    // Right after Start, every section is reported missing.
    EXPECT_EQ(QueryNumbers(store, attr, 0, 2), (std::vector<std::uint16_t>{0, 1, 2}));

    EXPECT_EQ(store.Section(Section(0, content.substr(0, 1024))), CSimFileStore::Accepted);
    bstring corrupted = Section(1, content.substr(1024, 1024));
    // Offset 10 lies in the data, after the 4-byte record header, so the CRC no longer matches.
    corrupted[10] ^= 0xFF;
    EXPECT_EQ(store.Section(corrupted), CSimFileStore::Refused);
    EXPECT_EQ(store.Section(Section(2, content.substr(2048))), CSimFileStore::Accepted);
    EXPECT_EQ(store.Section(Section(3, content.substr(0, 4))), CSimFileStore::Refused);  // beyond the count
    // A record cut to 20 bytes is shorter than its length field claims, so it is refused.
    EXPECT_EQ(store.Section(Section(2, content.substr(2048)).substr(0, 20)), CSimFileStore::Refused);
    EXPECT_EQ(QueryNumbers(store, attr, 0, 2), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(QueryNumbers(store, attr, 2, 9), (std::vector<std::uint16_t>{}));  // range clamped to the file
    // An attribute block for a different file does not match the stored one, so all four of its
    // sections are reported missing.
    EXPECT_EQ(QueryNumbers(store, Attr(4, 4000, 0), 0, 3), (std::vector<std::uint16_t>{0, 1, 2, 3}));  // other file
    EXPECT_FALSE(store.Complete());

    // Resending the section that was refused completes the file.
    EXPECT_EQ(store.Section(Section(1, content.substr(1024, 1024))), CSimFileStore::Accepted);
    EXPECT_TRUE(store.Complete());
    EXPECT_EQ(store.ReceivedSections(), 3);
}

TEST(SimFileStore, RefusesUnsoundStarts) {
    const struct {
        const char* name;
        bstring attr;
    } rows[] = {
        {"41 bytes", Attr(3, 2500, 0).substr(0, 41)},
        {"no sections", Attr(0, 2500, 0)},
        {"empty file", Attr(3, 0, 0)},
        {"more sections than bytes", Attr(10, 5, 0)},
        {"too large", Attr(1000, CSimFileStore::kMaxFileSize + 1, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CSimFileStore store;
        // After a refused start the store has no file, so even a well-formed section is refused.
        EXPECT_EQ(store.Start(row.attr), CSimFileStore::Refused);
        EXPECT_FALSE(store.HasFile());
        EXPECT_EQ(store.Section(Section(0, Hex("01 02"))), CSimFileStore::Refused);
    }
}

}  // namespace
