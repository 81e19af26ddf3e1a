// The stream splitter over any byte stream: the frames cut must not depend on how the bytes were
// chunked on arrival (whole, one byte at a time, or pieces of varying size), every frame cut must
// pass the full frame test, and frames come out in stream order without overlapping.
//
// Input: one byte that seeds the piece sizes, then the stream.

#include <algorithm>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "rule/CFrameParser.h"
#include "rule/CZelRule.h"

namespace {

struct SSplit {
    bstrings frames;
    bstring left;  // bytes still held when the stream ended
};

// SplitFrames after every piece, pieces of 1 to maxPiece bytes drawn from a small generator.
SSplit SplitInPieces(const bstring& stream, std::uint32_t seed, std::size_t maxPiece) {
    SSplit out;
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t pos = 0; pos < stream.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(1 + (state >> 16) % maxPiece, stream.size() - pos);
        out.left.append(stream.data() + pos, piece);
        pos += piece;
        CZelRule::SplitFrames(out.left, out.frames);
    }
    return out;
}

// The one-step interface: ParseFrame until it asks for more, after every byte.
SSplit StepByByte(const bstring& stream) {
    SSplit out;
    for (std::uint8_t byte : stream) {
        out.left += byte;
        for (;;) {
            bstring frame;
            const int code = CZelRule::ParseFrame(out.left, frame);
            fuzz::Check(code == CZelRule::kFrameCut || code == CZelRule::kNeedMore || code == CZelRule::kByteDropped,
                        "ParseFrame answers 0, 1 or -1");
            if (code == CZelRule::kNeedMore) break;
            if (code == CZelRule::kFrameCut) out.frames.push_back(frame);
        }
    }
    return out;
}

void CheckSame(const SSplit& a, const SSplit& b, const char* what) {
    fuzz::Check(a.frames == b.frames, what);
    fuzz::Check(a.left == b.left, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t seed = data[0];
    const bstring stream(data + 1, size - 1);

    SSplit whole;
    whole.left = stream;
    const int cut = CZelRule::SplitFrames(whole.left, whole.frames);
    fuzz::Check(cut == (whole.frames.empty() ? 0 : 1), "SplitFrames answers 1 exactly when it cut a frame");

    // Frames are whole, valid frames, in stream order, and what is held is the stream's tail.
    std::size_t from = 0;
    for (const bstring& frame : whole.frames) {
        fuzz::Check(CFrameParser::CheckFrameValid(frame) == 1, "a cut frame passes the full frame test");
        fuzz::Check(frame.size() == static_cast<std::size_t>(frame[1] | (frame[2] << 8)) + 8u,
                    "a cut frame is L + 8 bytes long");
        const auto at =
            std::search(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end(), frame.begin(), frame.end());
        fuzz::Check(at != stream.end(), "a cut frame comes from the stream, after the previous one");
        from = static_cast<std::size_t>(at - stream.begin()) + frame.size();
    }
    fuzz::Check(whole.left.size() <= stream.size() - from, "only bytes after the last frame are held");
    fuzz::Check(
        std::equal(whole.left.begin(), whole.left.end(), stream.end() - static_cast<std::ptrdiff_t>(whole.left.size())),
        "the held bytes are the end of the stream");
    fuzz::Check(whole.left.empty() || whole.left[0] == 0x68, "a held stretch starts with 68");

    CheckSame(whole, SplitInPieces(stream, seed, 1), "same frames when the bytes come one at a time");
    CheckSame(whole, SplitInPieces(stream, seed, 2 + seed % 61), "same frames whatever the pieces");
    CheckSame(whole, StepByByte(stream), "ParseFrame steps cut the same frames as SplitFrames");
    return 0;
}
