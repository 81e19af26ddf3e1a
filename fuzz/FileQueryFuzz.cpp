// A terminal's answer to a file section query, any bytes: the attribute block, two words, a count
// and that many section numbers. What was read then picks the sections to send again.

#include <algorithm>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "rule/CZelFileQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bstring answer(data, size);
    CZelFileQuery query;
    // A prepared file of five sections of 7 bytes (the last one short).
    query.sectionLength = 7;
    query.InitSectionDatas(bstring(31, 0x5A));
    fuzz::Check(query.sections.size() == 5, "31 bytes in sections of 7 make five sections");

    const int result = query.SetFileQueryData(answer);
    fuzz::Check(result == 0 || result == 1 || result == -1, "SetFileQueryData answers 0, 1 or -1");
    if (size < CZelFile::kAttrLen + 6) {
        fuzz::Check(result == -1 && query.failedSections.empty(), "an answer without its three words is refused");
    } else if (result != -1) {
        const std::size_t count = answer[CZelFile::kAttrLen + 4] | (answer[CZelFile::kAttrLen + 5] << 8);
        const std::size_t listed = (size - CZelFile::kAttrLen - 6) / 2;
        fuzz::Check(query.failedSections.size() == std::min(count, listed), "every listed section number is read");
        fuzz::Check((result == 0) == (listed >= count), "1 exactly when the list is cut short");
        for (std::size_t i = 0; i < query.failedSections.size(); ++i) {
            const std::size_t at = CZelFile::kAttrLen + 6 + 2 * i;
            fuzz::Check(query.failedSections[i] == (answer[at] | (answer[at + 1] << 8)), "section numbers as sent");
        }
    }

    bstrings again;
    const int sent = query.GetFileFailSections(again);
    fuzz::Check(sent == -1 || sent == static_cast<int>(again.size()), "GetFileFailSections counts its records");
    for (const bstring& record : again) fuzz::Check(record.size() >= 6 && record.size() <= 13, "records are whole");

    // The attribute block read from the answer writes out and reads back to an equal file.
    fuzz::Check(query.GetFileAttrStream().size() == CZelFile::kAttrLen, "the attribute block is 42 bytes");
    fuzz::Check(query.GetFileQeuryStream().size() == CZelFile::kAttrLen + 4, "the query block is 46 bytes");
    CZelFile reread;
    if (reread.SetFileAttr(query.GetFileAttrStream()) == 1)
        fuzz::Check(reread == static_cast<const CZelFile&>(query), "an attribute block reads back to an equal file");
    return 0;
}
