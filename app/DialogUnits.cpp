/*
 * Picks the dialog font and converts dialog-unit geometry to pixels from that font's metrics.
 * resolveDialogFont keeps the named family only when it is installed and is what Qt actually
 * matched; otherwise it takes the first installed CJK fallback. DialogUnits measures the font once
 * in its constructor. Every later conversion scales by those two base units and rounds to the
 * nearest pixel.
 */
#include "app/DialogUnits.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include <cmath>

QStringList cjkFallbackFamilies()
{
    return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Source Han Sans SC"),
            QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Droid Sans Fallback")};
}

QFont resolveDialogFont(const QString& family, int pointSize)
{
    const QStringList installed = QFontDatabase::families();
    QFont font(family, pointSize);
    // A family can be listed and still be swapped by Qt for another, so both checks must hold.
    if (installed.contains(family) && QFontInfo(font).family() == family) {
        return font;
    }
    for (const QString& candidate : cjkFallbackFamilies()) {
        if (installed.contains(candidate)) {
            return QFont(candidate, pointSize);
        }
    }
    return font;  // the platform's substitute; Latin texts still show
}

QFont velmoraDialogFont()
{
    return resolveDialogFont(QStringLiteral("黑体"), 12);
}

namespace {

// Windows rounds dialog-unit conversions with MulDiv: to the nearest pixel,
// halves away from zero.
int mulDiv(int value, int numerator, int denominator)
{
    // Worked example: value 1, numerator 6, denominator 4 gives 1.5, and lround makes that 2; -1.5
    // becomes -2.
    const double exact = static_cast<double>(value) * numerator / denominator;
    return static_cast<int>(std::lround(exact));
}

int averageCharWidth(const QFontMetrics& metrics)
{
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // width/26 is twice the mean letter width, and (+1)/2 rounds it: 364 gives 14 then 7, and 390
    // gives 15 then 8.
    return (width / 26 + 1) / 2;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    m_baseX = averageCharWidth(metrics);
    m_baseY = metrics.height();
}

int DialogUnits::toPixelsX(int du) const
{
    // With baseX 7, 7 dialog units are 12.25 pixels, which rounds to 12.
    return mulDiv(du, m_baseX, 4);
}

int DialogUnits::toPixelsY(int du) const
{
    return mulDiv(du, m_baseY, 8);
}

QRect DialogUnits::toPixels(int x, int y, int width, int height) const
{
    return QRect(toPixelsX(x), toPixelsY(y), toPixelsX(width), toPixelsY(height));
}

QSize DialogUnits::toPixels(int width, int height) const
{
    return QSize(toPixelsX(width), toPixelsY(height));
}
