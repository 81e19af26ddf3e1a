// The frame interpreter over any bytes, with three catalogues: the built-in one, the sample files
// of samples/ and the default files shipped beside the programs. Every reader is reachable: the
// AFN and direction choose it, task numbers 1 to 4 have task-defined parameters, the sample files
// bring groups, bit fields, counted items, blocks, data references and relay data sets.
//
// Each input is read twice: as it stands (a frame typed or received), and re-wrapped with sound
// lengths and checksum around its user data, so that mutations which shift bytes still reach the
// readers. The expected number of history points follows the input size (0 = as many as the data
// holds). Properties: a decoded frame always has a description; the same frame gives the same
// description whatever was decoded before it; a completed frame passes the full frame test.

#include <cstdint>
#include <string>

#include "catalog/CDataSetManager.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Text.h"
#include "rule/CFrameParser.h"

namespace {

// Task-defined reports can only be laid out from a task's parameters: tasks 1 to 4 get points and
// DIs that exist in the catalogues (and one that does not).
void AddTaskParams(CDataSetManager& manager) {
    const std::uint32_t dis[][3] = {
        {0xE0000130, 0xE0000107, 0xE0000B00},
        {0xE0000D00, 0xE0000A00, 0xE2010001},
        {0xE1000101, 0xE1000201, 0xE0000E00},
        {0xE0000100, 0xE0009999, 0xE0000A01},
    };
    for (std::uint32_t task = 1; task <= 4; ++task) {
        manager.m_taskParam.SetTaskValid(task, 1, 1);
        for (std::uint32_t point = 1; point <= task; ++point) manager.m_taskParam.AddDA(task, point);
        for (std::uint32_t di : dis[task - 1]) manager.m_taskParam.AddDI(task, di);
    }
}

struct SCatalogues {
    CDataSetManager builtin;
    CDataSetManager samples;
    CDataSetManager defaults;

    SCatalogues() {
        fuzz::ScratchHome();  // traces of the loaders go to the scratch folder
        builtin.LoadDataListSet(0);
        if (samples.LoadListData(FromUtf8(VARDEKO_SAMPLES_DIR "/datalist.xml")) != 1 ||
            samples.LoadDataSet(FromUtf8(VARDEKO_SAMPLES_DIR "/dataset.xml")) != 1)
            fuzz::Fail("the sample catalogue files cannot be loaded");
        if (defaults.LoadListData(FromUtf8(VARDEKO_CATALOG_DEFAULT_DIR "/datalist.xml")) != 1 ||
            defaults.LoadDataSet(FromUtf8(VARDEKO_CATALOG_DEFAULT_DIR "/dataset.xml")) != 1)
            fuzz::Fail("the default catalogue files cannot be loaded");
        for (CDataSetManager* manager : {&builtin, &samples, &defaults}) AddTaskParams(*manager);
    }
};

SCatalogues& Catalogues() {
    static SCatalogues catalogues;
    return catalogues;
}

tstring Describe(const bstring& frame, CDataSetManager& manager) {
    CFrameParser parser(frame, &manager);
    if (parser.IsValid() == 1) {
        fuzz::Check(!parser.GetParseDetail().empty(), "a decoded frame has a description");
        parser.GetFrameFun();
        parser.GetFrameAfn();
        parser.GetDIName(parser.m_di.GetDWordValue());
    } else {
        fuzz::Check(parser.GetParseDetail().empty(), "an undecoded frame has no description");
    }
    return parser.GetParseDetail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SCatalogues& catalogues = Catalogues();
    const bstring frame(data, size);

    // The user data: between header and trailer of something shaped like a frame, else everything.
    bstring user = frame;
    if (size >= 8 && data[0] == 0x68) user = frame.substr(6, size - 8);
    const bstring wrapped = fuzz::WrapUserData(user);

    const int points = static_cast<int>(size % 4);
    for (CDataSetManager* manager : {&catalogues.builtin, &catalogues.samples, &catalogues.defaults}) {
        manager->m_iDataPoints = points;
        const tstring first = Describe(frame, *manager);
        Describe(wrapped, *manager);
        fuzz::Check(Describe(frame, *manager) == first, "the same frame gives the same description");
    }

    // A parser handed from one catalogue to another describes the frame as a fresh one would.
    CFrameParser parser(wrapped, &catalogues.builtin);
    parser.SetDataSetManager(&catalogues.samples);
    fuzz::Check(parser.GetParseDetail() == Describe(wrapped, catalogues.samples),
                "a new catalogue gives the description a fresh parser gives");
    parser.SetDataSetManager(nullptr);
    fuzz::Check(parser.GetParseDetail().empty(), "no catalogue, no description");

    // The frame-level operations look only at their argument.
    const bstring completed = CFrameParser::GetCompleteFrame(frame);
    if (!completed.empty()) fuzz::Check(CFrameParser::CheckFrameValid(completed) == 1, "a completed frame is valid");
    fuzz::Check(CFrameParser::CheckFrameValid(wrapped) == 1, "a wrapped frame is valid");
    CFrameParser::CheckFrameValid(frame);
    return 0;
}
