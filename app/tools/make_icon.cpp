// Draws Velmora's icon: a small worksheet with a reachable (white) and an
// unreachable (red) cell, under the arcs of an echo request. The drawing is
// made on a 64-unit grid and scaled to the size asked for. The PNGs it writes
// are committed under res/ (res/velmora.png at 64 px, res/icons/ in the sizes
// desktops look for); run this again only to change the drawing.
//
//   velmora_make_icon OUTPUT.png [SIZE]

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

namespace {

void drawBackground(QPainter& p)
{
    QLinearGradient gradient(0, 0, 0, 64);
    gradient.setColorAt(0.0, QColor(0x26, 0x8b, 0x9e));
    gradient.setColorAt(1.0, QColor(0x15, 0x4a, 0x63));
    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.fillPath(tile, gradient);
}

void drawSheet(QPainter& p)
{
    const QRectF sheet(9, 21, 40, 34);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf4, 0xf6, 0xf5));
    p.drawRoundedRect(sheet, 3, 3);

    // Header row, then a red cell among white ones: the two verdicts.
    p.setBrush(QColor(0x9c, 0xd3, 0xa8));
    p.drawRect(QRectF(sheet.left() + 2, sheet.top() + 2, sheet.width() - 4, 6));
    p.setBrush(QColor(0xe5, 0x39, 0x35));
    p.drawRect(QRectF(22.5, 39, 12.5, 7));

    p.setPen(QPen(QColor(0x7a, 0x8c, 0x92), 1));
    for (double x : {22.0, 35.5}) {
        p.drawLine(QPointF(x, sheet.top() + 2), QPointF(x, sheet.bottom() - 2));
    }
    for (double y : {30.5, 38.5, 46.5}) {
        p.drawLine(QPointF(sheet.left() + 2, y), QPointF(sheet.right() - 2, y));
    }
}

void drawEcho(QPainter& p)
{
    const QPointF centre(44, 16);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 2.8, 2.8);
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 2; ++i) {
        const double r = 2.0 + 5.5 * i;
        p.setPen(QPen(QColor(255, 255, 255, 255 - 70 * i), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 0, 90 * 16);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const int size = argc == 3 ? std::atoi(argv[2]) : 64;
    if ((argc != 2 && argc != 3) || size < 8 || size > 1024) {
        std::fprintf(stderr, "usage: velmora_make_icon OUTPUT.png [SIZE 8-1024]\n");
        return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 64.0, size / 64.0);
        drawBackground(p);
        drawSheet(p);
        drawEcho(p);
    }
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "velmora_make_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
