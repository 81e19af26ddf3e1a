/*
 * Keeps the terminal rows in a vector that only grows, plus a multi-hash from link key to row
 * indexes, so a link's rows are found without scanning. A link event reaches the model through
 * TakeLink, DropLink, DropAll or SetCounts. TakeLink searches in three steps: the live row by key
 * and context, then an offline row, then a new row. The row-changing calls only record changed
 * rows with Touch, and FlushChanges later sends one dataChanged for the whole range, so a batch of
 * events costs one repaint. The hash must follow every key change, and only SetKey changes a row's
 * key after the row is created.
 */
#include "app/CTerminalListModel.h"

#include <QBrush>

#include <algorithm>

namespace {

const char16_t* const kOnlineText = u"在线";
const char16_t* const kOfflineText = u"掉线";

/// The text before the first colon (the whole text when it has none).
QString BeforeFirstColon(const QString& text) {
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    return colon < 0 ? text : text.left(colon);
}

bool SameText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

CTerminalListModel::CTerminalListModel(QObject* parent) : QAbstractTableModel(parent) {}

int CTerminalListModel::FindLinkRow(const void* link, const QString& key) const {
    // An offline row has a null pLink, so a null link would match offline rows; it is refused here
    // instead.
    if (link == nullptr) return -1;
    int found = -1;
    // Equal keys lie next to each other in a QMultiHash, so walking from constFind while the key
    // still matches visits every row of that key. The context check skips rows that share the key
    // but belong to another context. Of several matches the smallest row wins, so the answer does
    // not depend on the hash's order.
    for (auto it = m_rowsByKey.constFind(key); it != m_rowsByKey.constEnd() && it.key() == key; ++it)
        if (Row(it.value()).pLink == link && (found < 0 || it.value() < found)) found = it.value();
    return found;
}

int CTerminalListModel::FindOfflineRow(const SLinkTexts& link, int markIp) const {
    // The link's IP is its key without the port (a serial link's "port name:baud" alike).
    const qsizetype colon = link.strKey.lastIndexOf(QLatin1Char(':'));
    const QString linkIp = colon < 0 ? link.strKey : link.strKey.left(colon);
    for (int row = 0; row < Count(); ++row) {
        const STerminalRow& r = Row(row);
        if (r.pLink != nullptr) continue;
        const bool sameIp = SameText(BeforeFirstColon(r.strKey), linkIp);
        const bool sameName = SameText(r.strName, link.strName);
        if (markIp == 1 ? (sameIp || sameName) : (sameIp && sameName)) return row;
    }
    // The last chance, by the IP in the link's name, is for MarkIP 1 only: with MarkIP 0 it would
    // give a terminal that comes back from the same address (its name still "ip:port" before the
    // login) an old row by IP alone, which is what MarkIP 0 is there to prevent.
    if (markIp != 1) return -1;
    const QString nameIp = BeforeFirstColon(link.strName);
    for (int row = 0; row < Count(); ++row) {
        const STerminalRow& r = Row(row);
        // A row qualifies when its key's IP equals the part of the link's name before the first
        // colon. Before the login the name is "ip:port", so this is the IP. After the login the
        // name has no colon, so the whole name is compared.
        if ((!r.bOnline || r.pLink == nullptr) && SameText(BeforeFirstColon(r.strKey), nameIp)) return row;
    }
    return -1;
}

int CTerminalListModel::TakeLink(const SLinkTexts& link, int markIp) {
    // The search order matters: a live row of this link must win over an offline row that merely
    // looks alike.
    int row = FindLinkRow(link.pLink, link.strKey);
    if (row < 0) row = FindOfflineRow(link, markIp);
    if (row < 0) {
        row = Count();
        // A new row changes the row count, so the view is told at once rather than through Touch.
        beginInsertRows(QModelIndex(), row, row);
        STerminalRow fresh;
        fresh.strKey = link.strKey;
        m_vecRows.push_back(fresh);
        m_rowsByKey.insert(link.strKey, row);
        endInsertRows();
    }
    // The reference is taken after the possible push_back, so growth of the vector cannot leave it
    // dangling.
    STerminalRow& r = m_vecRows[static_cast<std::size_t>(row)];
    r.strName = link.strName;
    r.pLink = link.pLink;
    r.bOnline = true;
    r.colour = kOnlineColour;
    r.strCounts = link.strCounts;
    // An offline row found by IP or name may still carry an older key. SetKey moves its hash
    // entry, so later lookups by the new key find it. For a fresh row the entry already exists and
    // SetKey returns at once.
    SetKey(row, link.strKey);
    // Nothing is signalled here, so the caller must call FlushChanges afterwards.
    Touch(row);
    return row;
}

void CTerminalListModel::DropLink(const void* link, const QString& key, QRgb colour) {
    if (link == nullptr) return;
    const QList<int> rows = m_rowsByKey.values(key);
    for (int row : rows) {
        STerminalRow& r = m_vecRows[static_cast<std::size_t>(row)];
        // The row keeps its key and its hash entry, so a later TakeLink can still find it as an
        // offline row.
        if (r.pLink != link) continue;
        r.pLink = nullptr;
        r.bOnline = false;
        r.colour = colour;
        Touch(row);
    }
}

// The hash is left unchanged. Rows without a link cannot match FindLinkRow, because that function
// refuses a null link.
void CTerminalListModel::DropAll() {
    for (int row = 0; row < Count(); ++row) {
        STerminalRow& r = m_vecRows[static_cast<std::size_t>(row)];
        r.pLink = nullptr;
        r.bOnline = false;
        r.colour = kLostColour;
        Touch(row);
    }
}

void CTerminalListModel::SetCounts(const void* link, const QString& key, const QString& counts) {
    if (link == nullptr) return;
    for (auto it = m_rowsByKey.constFind(key); it != m_rowsByKey.constEnd() && it.key() == key; ++it) {
        STerminalRow& r = m_vecRows[static_cast<std::size_t>(it.value())];
        // A tooltip only: read when shown, so the view is not told (a repaint per heartbeat).
        if (r.pLink == link) r.strCounts = counts;
    }
}

void CTerminalListModel::SetRowName(int row, const QString& name) {
    if (row < 0 || row >= Count()) return;
    m_vecRows[static_cast<std::size_t>(row)].strName = name;
    const QModelIndex cell = index(row, 0);
    Q_EMIT dataChanged(cell, cell);
}

int CTerminalListModel::GetLoginTerminals(std::vector<tstring>& keys, int mode) const {
    for (const STerminalRow& r : m_vecRows) {
        if (!r.bOnline) continue;
        // Mode 1 keeps only ticked rows (2) and mode 0 only unticked rows (1), so rows without a
        // box (0) are skipped in both. Any other mode keeps every online row. `keys` is not
        // cleared, so the count also includes entries that were there before.
        if ((mode == 1 && r.iCheck != 2) || (mode == 0 && r.iCheck != 1)) continue;
        keys.push_back(r.strKey.toStdWString());
    }
    return static_cast<int>(keys.size());
}

void CTerminalListModel::SetCheckClient(const QString& key) {
    const QList<int> rows = m_rowsByKey.values(key);
    for (int row : rows) {
        STerminalRow& r = m_vecRows[static_cast<std::size_t>(row)];
        // Offline rows and rows already ticked are left alone. The flush below is needed because
        // this call comes outside a message batch.
        if (r.pLink == nullptr || r.iCheck == 2) continue;
        r.iCheck = 2;
        Touch(row);
    }
    FlushChanges();
}

void CTerminalListModel::FlushChanges() {
    if (m_iFirstDirty < 0) return;
    // The range spans every row from first to last in both columns, including untouched rows in
    // between.
    Q_EMIT dataChanged(index(m_iFirstDirty, 0), index(m_iLastDirty, columnCount() - 1));
    m_iFirstDirty = m_iLastDirty = -1;
}

void CTerminalListModel::SetKey(int row, const QString& key) {
    STerminalRow& r = m_vecRows[static_cast<std::size_t>(row)];
    // A row whose key already matches but whose entry is missing from the hash still falls
    // through, so the entry is inserted.
    if (r.strKey == key && m_rowsByKey.contains(key, row)) return;
    m_rowsByKey.remove(r.strKey, row);
    r.strKey = key;
    m_rowsByKey.insert(key, row);
}

void CTerminalListModel::Touch(int row) {
    // For example, touching rows 7 and then 3 gives the range 3..7.
    m_iFirstDirty = m_iFirstDirty < 0 ? row : std::min(m_iFirstDirty, row);
    m_iLastDirty = std::max(m_iLastDirty, row);
}

int CTerminalListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int CTerminalListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant CTerminalListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count()) return {};
    const STerminalRow& r = Row(index.row());
    const bool name = index.column() == 0;
    switch (role) {
        case Qt::DisplayRole:
            if (name) return r.strName;
            return QString::fromUtf16(r.bOnline ? kOnlineText : kOfflineText);
        case Qt::EditRole:
            if (name) return r.strName;
            return {};
        case Qt::ToolTipRole:
            return name ? r.strKey : r.strCounts;
        case Qt::BackgroundRole:
            // Colour 0 means no colour has been set, so the view's default background is used.
            if (r.colour == 0) return {};
            return QBrush(QColor(r.colour));
        case Qt::ForegroundRole:
            return QBrush(Qt::black);
        case Qt::CheckStateRole:
            // Column 1 and rows with no box (0) report no check state, so no box is drawn.
            if (!name || r.iCheck == 0) return {};
            return r.iCheck == 2 ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
    }
}

QVariant CTerminalListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == 0) return QStringLiteral("终端");
    if (section == 1) return QStringLiteral("状态");
    return {};
}

Qt::ItemFlags CTerminalListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= Count()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0) {
        flags |= Qt::ItemIsEditable;
        if (Row(index.row()).iCheck != 0) flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

bool CTerminalListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || index.row() >= Count()) return false;
    STerminalRow& r = m_vecRows[static_cast<std::size_t>(index.row())];
    if (role == Qt::CheckStateRole) {
        if (r.iCheck == 0) return false;
        // Any value other than Qt::Checked unticks the box.
        r.iCheck = value.toInt() == Qt::Checked ? 2 : 1;
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    if (role != Qt::EditRole) return false;
    // Names are stored upper-case. A text that upper-cases to the current name counts as accepted
    // without any signal, so typing "abc" over "ABC" does not emit NameEdited.
    const QString text = value.toString().toUpper();
    if (text == r.strName) return true;
    const QString oldName = r.strName;
    r.strName = text;
    Q_EMIT dataChanged(index, index);
    // The old text goes with the signal so that a handler can restore it.
    Q_EMIT NameEdited(index.row(), oldName);
    return true;
}
