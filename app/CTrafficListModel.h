#pragma once
// One list of the output window: a table over at most 500 rows, the newest at the top. Rows come
// in batches, one batch per event-loop turn, and each batch reaches the view as one insertion (or
// one reset). An insertion that brings the list to 501 rows empties it, row by row as if each had
// come alone, so a busy list never holds more than 500 rows and memory stays flat.

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QVector>

#include <vector>

#include "platform/Bytes.h"

/// One row as the window fills it: the cell texts, the cell tooltips, the row colour.
struct STrafficRow {
    static constexpr int kMaxColumns = 5;
    QString strCells[kMaxColumns];
    QString strTips[kMaxColumns];
    /// A long tooltip (a frame's description) for the list's detail column, kept as the parser
    /// gave it: most rows of a busy list are never pointed at, so it is converted when shown.
    tstring strDetail;
    QRgb colour = 0xFFFFFFFFu;
    /// The row carries the in-list button (the interpreted frames' "解析报文").
    bool bButton = false;
};

class CTrafficListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 500;
    /// Data role answering whether a cell shows the row's button (the button column only).
    static constexpr int kButtonRole = Qt::UserRole + 1;

    /// `headers` names the columns; `buttonColumn` is the column of the row button and
    /// `detailColumn` the column whose tooltip is the row's detail (-1 none). With `countColours`
    /// each row is coloured by the row count after its insertion, modulo their number, instead of
    /// by its own colour.
    CTrafficListModel(const QStringList& headers, int buttonColumn, int detailColumn, const QVector<QRgb>& countColours,
                      QObject* parent = nullptr);

    /// Inserts the rows at the top, first to last (the last ends up as row 0), applying the 500-row
    /// rule after each one; the vector is emptied.
    void InsertRows(std::vector<STrafficRow>& rows);
    /// Empties the list.
    void Clear();
    /// The row shown at `row` (0 the newest), or null.
    const STrafficRow* RowAt(int row) const;
    int Count() const { return static_cast<int>(m_vecRows.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QStringList m_headers;
    int m_iButtonColumn;
    int m_iDetailColumn;
    QVector<QRgb> m_countColours;
    std::vector<STrafficRow> m_vecRows;  // oldest first: row r of the view is m_vecRows[size - 1 - r]
};
