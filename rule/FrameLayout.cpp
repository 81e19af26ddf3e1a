/*
 * Builds, tests and takes apart the outer frame 68 L L 68, user data, CS 16. WrapUserData adds the
 * header, checksum and end byte. CheckFrameValid and ExamineFrame run the same checks in the same
 * order: the first answers yes or no, and the second records what each check read.
 * GetCompleteFrame rebuilds CS and the end byte from a frame's header and user data. The control
 * and SEQ bytes unpack into bit-field records and pack back, and the name tables answer lookups by
 * code.
 */
#include "rule/FrameLayout.h"

// Bits 0 to 3 hold the function code and bits 4 to 7 hold one flag each; for example, 0x4B gives
// fun 11, fcv 0, fcb 0, prm 1 and dir 0.
SCtrlField SCtrlField::FromByte(std::uint8_t c) {
    SCtrlField f{};
    f.fun = c & 0x0F;
    f.fcv = (c >> 4) & 1;
    f.fcb = (c >> 5) & 1;
    f.prm = (c >> 6) & 1;
    f.dir = (c >> 7) & 1;
    return f;
}

// This is the inverse of FromByte, since the fields never overlap, so FromByte(c).ToByte() gives
// back c for any byte.
std::uint8_t SCtrlField::ToByte() const {
    return static_cast<std::uint8_t>(fun | (fcv << 4) | (fcb << 5) | (prm << 6) | (dir << 7));
}

// The split matches the control field: 0x63 gives seq 3, con 0, fin 1, fir 1 and tpv 0.
SSeqField SSeqField::FromByte(std::uint8_t s) {
    SSeqField f{};
    f.seq = s & 0x0F;
    f.con = (s >> 4) & 1;
    f.fin = (s >> 5) & 1;
    f.fir = (s >> 6) & 1;
    f.tpv = (s >> 7) & 1;
    return f;
}

std::uint8_t SSeqField::ToByte() const {
    return static_cast<std::uint8_t>(seq | (con << 4) | (fin << 5) | (fir << 6) | (tpv << 7));
}

namespace ZelFrame {
namespace {

// Function names by code, one table per PRM value; DIR plays no part in the lookup.
constexpr const wchar_t* kFunNamesPrm1[16] = {
    L"备用", L"复位命令", L"备用",        L"备用",        L"用户数据", L"备用", L"备用", L"备用",
    L"备用", L"链路测试", L"请求1级数据", L"请求2级数据", L"备用",     L"备用", L"备用", L"备用",
};
constexpr const wchar_t* kFunNamesPrm0[16] = {
    L"认可", L"复位命令", L"备用", L"备用",     L"备用",
    L"备用", L"备用",     L"备用", L"用户数据", L"否定\uFF1A无所召唤的数据",
    L"备用", L"链路状态", L"备用", L"备用",     L"备用",
    L"备用",
};

struct SAfnName {
    std::uint8_t afn;
    const wchar_t* name;
};
constexpr SAfnName kAfnNames[] = {
    {0x00, L"确认\u2215否定"}, {0x02, L"链路接口检测"},   {0x04, L"写参数"},     {0x06, L"身份认证及密钥协商"},
    {0x0A, L"读参数"},         {0x0C, L"读当前数据"},     {0x0D, L"读历史数据"}, {0x0E, L"读事件记录"},
    {0x0F, L"文件传输"},       {0x10, L"中继转发"},       {0x12, L"读任务数据"}, {0x13, L"读告警数据"},
    {0x14, L"级联命令"},       {0x15, L"用户自定义数据"},
};

// Start bytes and the two L fields agree; answers L through `len`.
bool HeaderSound(const bstring& frame, std::size_t& len) {
    // Bytes 0 to 5 are read without a check, so callers must first make sure the frame holds at
    // least six bytes.
    if (frame[0] != kStart || frame[5] != kStart) return false;
    len = frame[1] + frame[2] * 256u;
    return frame[3] + frame[4] * 256u == len;
}

}  // namespace

bstring WrapUserData(const bstring& user) {
    bstring frame;
    // L cannot hold more than 0xFFFF, so an empty frame comes back instead of a truncated one; a
    // 300-byte user part gives L bytes 2C 01.
    if (user.size() > 0xFFFF) return frame;
    const auto lo = static_cast<std::uint8_t>(user.size());
    const auto hi = static_cast<std::uint8_t>(user.size() >> 8);
    frame.reserve(user.size() + 8);
    frame += kStart;
    frame += lo;
    frame += hi;
    frame += lo;
    frame += hi;
    frame += kStart;
    frame += user;
    // CS is summed over the bytes already appended, with the user data at offset 6, so it must be
    // added after the user data and before the end byte.
    frame += Checksum(frame, user.size());
    frame += kEnd;
    return frame;
}

std::uint8_t Checksum(const bstring& frame, std::size_t userLen) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < userLen; ++i) sum += frame[kHeadLen + i];
    return static_cast<std::uint8_t>(sum);
}

int CheckFrameValid(const bstring& frame) {
    if (frame.size() < kHeadLen + kTrailerLen) return 0;
    std::size_t len = 0;
    if (!HeaderSound(frame, len)) return 0;
    // With L = 2 the frame needs 10 bytes, with CS at offset 8 and the end byte at 9.
    if (frame.size() < len + kHeadLen + kTrailerLen) return 0;
    if (Checksum(frame, len) != frame[kHeadLen + len]) return 0;
    return frame[kHeadLen + len + 1] == kEnd ? 1 : 0;
}

bstring GetCompleteFrame(const bstring& frame) {
    // A higher floor than the frame test: the header and the fixed part of a typed frame.
    if (frame.size() < 16) return {};
    std::size_t len = 0;
    if (!HeaderSound(frame, len)) return {};
    // Only the header and the user data need to be present; any CS and end byte already there,
    // right or wrong, are dropped and rebuilt.
    if (frame.size() < len + kHeadLen) return {};
    bstring out = frame.substr(0, kHeadLen + len);
    out += Checksum(frame, len);
    out += kEnd;
    return out;
}

SFrameCheck ExamineFrame(const bstring& frame) {
    SFrameCheck check;
    check.size = frame.size();
    if (frame.size() < kHeadLen + kTrailerLen) return check;
    check.bTooShort = false;
    check.start = frame[0];
    check.secondStart = frame[5];
    check.length = static_cast<std::uint16_t>(frame[1] + frame[2] * 256u);
    check.lengthAgain = static_cast<std::uint16_t>(frame[3] + frame[4] * 256u);
    const std::size_t len = check.length;
    // Completeness is judged by the first L even when the second disagrees, so the later fields
    // can still be reported.
    check.bComplete = frame.size() >= len + kHeadLen + kTrailerLen;
    if (!check.bComplete) return check;
    check.checksum = frame[kHeadLen + len];
    check.computed = Checksum(frame, len);
    check.end = frame[kHeadLen + len + 1];
    check.trailing = frame.size() - (len + kHeadLen + kTrailerLen);
    return check;
}

const wchar_t* GetFunName(int prm, int fun) {
    if (fun < 0 || fun > 15) return nullptr;
    if (prm == 1) return kFunNamesPrm1[fun];
    if (prm == 0) return kFunNamesPrm0[fun];
    return nullptr;
}

const wchar_t* GetAfnName(std::uint8_t afn) {
    for (const auto& row : kAfnNames)
        if (row.afn == afn) return row.name;
    return nullptr;
}

}  // namespace ZelFrame
