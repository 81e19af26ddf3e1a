// Fuzz entry point of the frame interpreter (libFuzzer's signature). The first input byte picks how
// the rest becomes a frame: raw bytes as they came, or user data wrapped with sound L fields,
// checksum and end byte so that nearly every input reaches the readers. The description is built
// over the whole built-in catalogue plus a task-parameter entry, so every reader and item shape runs.

#include "catalog/CDataSetManager.h"
#include "rule/CFrameParser.h"

#include <cstddef>
#include <cstdint>

namespace {

CDataSetManager& FuzzCatalogue() {
    static CDataSetManager* manager = [] {
        auto* m = new CDataSetManager;
        m->LoadDataListSet(0);
        m->m_taskParam.SetTaskValid(1, 1, 1);
        m->m_taskParam.AddDA(1, 1);
        m->m_taskParam.AddDI(1, 0xE0000100);
        m->m_taskParam.AddDI(1, 0xE0000B01);
        return m;
    }();
    return *manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bstring body(data + 1, size - 1);
    bstring frame;
    if (data[0] & 1) {
        frame = body;
    } else {
        const std::size_t len = body.size() > 0xFFFF ? 0xFFFF : body.size();
        frame = bstring{0x68, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                        static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8), 0x68};
        frame.append(body.data(), len);
        frame += ZelFrame::Checksum(frame, len);
        frame += ZelFrame::kEnd;
    }
    CDataSetManager& manager = FuzzCatalogue();
    manager.m_iDataPoints = data[0] >> 4;  // 0 to 15 expected history points
    CFrameParser parser(frame, &manager);
    (void)parser.GetParseDetail();
    (void)CFrameParser::CheckFrameValid(frame);
    (void)CFrameParser::GetCompleteFrame(frame);
    return 0;
}
