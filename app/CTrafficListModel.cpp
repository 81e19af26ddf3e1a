/*
 * Stores rows oldest first and presents them reversed, so appending at the back puts the newest
 * row at view row 0. InsertRows appends a batch and applies the count colours. It also empties the
 * store whenever it passes kMaxRows, and brackets the whole batch with one insert or one reset
 * notification.
 */
#include "app/CTrafficListModel.h"

#include <QBrush>

CTrafficListModel::CTrafficListModel(const QStringList& headers, int buttonColumn, int detailColumn,
                                     const QVector<QRgb>& countColours, QObject* parent)
    : QAbstractTableModel(parent),
      m_headers(headers),
      m_iButtonColumn(buttonColumn),
      m_iDetailColumn(detailColumn),
      m_countColours(countColours) {
    // Room for the whole list up front: filling and emptying it never allocates the store again.
    m_vecRows.reserve(kMaxRows + 1);
}

void CTrafficListModel::InsertRows(std::vector<STrafficRow>& rows) {
    if (rows.empty()) return;
    const std::size_t before = m_vecRows.size();
    // The list is emptied somewhere in this batch exactly when the batch takes it past 500 rows;
    // then the view is told once that everything changed instead of row by row.
    const bool emptied = before + rows.size() > static_cast<std::size_t>(kMaxRows);
    if (emptied)
        beginResetModel();
    else
        beginInsertRows(QModelIndex(), 0, static_cast<int>(rows.size()) - 1);
    for (STrafficRow& row : rows) {
        m_vecRows.push_back(std::move(row));
        const std::size_t count = m_vecRows.size();
        if (!m_countColours.isEmpty())
            m_vecRows.back().colour = m_countColours[static_cast<int>(count % m_countColours.size())];
        if (count > static_cast<std::size_t>(kMaxRows)) m_vecRows.clear();
    }
    rows.clear();
    if (emptied)
        endResetModel();
    else
        endInsertRows();
}

void CTrafficListModel::Clear() {
    if (m_vecRows.empty()) return;
    beginResetModel();
    m_vecRows.clear();
    endResetModel();
}

const STrafficRow* CTrafficListModel::RowAt(int row) const {
    if (row < 0 || row >= Count()) return nullptr;
    // View row 0 is the last element of the store.
    return &m_vecRows[m_vecRows.size() - 1 - static_cast<std::size_t>(row)];
}

int CTrafficListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int CTrafficListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant CTrafficListModel::data(const QModelIndex& index, int role) const {
    const STrafficRow* row = RowAt(index.row());
    const int column = index.column();
    // The column is checked against the fixed cell arrays, not against the header count.
    if (row == nullptr || column < 0 || column >= STrafficRow::kMaxColumns) return {};
    switch (role) {
        case Qt::DisplayRole:
            return row->strCells[column];
        case Qt::ToolTipRole:
            if (column == m_iDetailColumn && !row->strDetail.empty()) return QString::fromStdWString(row->strDetail);
            // An empty tip gives a null value, so no tooltip is shown.
            if (row->strTips[column].isEmpty()) return {};
            return row->strTips[column];
        case Qt::BackgroundRole:
            return QBrush(QColor(row->colour));
        case Qt::ForegroundRole:
            return QBrush(Qt::black);
        case Qt::TextAlignmentRole:
            if (column == m_iButtonColumn) return int(Qt::AlignCenter);
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        case kButtonRole:
            return column == m_iButtonColumn && row->bButton;
        default:
            return {};
    }
}

QVariant CTrafficListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size()) return {};
    if (role == Qt::DisplayRole) return m_headers[section];
    return {};
}
