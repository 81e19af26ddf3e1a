#pragma once
// Helpers of the catalogue tests: a private home folder per test, files written into it, and a
// readable difference between two catalogues.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalog/CDataSetManager.h"
#include "platform/Home.h"
#include "platform/Text.h"

/// A fresh folder made the home folder for the life of the object (so that the trace log and the
/// catalogue files of a test never touch the build folder); removed afterwards.
class CTempHome {
public:
    CTempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vardeko-catalog-XXXXXX").string();
        if (mkdtemp(pattern.data())) m_path = pattern;
        SetHomeFolder(FromUtf8(m_path.string()));
    }
    ~CTempHome() {
        SetHomeFolder(L"");
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTempHome(const CTempHome&) = delete;
    CTempHome& operator=(const CTempHome&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    tstring File(const std::string& name) const { return FromUtf8((m_path / name).string()); }
    /// Writes the bytes as they are (any encoding) and answers the file's path.
    tstring Write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(m_path / name, std::ios::binary);
        out << bytes;
        return File(name);
    }
    /// The trace log written so far (empty when there is none).
    std::string RunLog() const {
        std::string bytes;
        ReadFileBytes((m_path / "Logs" / "runlog.log").string(), bytes);
        return bytes;
    }

private:
    std::filesystem::path m_path;
};

inline std::string Narrow(const tstring& text) {
    return ToUtf8(text);
}

inline std::string Hex(int id) {
    return Narrow(FormatText(L"%08X", static_cast<unsigned>(id)));
}

/// Empty when both data-set maps hold the same data sets with the same items (or, with
/// `rightMayHoldMore`, when every data set of `a` is in `b` the same); otherwise says where they
/// first differ.
inline std::string DescribeDifference(const CDataSetMap& a, const CDataSetMap& b, bool rightMayHoldMore = false) {
    for (const auto& [id, set] : a) {
        const auto it = b.find(id);
        if (it == b.end()) return "data set " + Hex(id) + " (" + Narrow(set.m_strName) + ") only on the left";
        if (!(set == it->second)) return "data set " + Hex(id) + " (" + Narrow(set.m_strName) + ") differs";
    }
    if (rightMayHoldMore) return "";
    for (const auto& [id, set] : b)
        if (a.find(id) == a.end()) return "data set " + Hex(id) + " (" + Narrow(set.m_strName) + ") only on the right";
    return "";
}

inline std::string DescribeDifference(const CDataListMap& a, const CDataListMap& b, bool rightMayHoldMore = false) {
    for (const auto& [id, list] : a) {
        const auto it = b.find(id);
        if (it == b.end()) return "list " + std::to_string(id) + " only on the left";
        if (!(list == it->second)) return "list " + std::to_string(id) + " (" + Narrow(list.m_strName) + ") differs";
    }
    if (rightMayHoldMore) return "";
    for (const auto& [id, list] : b)
        if (a.find(id) == a.end()) return "list " + std::to_string(id) + " only on the right";
    return "";
}

/// A DI written in hex, as the signed int the catalogue keys it by.
constexpr int Di(unsigned value) {
    return static_cast<int>(value);
}
