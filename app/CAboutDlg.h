#pragma once

#include <QDialog>

// The about box: icon, name and version, and one default button.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
