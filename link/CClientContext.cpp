/*
 * Holds the state of one link: socket and identity, login flags, frame sequence counters, the
 * frame-check bit, byte counters with their times, queues of whole frames to send, received frames
 * copied for several consumers, and raw byte buffers. The accessors and queue operations take a
 * recursive lock, which lets GetClientIDIP call GetClientIDorIPort and that in turn call
 * GetClientIPort on the same thread. Outgoing data goes from sendList through GetBufferToSend into
 * sendBuffer and out in chunks. Incoming bytes collect in recvBuffer, which callers trim with
 * ResetRecvDataBuffer, and in recvRawBuffer, which GetCurrentRecvRawData hands over whole.
 * InitClient returns a used context to its starting state.
 */
#include "link/CClientContext.h"

#include <cwctype>

#include "link/LinkIo.h"
#include "platform/Text.h"

namespace {

// Kept per thread, so SetLastError on a context records the error last set by the calling thread.
thread_local int t_iLastSocketError = 0;

// Byte counts of a long-lived link may pass 2 GiB: they wrap instead of overflowing.
int WrappingAdd(int count, int n) {
    // The sum is taken in unsigned arithmetic: 0x7FFFFFFF plus 1 gives 0x80000000, which comes
    // back as a negative int rather than a signed overflow.
    return static_cast<int>(static_cast<unsigned>(count) + static_cast<unsigned>(n));
}

std::int64_t WallClock() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

void AppendFrame(bstrings& list, bstring&& frame) {
    // Empty frames are never queued, so a queue filled through here holds only frames with bytes.
    if (!frame.empty()) list.push_back(std::move(frame));
}

// Moves the oldest frame out and answers 1; an empty list, or an empty frame taken from a list not
// filled through AppendFrame, answers 0. Erasing the front shifts the rest, so the cost grows with
// queue length.
int TakeFront(bstrings& list, bstring& out) {
    if (list.empty()) return 0;
    out = std::move(list.front());
    list.erase(list.begin());
    return out.empty() ? 0 : 1;
}

void DropFront(bstring& buffer, int n) {
    if (n <= 0) return;
    // Callers never ask for more than the buffer holds; when they do, the buffer is simply emptied.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size());
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace

void SetLastSocketError(int error) {
    t_iLastSocketError = error;
}
int GetLastSocketError() {
    return t_iLastSocketError;
}

CClientContext::CClientContext(unsigned s, const tstring& id) : socket(s), clientId(id), now(WallClock()) {}

CClientContext::~CClientContext() {
    // The context owns m_pIo and deletes it with itself.
    delete m_pIo;
}

void CClientContext::InitClient(unsigned s, const tstring& id) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    ++m_uGeneration;
    // Swapping with a temporary releases the storage, which clear would keep.
    bstrings().swap(m_vecWritten);
    m_bWaitWrite = false;
    m_iEndFlag = -1;
    socket = s;
    clientId = id;
    ioSocket = kInvalidHandle;
    login = 0;
    needLogin = 1;
    fcv = 1;
    stationId = 1;
    now = WallClock();
    recvByteCount = 0;
    sendByteCount = 0;
    lastRecvTime = 0;
    lastSendTime = 0;
    lastLinkCheckTime = 0;
    linkCheckCount = 0;
    fcb = 0;
    seq = 0;
    // passiveSeq starts at 0xFF; the first advancing GetPassiveSeqID answers 0xFF and moves it to
    // 0.
    passiveSeq = 0xFF;
    // A recycled context must never lead to the task of the link that used it before.
    currentTask = nullptr;
    currentCmd = nullptr;
    taskStamp = 0;
    for (bstrings* list :
         {&sendList, &recvList, &outputSendList, &alarmRecvList, &taskRecvList, &outputRecvList, &taskSendList})
        bstrings().swap(*list);
    for (bstring* buffer : {&recvBuffer, &recvRawBuffer, &sendBuffer, &lastSendData, &sentRawBuffer, &hasSentBuffer})
        bstring().swap(*buffer);
}

tstring CClientContext::GetClientID() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return clientId;
}

void CClientContext::SetClientID(const tstring& id) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    clientId = id;
}

tstring CClientContext::GetClientIP() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return clientIp;
}

// Example: port 502 stores the digits 2, 0, 5 and appends them reversed, giving host:502 for the
// ip host.
tstring IPortText(const tstring& ip, int port) {
    // Asked for by every message about a link: put together by hand, not through wide printf.
    tstring text;
    text.reserve(ip.size() + 7);
    text.append(ip).append(1, L':');
    // Digits by hand too: std::to_wstring goes through wide printf.
    wchar_t digits[12];
    int n = 0;
    // A negative port is turned into its magnitude in unsigned arithmetic and written after a
    // minus sign; twelve slots hold the ten digits a 32-bit unsigned value can need.
    unsigned value = port < 0 ? 0u - static_cast<unsigned>(port) : static_cast<unsigned>(port);
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (port < 0) text.append(1, L'-');
    while (n > 0) text.append(1, digits[--n]);
    return text;
}

tstring CClientContext::GetClientIPort() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return IPortText(clientIp, clientPort);
}

tstring CClientContext::GetClientIDorIPort() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // With no id the link is named by address and port; the nested call takes the recursive lock
    // again.
    return clientId.empty() ? GetClientIPort() : clientId;
}

tstring CClientContext::GetClientIDIP() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    tstring text = GetClientIDorIPort();
    text.append(1, L'(').append(clientIp).append(1, L')');
    return text;
}

// Reads the run of digits at the end of clientIp: text ending in 12 gives 12, and text ending in a
// non-digit gives 0.
int CClientContext::GetComPortNumber() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    std::size_t start = clientIp.size();
    while (start > 0 && std::iswdigit(clientIp[start - 1])) --start;
    if (start == clientIp.size()) return 0;
    return TextToInt(clientIp.substr(start));
}

void CClientContext::SetClientSocket(unsigned s) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    socket = s;
}

void CClientContext::SetLogin(int value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    login = value;
}

void CClientContext::SetNeedLogin(int value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    needLogin = value;
}

void CClientContext::SetLastError() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Copies the error stored for the calling thread, not one kept by this context.
    lastError = GetLastSocketError();
}

unsigned char CClientContext::GetSeqID(int advance) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    const unsigned char value = seq;
    // Answers the current value, then advances it modulo 16 when advance is non-zero, so 15
    // becomes 0.
    if (advance != 0) seq = static_cast<unsigned char>((seq + 1) & 0x0F);
    return value;
}

void CClientContext::SetSeqID(unsigned char value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    seq = value;
}

unsigned char CClientContext::GetPassiveSeqID(int advance) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    const unsigned char value = passiveSeq;
    if (advance != 0) passiveSeq = static_cast<unsigned char>((passiveSeq + 1) & 0x0F);
    return value;
}

void CClientContext::SetPassiveSeqID(unsigned char value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    passiveSeq = value;
}

int CClientContext::GetFcb() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // With fcv 0 the answer is 0 and the bit does not toggle; otherwise each call answers the
    // current bit and flips it, giving 0, 1, 0 and so on from a reset context.
    if (fcv == 0) return 0;
    const int value = fcb;
    fcb = fcb ? 0 : 1;
    return value;
}

void CClientContext::SetFcv(int value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    fcv = value;
}

void CClientContext::SetStationID(unsigned char value) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    stationId = value;
}

void CClientContext::AddFrameToSendList(bstring frame) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    AppendFrame(sendList, std::move(frame));
}

void CClientContext::AddFrameToOutputSenList(bstring frame) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    AppendFrame(outputSendList, std::move(frame));
}

void CClientContext::AddTaskFrameToSendList(bstring frame) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    AppendFrame(taskSendList, std::move(frame));
}

void CClientContext::AddFrameToRecvList(bstring frame) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    AppendFrame(recvList, std::move(frame));
}

void CClientContext::AddFrameToAlarmRecvList(bstring frame) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    AppendFrame(alarmRecvList, std::move(frame));
}

void CClientContext::AddFrameToTaskRecvList(bstring frame) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    AppendFrame(taskRecvList, std::move(frame));
}

void CClientContext::AddFrameToOutputRecvList(bstring frame) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    AppendFrame(outputRecvList, std::move(frame));
}

void CClientContext::AddFrameToAllRecvList(bstring frame) {
    // Checked before locking, since an empty frame adds nothing to any list.
    if (frame.empty()) return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    // One copy goes to each consumer list; only the last list takes the frame by move.
    recvList.push_back(frame);
    alarmRecvList.push_back(frame);
    taskRecvList.push_back(frame);
    outputRecvList.push_back(std::move(frame));
}

int CClientContext::GetTopSendDataBuffer(bstring& out) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return TakeFront(sendList, out);
}

int CClientContext::GetTopOutputSendDataBuffer(bstring& out) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return TakeFront(outputSendList, out);
}

int CClientContext::GetTopTaskSendDataBuffer(bstring& out) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return TakeFront(taskSendList, out);
}

int CClientContext::GetTopRecvDataBuffer(bstrings& list, bstring& out) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return TakeFront(list, out);
}

void CClientContext::AddDataToRecvBuffer(const unsigned char* bytes, int n) {
    if (bytes == nullptr || n <= 0) return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    recvBuffer.append(bytes, static_cast<std::size_t>(n));
    // recvBuffer is trimmed by ResetRecvDataBuffer; recvRawBuffer keeps the same bytes until
    // GetCurrentRecvRawData takes them.
    recvRawBuffer.append(bytes, static_cast<std::size_t>(n));
}

void CClientContext::AddDataToRecvBuffer(bstring bytes) {
    AddDataToRecvBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

void CClientContext::AddDataToSendBuffer(const unsigned char* bytes, int n) {
    if (bytes == nullptr || n <= 0) return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    sendBuffer.append(bytes, static_cast<std::size_t>(n));
}

void CClientContext::AddDataToSendBuffer(bstring bytes) {
    AddDataToSendBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

void CClientContext::AddDataToSentRawBuffer(const unsigned char* bytes, int n) {
    if (bytes == nullptr || n <= 0) return;
    std::lock_guard<std::recursive_mutex> guard(lock);
    sentRawBuffer.append(bytes, static_cast<std::size_t>(n));
    // Both buffers get the bytes, but GetCurrentSentRawData empties only sentRawBuffer; InitClient
    // clears both.
    hasSentBuffer.append(bytes, static_cast<std::size_t>(n));
}

void CClientContext::AddDataToSentRawBuffer(bstring bytes) {
    AddDataToSentRawBuffer(bytes.data(), static_cast<int>(bytes.size()));
}

void CClientContext::SetLastSendDataToCurrentSendBuffer() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Puts the last chunk handed out by GetBufferToSend back behind whatever is still waiting in
    // sendBuffer.
    sendBuffer.append(bstring(lastSendData));
}

void CClientContext::ResetSendDataBuffer(int n) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    DropFront(sendBuffer, n);
}

void CClientContext::ResetRecvDataBuffer(int n) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    DropFront(recvBuffer, n);
}

bstring CClientContext::GetCurrentRecvRawData() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    bstring out;
    // Swapping hands over everything received since the last call and leaves the raw buffer empty.
    out.swap(recvRawBuffer);
    return out;
}

bstring CClientContext::GetCurrentSentRawData() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    bstring out;
    out.swap(sentRawBuffer);
    return out;
}

bstring CClientContext::GetBufferToSend(int max) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The next queued frame is moved in only when sendBuffer is empty, so a partly sent buffer is
    // finished before a new frame starts.
    if (sendBuffer.empty()) {
        if (sendList.empty()) return bstring();
        TakeFront(sendList, sendBuffer);
    }
    bstring chunk;
    // A max of 0 or less, or one at least the buffer size, takes everything. Example: 100 bytes
    // with max 40 give 40 now, then 40, then 20.
    if (max > 0 && static_cast<std::size_t>(max) < sendBuffer.size()) {
        chunk = sendBuffer.substr(0, static_cast<std::size_t>(max));
        sendBuffer.erase(sendBuffer.begin(), sendBuffer.begin() + max);
    } else {
        chunk.swap(sendBuffer);
    }
    // Kept so SetLastSendDataToCurrentSendBuffer can queue the same bytes again.
    lastSendData = chunk;
    return chunk;
}

void CClientContext::SetRecvDataLen(int n) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // A count of 0 resets the total instead of adding; lastRecvTime takes the stored now, not a
    // fresh clock reading.
    if (n != 0) {
        recvByteCount = WrappingAdd(recvByteCount, n);
        lastRecvTime = now;
    } else {
        recvByteCount = 0;
    }
}

void CClientContext::SetSendDataLen(int n) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Unlike SetRecvDataLen, a count of 0 adds nothing but still stamps lastSendTime.
    sendByteCount = WrappingAdd(sendByteCount, n);
    lastSendTime = now;
}

tstring CClientContext::GetRecvSendDataString() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Received and sent totals joined by a bar, as 120|64.
    return FormatText(L"%d|%d", recvByteCount, sendByteCount);
}
