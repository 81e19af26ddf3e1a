#pragma once
// The catalogue as a simulated terminal uses it: how many bytes a DI's data takes at the front of
// a data unit, the terminal's factory values (the catalogue defaults encoded once), and whether
// written bytes are acceptable values. Shared read-only by every terminal of a fleet.

#include <cstdint>
#include <map>
#include <memory>

#include "platform/Bytes.h"

class CDataSetManager;
class CDataSetItemVector;
class DataSetItem;  // a class in the catalogue header

class CSimCatalog {
public:
    /// The built-in catalogue when `folder` is empty; otherwise dataset.xml and datalist.xml of
    /// that folder on top of the built-in protocol part.
    explicit CSimCatalog(const tstring& folder = L"");
    ~CSimCatalog();
    CSimCatalog(const CSimCatalog&) = delete;
    CSimCatalog& operator=(const CSimCatalog&) = delete;

    /// The manager itself, for the frame interpreter (which reads through a non-const pointer).
    CDataSetManager& Manager() const { return *m_pManager; }

    /// 1 when the catalogue has a data set for the DI.
    int Knows(std::uint32_t di) const;
    /// 1 when any item of the DI is read-only.
    int IsReadOnly(std::uint32_t di) const;

    /// Bytes the DI's data takes at `bytes[offset]`: -1 for an unknown DI, -2 when the bytes end
    /// before the data does (or a data reference nests too deep).
    int MeasureData(std::uint32_t di, const bstring& bytes, std::size_t offset) const;

    /// 1 when every value of the DI's data decodes with its item's codec (the data must be exactly
    /// as long as MeasureData says), else 0.
    int CheckData(std::uint32_t di, const bstring& data) const;

    /// The factory value of a DI: its items' defaults encoded (times without a default hold the
    /// moment of the call), zeros where a default does not encode. False for an unknown DI.
    bool DefaultData(std::uint32_t di, bstring& out) const;

private:
    int MeasureItem(const DataSetItem& item, const bstring& bytes, std::size_t& pos, int depth) const;
    int MeasureDi(std::uint32_t di, const bstring& bytes, std::size_t& pos, int depth) const;
    bool CheckItem(const DataSetItem& item, const bstring& bytes, std::size_t& pos, int depth) const;
    bool CheckDi(std::uint32_t di, const bstring& bytes, std::size_t& pos, int depth) const;
    void EncodeItem(const DataSetItem& item, bstring& out, int depth) const;
    void EncodeDi(std::uint32_t di, bstring& out, int depth) const;
    const CDataSetItemVector* Find(std::uint32_t di) const;

    std::unique_ptr<CDataSetManager> m_pManager;
};
