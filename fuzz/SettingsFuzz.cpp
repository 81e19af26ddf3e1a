// The settings reader given any Setting.ini: the engine reads its protocol settings from it, the
// profile functions read keys in any section, and a key written is then read back as written
// while the other keys of the section keep their values.

#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "rule/CZelRule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScratchHome();
    const tstring path = fuzz::WriteScratchFile("config/Setting.ini", data, size);
    fuzz::Check(path == GetSettingsPath(), "the scratch home holds the settings file");

    static CZelRule rule;
    rule.ReadSettings();
    fuzz::Check(rule.GetStationAddr() <= 250, "the station address stays within 0 to 250");
    fuzz::Check(rule.GetPwd().size() == 16, "the password is 16 bytes");
    const int confirm = rule.GetLoginConfirmType();
    fuzz::Check(confirm >= 0 && confirm <= 2, "a confirmation policy is 0, 1 or 2");

    const tstring section = kSettingsSection;
    const tstring keys[] = {L"StationAddr", L"LinkType", L"MarkIP", L"Pwd", L"AreaCode", L"ListenPort"};
    tstring before[std::size(keys)];
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        before[i] = ProfileGetString(section, keys[i], L"\x1F", path);
        ProfileGetInt(section, keys[i], -7, path);
        ProfileGetString(L"", keys[i], L"", path);
    }

    // Write a key that may or may not be there, with a value that needs no quoting.
    const tstring value = L"写入 7=8";
    fuzz::Check(ProfileWriteString(section, L"Fuzzed", value, path), "the settings file can be written");
    fuzz::Check(ProfileGetString(section, L"Fuzzed", L"", path) == value, "a written key reads back as written");
    for (std::size_t i = 0; i < std::size(keys); ++i)
        fuzz::Check(ProfileGetString(section, keys[i], L"\x1F", path) == before[i],
                    "writing one key leaves the others as they were");
    fuzz::Check(ProfileWriteInt(section, L"StationAddr", 9, path), "an integer can be written");
    fuzz::Check(ProfileGetInt(section, L"StationAddr", 0, path) == 9, "a written integer reads back");
    return 0;
}
