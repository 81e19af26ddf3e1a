/*
 * Builds a settings record from the profile file, starting from a copy of the previous record so
 * that a Pwd or TPTime that fails to decode keeps its old value. Each key is read with its
 * default, then narrowed or checked. The time label is either the configured fixed time or the
 * time of reading.
 */
#include "rule/ZelSettings.h"

#include "codec/CBaseDataType.h"
#include "platform/DateTime.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

std::uint8_t StationAddrFromSetting(int value) {
    // Only the low 8 bits are kept: 300 gives 44, -1 gives 255 and then 1, and 0 stays 0.
    const auto truncated = static_cast<std::uint8_t>(value);
    return truncated > 250 ? 1 : truncated;
}

}  // namespace

int SZelSettings::ConfirmTypeFromText(const tstring& text) {
    if (text == L"否认") return 1;
    if (text == L"不响应") return 2;
    return 0;
}

bstring SZelSettings::CurrentTimeLabel() {
    CLTime now(CDateTime::Now(), CLTime::TIME_DHMS, 1);
    return now.GetData();
}

SZelSettings SZelSettings::Read(const tstring& path, const SZelSettings& previous) {
    const tstring section = kSettingsSection;
    SZelSettings s = previous;
    s.stationAddr = StationAddrFromSetting(ProfileGetInt(section, L"StationAddr", 1, path));

    bstring pwd;
    const tstring pwdText = ProfileGetString(section, L"Pwd", BytesToHex(bstring(16, 0x00)), path);
    // A value that is not hex, or that does not decode to 16 bytes, leaves previous.pwd in place.
    if (HexToBytes(pwdText, pwd) && pwd.size() == 16) s.pwd = pwd;

    s.tpv = ProfileGetInt(section, L"Tpv", 0, path);
    s.tpType = ProfileGetInt(section, L"TpType", 1, path);
    s.tcpClientLogin = ProfileGetInt(section, L"ClientLogin", 1, path);
    s.areaCode = static_cast<std::uint32_t>(TextToInt64(ProfileGetString(section, L"AreaCode", L"440100", path)));
    // Any TpType other than 0, not only 1, takes the current time.
    if (s.tpType == 0) {
        const tstring text = ProfileGetString(section, L"TPTime", CLTime(CLTime::TIME_DHMS, 1).GetString(), path);
        CLTime time(text, CLTime::TIME_DHMS, 1);
        const bstring bytes = time.GetData();
        // A time that is invalid or does not come to 4 bytes keeps previous.tpTime.
        if (time.IsValid() && bytes.size() == 4) s.tpTime = bytes;
    } else {
        s.tpTime = CurrentTimeLabel();
    }
    // Only the low 8 bits of the setting are kept.
    s.tpDelay = static_cast<std::uint8_t>(ProfileGetInt(section, L"TPDelay", 0, path));
    s.fcv = ProfileGetInt(section, L"Fcv", 1, path);
    s.loginConfirmType = ConfirmTypeFromText(ProfileGetString(section, L"LoginType", L"确认", path));
    s.heartBeatConfirmType = ConfirmTypeFromText(ProfileGetString(section, L"HeartBeatType", L"确认", path));
    s.alarmConfirmType = ConfirmTypeFromText(ProfileGetString(section, L"AlarmType", L"确认", path));
    s.taskConfirmType = ConfirmTypeFromText(ProfileGetString(section, L"TaskType", L"确认", path));
    s.checkLink = ProfileGetInt(section, L"CheckLink", 0, path);
    s.lastRecvTimeout = ProfileGetInt(section, L"LastRecvTimeout", 300, path);
    s.lastSendTimeout = ProfileGetInt(section, L"LastSendTimeout", 60, path);
    s.linkCheckCount = ProfileGetInt(section, L"LinkCheckCount", 3, path);
    s.markIp = ProfileGetInt(section, L"MarkIP", 1, path);
    return s;
}
