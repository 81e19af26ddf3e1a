// Frame interpretation speed: decoding the link fields of a frame, the full description of a
// typical read answer, and the description of a long history answer.

#include "catalog/CDataSetManager.h"
#include "rule/CFrameParser.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

bstring Wrap(const bstring& user) {
    return ZelFrame::WrapUserData(user);
}

bstring HexBytes(const char* text) {
    bstring bytes;
    HexToBytes(std::string(text), bytes);
    return bytes;
}

// Uplink parameter read answer of E0000100: channel 10.20.30.40:8080 and channel type 4 (Ethernet).
bstring TypicalReadAnswer() {
    return Wrap(HexBytes("88 00 01 44 2C 01 00 05 0A 60 00 00 00 01 00 E0 90 1F 28 1E 14 0A 00 00 04"));
}

// Uplink history answer of E0000130 with 170 points (a time6 value and a year6 time each): ~2 KB.
bstring LongHistoryAnswer() {
    bstring user = HexBytes("88 00 01 44 2C 01 00 05 0D 60 00 00 30 01 00 E0");
    for (int i = 0; i < 170; ++i) user += HexBytes("45 30 12 06 05 13 20 13 05 06 12 30");
    return Wrap(user);
}

void BM_DecodeLinkFields(benchmark::State& state) {
    const bstring frame = TypicalReadAnswer();
    for (auto _ : state) {
        CFrameParser parser(frame, nullptr);
        benchmark::DoNotOptimize(parser.m_valid);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeLinkFields);

// The same decode when every frame comes from another terminal (no two neighbours share an address),
// which defeats the parser's memory of the last address decoded.
void BM_DecodeLinkFieldsManyTerminals(benchmark::State& state) {
    std::vector<bstring> frames;
    for (int terminal = 0; terminal < 64; ++terminal) {
        bstring frame = TypicalReadAnswer();
        frame[10] = static_cast<std::uint8_t>(terminal);
        frames.push_back(frame);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        CFrameParser parser(frames[next], nullptr);
        benchmark::DoNotOptimize(parser.m_valid);
        next = (next + 1) % frames.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeLinkFieldsManyTerminals);

void BM_DescribeTypicalReadAnswer(benchmark::State& state) {
    CDataSetManager manager;
    manager.LoadDataListSet(0);
    const bstring frame = TypicalReadAnswer();
    for (auto _ : state) {
        CFrameParser parser(frame, &manager);
        benchmark::DoNotOptimize(parser.m_desc.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DescribeTypicalReadAnswer);

void BM_DescribeLongHistoryAnswer(benchmark::State& state) {
    CDataSetManager manager;
    manager.LoadDataListSet(0);
    const bstring frame = LongHistoryAnswer();
    for (auto _ : state) {
        CFrameParser parser(frame, &manager);
        benchmark::DoNotOptimize(parser.m_desc.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_DescribeLongHistoryAnswer);

}  // namespace
