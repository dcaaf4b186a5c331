#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>

// Picks the dialog font: the named family when it is installed, otherwise the
// first installed CJK sans family, so the Chinese texts never fall back to a
// font without those glyphs. pointSize is kept either way.
QFont resolveDialogFont(const QString& family, int pointSize);

// The main dialog's font ("黑体" at 12 points, or its CJK stand-in); every
// box Velmora shows uses it, so no text is smaller than the dialog's.
QFont velmoraDialogFont();

// The CJK sans families tried, in order, when a dialog's own family is missing.
QStringList cjkFallbackFamilies();

// Dialog-unit geometry as the templates give it. The base units come from the
// dialog font the way Windows derives them: the average width of the 52 Latin
// letters and the font's full cell height; 4 horizontal and 8 vertical dialog
// units make one base unit, so the layout keeps its proportions to the text.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }

    int toPixelsX(int du) const;
    int toPixelsY(int du) const;
    QRect toPixels(int x, int y, int width, int height) const;
    QSize toPixels(int width, int height) const;

private:
    int m_baseX;
    int m_baseY;
};
