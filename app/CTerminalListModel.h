#pragma once
// The rows of the terminal list: one per terminal that is or was connected, never removed. A row
// belongs to a link while the link lives, known by the link key ("ip:port") and, as a second check,
// by the identity of the link's context (compared, never dereferenced), so a context that is
// released and handed to another link never takes the wrong row. A row whose link is gone stays
// as "掉线" until a link takes it again (the row search of TakeLink).

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QString>

#include <vector>

#include "platform/Bytes.h"

struct STerminalRow {
    QString strName;    ///< column 0: the link's identity, or its key before the login (editable)
    QString strKey;     ///< the link key, tooltip of column 0
    QString strCounts;  ///< "received|sent" byte counts, tooltip of column 1
    /// The link's context as an identity only; null once the link is gone.
    const void* pLink = nullptr;
    bool bOnline = false;
    /// The check box: 0 none, 1 not ticked, 2 ticked.
    int iCheck = 1;
    QRgb colour = 0;
};

class CTerminalListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr QRgb kOnlineColour = 0xFF00FF00u;   // RGB(0,255,0)
    static constexpr QRgb kLostColour = 0xFFFF0000u;     // RGB(255,0,0): lost, or every link at the stop
    static constexpr QRgb kStoppedColour = 0xFFFF647Au;  // RGB(255,100,122): closed by the user

    explicit CTerminalListModel(QObject* parent = nullptr);

    /// What a connect, a login or traffic of a link tells the list.
    struct SLinkTexts {
        const void* pLink = nullptr;
        QString strKey;     ///< GetClientIPort()
        QString strName;    ///< GetClientIDorIPort()
        QString strCounts;  ///< GetRecvSendDataString()
    };
    /// Finds the link's row, or takes an offline row, or appends one; marks it online with the
    /// link's texts. `markIp` is the setting MarkIP: 1 lets an offline row be taken by IP or by
    /// name alone, any other value asks for both. Answers the row.
    int TakeLink(const SLinkTexts& link, int markIp);
    /// The row of the live link (key and identity), or -1.
    int FindLinkRow(const void* link, const QString& key) const;
    /// Every row of the link goes offline ("掉线") with the colour, and loses its link.
    void DropLink(const void* link, const QString& key, QRgb colour);
    /// Every row goes offline, red.
    void DropAll();
    /// The byte counts of the link's rows.
    void SetCounts(const void* link, const QString& key, const QString& counts);
    /// Sets the display text of a row (no edit notification).
    void SetRowName(int row, const QString& name);
    /// Appends the key of every online row that matches `mode` (1 ticked, 0 not ticked, any other
    /// value all); answers the number of keys in `keys` afterwards.
    int GetLoginTerminals(std::vector<tstring>& keys, int mode) const;
    /// Ticks every row of the live link with that key.
    void SetCheckClient(const QString& key);
    /// Tells the view about the rows changed since the last call (one signal per batch).
    void FlushChanges();

    int Count() const { return static_cast<int>(m_vecRows.size()); }
    const STerminalRow& Row(int row) const { return m_vecRows[static_cast<std::size_t>(row)]; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

Q_SIGNALS:
    /// The user changed the text of column 0 in place; `oldName` is what it showed before.
    void NameEdited(int row, const QString& oldName);

private:
    /// Step 2 and 3 of the row search: an offline row for the link, or -1.
    int FindOfflineRow(const SLinkTexts& link, int markIp) const;
    void SetKey(int row, const QString& key);
    void Touch(int row);

    std::vector<STerminalRow> m_vecRows;
    QMultiHash<QString, int> m_rowsByKey;  // link key -> rows carrying it
    int m_iFirstDirty = -1;
    int m_iLastDirty = -1;
};
