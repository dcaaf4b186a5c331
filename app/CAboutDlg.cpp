#include "app/CAboutDlg.h"

#include "app/DialogUnits.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("关于 Velmora"));
    // The main dialog's font: the about box's text is no smaller than the
    // window it comes from.
    setFont(velmoraDialogFont());
    const DialogUnits du(font());
    setFixedSize(du.toPixels(170, 62));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setGeometry(du.toPixels(14, 14, 21, 20));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(QIcon(QStringLiteral(":/velmora/velmora.png")).pixmap(icon->size()));

    auto* text = new QLabel(QStringLiteral("Velmora，1.0 版"), this);
    text->setObjectName(QStringLiteral("aboutText"));
    text->setGeometry(du.toPixels(42, 14, 114, 8));

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setGeometry(du.toPixels(113, 41, 50, 14));
    ok->setDefault(true);
    // The icon a message box's 确定 carries: Qt's button boxes give their
    // buttons the style's icon where the desktop shows icons on dialog
    // buttons, and this button is laid out by hand.
    if (style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons, nullptr, this)) {
        ok->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton, nullptr, this));
    }
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
