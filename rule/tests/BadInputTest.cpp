// Any byte sequence given to the parser: no crash, no read past the frame, no endless walk. Runs
// seeded mutations of frames of every reader over a catalogue with every item shape (the sanitizer
// build turns a stray read into a failure).

#include "catalog/CDataSetManager.h"
#include "rule/CFrameParser.h"
#include "rule/tests/FrameHelpers.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Adds three data sets to the main map and one to the special map. Each sub-item hangs under the
// item pointer it is given, so g sits under n, v and r sit under g, and a, b and s sit one level
// under their parent.
void AddTrickyDataSets(CDataSetManager& manager) {
    CDataSetMap& map = manager.m_mapDataSet;
    const int bits = static_cast<int>(0xE0000131);
    map.AddDataSetData(bits, L"位", L"");
    DataSetItem* word = map.AddDataSetItemData(bits, L"字", L"bin", 2, 0, 0, 0, 0, L"byte", -1, L"", L"", L"", L"");
    map.AddSubDataSetItemData(bits, word, L"a", L"bit", 3, 0, 0, 0, 1, L"bit", 3, L"", L"", L"", L"");
    map.AddSubDataSetItemData(bits, word, L"b", L"bit", 20, 0, 0, 0, 1, L"bit", -1, L"", L"", L"", L"");
    const int counted = static_cast<int>(0xE0000132);
    map.AddDataSetData(counted, L"计数", L"");
    DataSetItem* n = map.AddDataSetItemData(counted, L"n", L"dec", 2, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
    DataSetItem* group =
        map.AddSubDataSetItemData(counted, n, L"g", L"", 0, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
    map.AddSubDataSetItemData(counted, group, L"v", L"bcd", 1, 0, 0, 0, 1, L"byte", 3, L"", L"", L"", L"");
    map.AddSubDataSetItemData(counted, group, L"r", L"hex", 4, 0, 1, 0, 1, L"byte", -1, L"", L"", L"", L"");
    map.AddSubDataSetItemData(counted, n, L"z", L"string", 0, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
    const int block = static_cast<int>(0xE0000133);
    map.AddDataSetData(block, L"块", L"");
    DataSetItem* len = map.AddDataSetItemData(block, L"len", L"dec", 4, 0, 0, 0, 1, L"byte", 0, L"", L"", L"", L"");
    map.AddSubDataSetItemData(block, len, L"s", L"string", 0, 0, 0, 0, 1, L"byte", -1, L"", L"", L"", L"");
    map.AddDataSetItemData(block, L"ref", L"hex", 4, 0, 1, 0, 1, L"byte", -1, L"", L"", L"", L"");
    manager.m_mapSpecialDataSet.AddDataSetData(static_cast<int>(0xE0000401), L"中继", L"");
    manager.m_mapSpecialDataSet.AddDataSetItemData(static_cast<int>(0xE0000401), L"x", L"comm", 3, 0, 0, 0, 1, L"byte",
                                                   -1, L"", L"", L"", L"");
    // Task 2 is made valid with one DA and with the DIs of two of the sets added above.
    manager.m_taskParam.SetTaskValid(2, 1, 1);
    manager.m_taskParam.AddDA(2, 1);
    manager.m_taskParam.AddDI(2, 0xE0000132);
    manager.m_taskParam.AddDI(2, 0xE0000131);
}

}  // namespace

TEST(BadInput, MutatedFramesOfEveryReader) {
    CDataSetManager manager;
    // The stock catalogue is loaded first, and the extra sets are added onto it.
    manager.LoadDataListSet(0);
    AddTrickyDataSets(manager);

    const std::string data =
        " 31 01 00 E0 1E 05 01 00 32 01 00 E0 03 00 12 32 01 00 E0 33 01 00 E0 05 00 00 00 41 42"
        " 43 44 45 20 13 05 06 12 30 20 13 05 06 12 31 03 14 00 01 E2";
    std::vector<bstring> seeds;
    // Two control bytes times ten AFNs times four leading DA and DI strings give 80 seeds. Each
    // seed is followed by the same data bytes and wrapped with a fresh length and checksum.
    for (std::uint8_t ctrl : {0x4B, 0x88})
        for (std::uint8_t afn : {0x00, 0x04, 0x06, 0x0A, 0x0C, 0x0D, 0x0E, 0x10, 0x12, 0x13})
            for (const char* first :
                 {"00 00 30 01 00 E0", "01 01 02 03 00 E0", "00 00 01 04 00 E0", "00 00 14 00 01 E2"})
                seeds.push_back(MakeFrame(ctrl, afn, 0xE0, std::string(first) + data));

    // A fixed seed makes every run mutate the same frames, so a failing round can be replayed.
    std::mt19937 random(20131);
    for (int round = 0; round < 3000; ++round) {
        bstring frame = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            // Edits land from offset 6, just past 68 L L 68, up to the last user-data byte, so the
            // start bytes and the trailer stay as built.
            const std::size_t at = 6 + random() % (frame.size() - 8);
            switch (random() % 4) {
                case 0:
                    frame[at] = static_cast<std::uint8_t>(random());
                    break;
                case 1:
                    frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(at));
                    break;
                case 2:
                    frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
                    break;
                default:
                    // Offset 16 is the 6 header bytes plus the 10 bytes of C, address, MSA, AFN
                    // and SEQ.
                    frame[16 + random() % 6] = 0xFF;
                    break;  // DA and DI bytes
            }
        }
        // Half the frames get sound lengths again so the readers see them; the rest keep stale L fields.
        if (round % 2 == 0) frame = WrapUserData(frame.substr(6, frame.size() - 8));
        // A frame the parser accepts must yield some detail, and the size cap catches a walk that
        // never ends.
        CFrameParser parser(frame, &manager);
        if (parser.IsValid()) {
            ASSERT_FALSE(parser.GetParseDetail().empty());
            ASSERT_LT(parser.GetParseDetail().size(), 200000u);
        }
        // Reusing the parser on the first half checks that a cut frame leaves no detail unless it
        // still counts as valid.
        parser.SetFrame(frame.substr(0, frame.size() / 2));
        EXPECT_TRUE(parser.GetParseDetail().empty() || parser.IsValid());
        if (round % 2 == 0) {
            // Only rewrapped frames are sure to pass the check. Any shorter prefix of one lacks at
            // least its end byte, so it must fail.
            EXPECT_EQ(CFrameParser::CheckFrameValid(frame), 1);
            EXPECT_EQ(CFrameParser::CheckFrameValid(frame.substr(0, random() % frame.size())), 0);
        }
    }
}
