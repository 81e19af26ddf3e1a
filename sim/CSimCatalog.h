#pragma once
// The catalogue as a simulated terminal uses it: how many bytes a DI's data takes at the front of
// a data unit, the terminal's factory values (the catalogue defaults encoded once), and whether
// written bytes are acceptable values. Shared read-only by every terminal of a fleet.
//
// A DI is looked up among the ordinary data sets or, for relay data, among the relay data sets;
// a data reference inside either names an ordinary data set (as the frame interpreter reads it).

#include <cstdint>
#include <map>
#include <memory>

#include "platform/Bytes.h"

class CDateTime;
class CDataSetManager;
class CDataSetItemVector;
class DataSetItem;  // a class in the catalogue header

class CSimCatalog {
public:
    enum class Sets { Ordinary, Relay };

    /// The built-in catalogue when `folder` is empty; otherwise dataset.xml and datalist.xml of
    /// that folder on top of the built-in protocol part.
    explicit CSimCatalog(const tstring& folder = L"");
    ~CSimCatalog();
    CSimCatalog(const CSimCatalog&) = delete;
    CSimCatalog& operator=(const CSimCatalog&) = delete;

    /// The manager itself, for the frame interpreter (which reads through a non-const pointer).
    CDataSetManager& Manager() const { return *m_pManager; }

    /// 1 when the catalogue has a data set for the DI.
    int Knows(std::uint32_t di, Sets sets = Sets::Ordinary) const;
    /// 1 when any item of the DI is read-only.
    int IsReadOnly(std::uint32_t di) const;

    /// Bytes the DI's data takes at `bytes[offset]`: -1 for an unknown DI, -2 when the bytes end
    /// before the data does (or a data reference nests too deep).
    int MeasureData(std::uint32_t di, const bstring& bytes, std::size_t offset, Sets sets = Sets::Ordinary) const;

    /// 1 when every value of the DI's data decodes with its item's codec (the data must be exactly
    /// as long as MeasureData says), else 0.
    int CheckData(std::uint32_t di, const bstring& data, Sets sets = Sets::Ordinary) const;

    /// The factory value of a DI: its items' defaults encoded, zeros where a default does not
    /// encode. Times without a default or with the default "now" hold `at`, or the moment of the
    /// call when `at` is null. False for an unknown DI.
    bool DefaultData(std::uint32_t di, bstring& out, Sets sets = Sets::Ordinary, const CDateTime* at = nullptr) const;

private:
    int MeasureItem(const DataSetItem& item, const bstring& bytes, std::size_t& pos, int depth) const;
    int MeasureSet(const CDataSetItemVector* set, const bstring& bytes, std::size_t& pos, int depth) const;
    bool CheckItem(const DataSetItem& item, const bstring& bytes, std::size_t& pos, int depth) const;
    bool CheckSet(const CDataSetItemVector* set, const bstring& bytes, std::size_t& pos, int depth) const;
    void EncodeItem(const DataSetItem& item, bstring& out, int depth, const CDateTime* at) const;
    void EncodeSet(const CDataSetItemVector* set, bstring& out, int depth, const CDateTime* at) const;
    const CDataSetItemVector* Find(std::uint32_t di, Sets sets = Sets::Ordinary) const;

    std::unique_ptr<CDataSetManager> m_pManager;
};
