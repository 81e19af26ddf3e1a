#pragma once
// The frame parser dialog "报文解析": a typed frame, or one picked in the traffic log, turned into
// its detailed description. Modeless, owned by the output window. Descriptions draw their rules
// blue (`<hr color=blue>`), which the browser shows through a style sheet of its own.

#include <QDialog>
#include <QString>

#include <memory>

class CDataSetManager;
class QLineEdit;
class QPushButton;
class QTextBrowser;

class CDataParserDlg : public QDialog {
    Q_OBJECT
public:
    explicit CDataParserDlg(QWidget* parent = nullptr);
    ~CDataParserDlg() override;

    /// Shows the page at `path` (a file written by WriteParserPage or a StreamParse log), normal
    /// size, centred on the main window when it was hidden, and on top.
    void ShowPage(const QString& path);
    /// The catalogue the descriptions are made with. Without one, the rule engine's catalogue of the
    /// main frame the dialog lives in; outside a main frame, a catalogue of the dialog's own loaded
    /// from the home folder.
    void SetDataSetManager(CDataSetManager* manager) { m_pManager = manager; }

    /// "解析": the edit's text as hex bytes, described into ParserTemp.html and shown. Refusals are
    /// message boxes; the page shown stays as it was.
    void OnParse();
    /// "刷新": reads the page shown again.
    void OnRefresh();

    QLineEdit* GetEdit() const { return m_pEdit; }
    QTextBrowser* GetBrowser() const { return m_pBrowser; }
    QPushButton* GetParseButton() const { return m_pParse; }
    QPushButton* GetRefreshButton() const { return m_pRefresh; }
    /// The file of the page shown, empty when none.
    const QString& GetPagePath() const { return m_strPath; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CDataSetManager* DataSetManager();
    /// Reads the page file into the browser (UTF-8, or GB18030 for pages of the older program).
    void LoadPage();

    QLineEdit* m_pEdit = nullptr;
    QPushButton* m_pParse = nullptr;
    QPushButton* m_pRefresh = nullptr;
    QTextBrowser* m_pBrowser = nullptr;
    QString m_strPath;
    CDataSetManager* m_pManager = nullptr;
    std::unique_ptr<CDataSetManager> m_pOwnManager;
};
