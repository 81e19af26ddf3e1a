#include "app/CDataParserDlg.h"

CDataParserDlg::CDataParserDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CDataParserDlg"));
    setWindowTitle(QStringLiteral("报文解析"));
}

CDataParserDlg::~CDataParserDlg() = default;

void CDataParserDlg::ShowPage(const QString& path) {
    (void)path;
    show();
    raise();
}
