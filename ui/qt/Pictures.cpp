/*
 * Draws the button and dialing pictures with QPainter instead of loading image files. A name or
 * number becomes a picture id, the id selects a drawing function and its form, and the painter's
 * scale brings the fixed canvas to the wanted size. The drawing functions work in canvas units and
 * paint from back to front, so the order of their calls decides what covers what. An id without a
 * picture gives a null pixmap.
 */
#include "ui/qt/Pictures.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace kv {
namespace {

// Every picture is drawn on a 64 x 64 canvas and scaled to the wanted size.
constexpr int kCanvas = 64;

// The head is a triangle at the tip: the line is taken backwards from the tip, cut to 7 units and
// turned 30 degrees to each side. From (4,33) to (16,33) the two back corners lie near (9.9, 29.5)
// and (9.9, 36.5).
void arrow(QPainter& p, QPointF from, QPointF to, QColor c) {
    p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    QLineF l(to, from);
    QLineF a = l, b = l;
    a.setLength(7);
    b.setLength(7);
    a.setAngle(l.angle() + 30);
    b.setAngle(l.angle() - 30);
    p.setBrush(c);
    p.drawPolygon(QPolygonF({to, a.p2(), b.p2()}));
}

void telephone(QPainter& p, bool lifted, bool ringing) {
    p.setPen(QPen(QColor(90, 0, 0), 1.5));
    p.setBrush(QColor(200, 20, 20));
    QPainterPath body;
    body.moveTo(12, 54);
    body.lineTo(18, 30);
    body.lineTo(46, 30);
    body.lineTo(52, 54);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(QColor(240, 240, 240));
    p.drawEllipse(QPointF(32, 43), 8, 8);
    p.setBrush(QColor(60, 60, 60));
    p.drawEllipse(QPointF(32, 43), 2.5, 2.5);
    p.setBrush(QColor(170, 10, 10));
    if (lifted) {
        // The handset is drawn level around its own origin and then tilted. save and restore keep
        // the tilt from the cord and the ringing arcs, and keep the scale and pressed shift
        // already in the painter.
        p.save();
        p.translate(22, 16);
        p.rotate(-30);
        p.drawRoundedRect(QRectF(-12, -4, 32, 8), 4, 4);
        p.drawRoundedRect(QRectF(-14, -2, 8, 10), 3, 3);
        p.drawRoundedRect(QRectF(14, -2, 8, 10), 3, 3);
        p.restore();
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(12, 24), QPointF(16, 34));  // cord
    } else {
        p.drawRoundedRect(QRectF(10, 20, 44, 9), 4, 4);
        p.drawRoundedRect(QRectF(8, 24, 10, 8), 3, 3);
        p.drawRoundedRect(QRectF(46, 24, 10, 8), 3, 3);
    }
    if (ringing) {
        p.setPen(QPen(QColor(0, 0, 160), 2));
        p.setBrush(Qt::NoBrush);
        // Quarter circles of radius 6, 10 and 14 around (44,14), in the upper right. Qt counts arc
        // angles in sixteenths of a degree, hence 90 * 16.
        for (int r = 6; r <= 14; r += 4) p.drawArc(QRectF(44 - r, 14 - r, 2 * r, 2 * r), 0, 90 * 16);
    }
}

void diskette(QPainter& p, bool arrows) {
    // With arrows the diskette shrinks to 18..48 both ways, leaving a margin for them. The parts
    // below are fractions of this box, so they fit both sizes: the metal slide starts at x 22 in
    // the large one and at 25.5 in the small one.
    QRectF d = arrows ? QRectF(18, 18, 30, 30) : QRectF(12, 10, 40, 44);
    p.setPen(QPen(QColor(0, 0, 70), 1.5));
    p.setBrush(QColor(30, 60, 200));
    p.drawRect(d);
    p.setBrush(QColor(190, 190, 200));
    p.drawRect(QRectF(d.left() + d.width() * 0.25, d.top(), d.width() * 0.5, d.height() * 0.3));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(d.left() + d.width() * 0.15, d.top() + d.height() * 0.55, d.width() * 0.7, d.height() * 0.4));
    if (arrows) {
        QColor g(0, 140, 0);
        arrow(p, {4, 33}, {16, 33}, g);
        arrow(p, {60, 33}, {50, 33}, g);
        arrow(p, {33, 3}, {33, 15}, g);
    }
}

void woodLog(QPainter& p, bool sawing) {
    p.setPen(QPen(QColor(70, 40, 10), 1.5));
    p.setBrush(QColor(150, 90, 40));
    p.drawRect(QRectF(12, 26, 40, 20));
    p.setBrush(QColor(220, 180, 120));
    // The end ellipses come after the trunk so that they cover its straight edges.
    p.drawEllipse(QRectF(46, 26, 12, 20));
    p.setBrush(QColor(150, 90, 40));
    p.drawEllipse(QRectF(6, 26, 12, 20));
    p.setPen(QPen(QColor(120, 70, 20), 1));
    p.drawEllipse(QRectF(49, 31, 6, 10));
    p.drawLine(QPointF(20, 32), QPointF(40, 32));
    p.drawLine(QPointF(24, 40), QPointF(44, 40));
    if (sawing) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(QColor(190, 190, 200));
        QPolygonF blade;
        blade << QPointF(14, 8) << QPointF(44, 22);
        // The toothed lower edge, from right to left: each pass adds a tooth tip and the notch
        // after it, moving 5 left and 2.3 up. The first pair is (42,27) and (40,24), the last
        // (17,15.5) and (15,12.5).
        for (int i = 0; i < 6; ++i) blade << QPointF(42 - i * 5, 27 - i * 2.3) << QPointF(40 - i * 5, 24 - i * 2.3);
        blade << QPointF(12, 13);
        p.drawPolygon(blade);
        p.setBrush(QColor(120, 60, 20));
        p.drawRoundedRect(QRectF(4, 4, 12, 8), 2, 2);
        p.setPen(QPen(QColor(230, 200, 150), 2));
        // Sawdust: four dots, alternately at y 50 and 53.
        for (int i = 0; i < 4; ++i) p.drawPoint(QPointF(34 + i * 3, 50 + (i % 2) * 3));
    }
}

void printer(QPainter& p, bool sheet) {
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(20, 8, 24, 16));  // paper at the back
    p.setBrush(QColor(120, 120, 130));
    // The body starts at y 22 and hides the lower end of the paper behind it, which reaches y 24.
    p.drawRoundedRect(QRectF(8, 22, 48, 22), 3, 3);
    p.setBrush(QColor(70, 70, 80));
    p.drawRect(QRectF(14, 38, 36, 4));
    p.setBrush(QColor(0, 200, 0));
    p.drawEllipse(QPointF(48, 28), 2, 2);
    if (sheet) {
        p.setBrush(Qt::white);
        // Starts at y 40, over the slot, so the sheet seems to come out of it.
        p.drawRect(QRectF(16, 40, 32, 20));
        p.setPen(QPen(QColor(60, 60, 60), 1));
        for (int y = 45; y < 58; y += 4) p.drawLine(QPointF(20, y), QPointF(44, y));
    }
}

void generator(QPainter& p, bool arrows) {
    p.setPen(QPen(QColor(30, 30, 30), 1.5));
    p.setBrush(QColor(0, 130, 130));
    p.drawRect(QRectF(12, 28, 40, 26));
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(16, 54, 8, 4));
    p.drawRect(QRectF(40, 54, 8, 4));
    p.setBrush(QColor(230, 230, 0));
    p.drawEllipse(QPointF(44, 36), 3, 3);
    p.setPen(Qt::white);
    QFont f("DejaVu Sans", 9, QFont::Bold);
    // Replaces the point size given above. A pixel size is in canvas units here, so the lettering
    // scales with the picture and does not depend on the screen's DPI.
    f.setPixelSize(11);
    p.setFont(f);
    p.drawText(QRectF(12, 38, 32, 16), Qt::AlignCenter, "GEN");
    if (arrows) {
        QColor c(200, 0, 0);
        arrow(p, {22, 26}, {18, 6}, c);
        arrow(p, {32, 26}, {32, 4}, c);
        arrow(p, {42, 26}, {46, 6}, c);
    }
}

void scriptBook(QPainter& p, bool open) {
    QFont f("DejaVu Sans", 6, QFont::Bold);
    // As in generator, the pixel size keeps the text in proportion to the canvas.
    f.setPixelSize(7);
    p.setFont(f);
    if (!open) {
        p.setPen(QPen(QColor(60, 0, 60), 1.5));
        p.setBrush(QColor(130, 30, 130));
        p.drawRect(QRectF(14, 8, 36, 48));
        p.setBrush(QColor(240, 240, 220));
        p.drawRect(QRectF(50, 10, 4, 44));
        p.setPen(Qt::white);
        p.drawText(QRectF(14, 16, 36, 16), Qt::AlignCenter, "ACT II");
        p.drawText(QRectF(14, 30, 36, 16), Qt::AlignCenter, "SCENE I");
    } else {
        p.setPen(QPen(QColor(60, 0, 60), 1.5));
        p.setBrush(QColor(130, 30, 130));
        p.drawRect(QRectF(4, 14, 56, 40));
        p.setBrush(QColor(250, 250, 235));
        p.drawRect(QRectF(7, 16, 25, 35));
        p.drawRect(QRectF(32, 16, 25, 35));
        p.setPen(QPen(QColor(80, 80, 80), 1));
        for (int y = 22; y < 48; y += 5) {
            p.drawLine(QPointF(10, y), QPointF(29, y));
            p.drawLine(QPointF(35, y), QPointF(54, y));
        }
    }
}

void connector(QPainter& p) {
    p.setPen(QPen(QColor(30, 30, 30), 2));
    p.setBrush(QColor(170, 170, 180));
    QPolygonF shell({QPointF(8, 16), QPointF(56, 16), QPointF(50, 40), QPointF(14, 40)});
    p.drawPolygon(shell);
    p.setBrush(QColor(220, 180, 0));
    // Five pins above four, the lower row moved by half the spacing of 8 so that its pins sit
    // between the upper ones.
    for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(16 + i * 8, 24), 2.5, 2.5);
    for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(20 + i * 8, 32), 2.5, 2.5);
    p.setPen(QPen(QColor(40, 40, 40), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(32, 42), QPointF(32, 60));
}

void paperScroll(QPainter& p) {
    p.setPen(QPen(QColor(90, 60, 20), 1.5));
    p.setBrush(QColor(245, 230, 180));
    p.drawRect(QRectF(14, 12, 36, 40));
    p.setBrush(QColor(220, 190, 130));
    // The rolls are drawn after the sheet to cover its top and bottom edges.
    p.drawRoundedRect(QRectF(10, 6, 44, 10), 5, 5);
    p.drawRoundedRect(QRectF(10, 48, 44, 10), 5, 5);
    p.setPen(QPen(QColor(80, 80, 80), 1.5));
    for (int y = 22; y < 46; y += 6) p.drawLine(QPointF(20, y), QPointF(44, y));
}

// Light grey face with a raised border, or sunken when pressed (the picture
// shifts by one pixel).
void face(QPainter& p, bool pressed) {
    p.fillRect(0, 0, kCanvas, kCanvas, QColor(204, 204, 204));
    QColor light(255, 255, 255), dark(128, 128, 128);
    // Swapping the light and dark edges is what makes the face look sunken.
    p.setPen(QPen(pressed ? dark : light, 2));
    p.drawLine(1, 1, kCanvas - 2, 1);
    p.drawLine(1, 1, 1, kCanvas - 2);
    p.setPen(QPen(pressed ? light : dark, 2));
    p.drawLine(1, kCanvas - 1, kCanvas - 1, kCanvas - 1);
    p.drawLine(kCanvas - 1, 1, kCanvas - 1, kCanvas - 1);
    // The shift stays in the painter for the picture drawn next, so it must come after the border.
    // It is in canvas units: 1.5 pixels at size 64, 0.75 at 32.
    if (pressed) p.translate(1.5, 1.5);
}

// The last digit is the form and the rest the picture: 5023 splits into 5020 and 3, the log being
// sawn on a pressed face. Returns false, with nothing drawn, for an id that has no picture.
bool drawPicture(QPainter& p, int id) {
    int base = id - id % 10, form = id % 10;  // form: 0 normal, 1 pressed, 2 active, 3 active pressed
    // These two are tested before the split is used. They get a flat grey ground without a border,
    // and 973 is the lifted, ringing telephone.
    if (id == 972 || id == 973) {
        p.fillRect(0, 0, kCanvas, kCanvas, QColor(204, 204, 204));
        telephone(p, id == 973, id == 973);
        return true;
    }
    // The pictures from 5060 up have no active form, so 5061 is drawn but 5062 is refused.
    if (base < 5000 || base > 5070 || form > 3 || (base >= 5060 && form > 1)) return false;
    face(p, form % 2 == 1);
    bool active = form >= 2;
    switch (base) {
    case 5000: telephone(p, active, false); break;
    case 5010: diskette(p, active); break;
    case 5020: woodLog(p, active); break;
    case 5030: printer(p, active); break;
    case 5040: generator(p, active); break;
    case 5050: scriptBook(p, active); break;
    case 5060: connector(p); break;
    case 5070: paperScroll(p); break;
    }
    return true;
}

int idForName(std::string name) {
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // above 127 can be.
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name == "dial.idle" || name == "dialing idle" || name == "idle") return 972;
    if (name == "dial.dialing" || name == "dialing") return 973;
    char* end = nullptr;
    long v = std::strtol(name.c_str(), &end, 10);
    // The whole name must be a number: "5010" gives 5010, "5010x" gives -1. The test for an empty
    // name matters because strtol would leave end at the terminator and yield 0.
    if (!name.empty() && end && *end == '\0') return int(v);
    return -1;
}

}  // namespace

QPixmap buttonImage(int imageId, QSize size) {
    // A missing or empty size falls back to one pixel per canvas unit.
    if (!size.isValid() || size.isEmpty()) size = QSize(kCanvas, kCanvas);
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Width and height scale separately, so a size that is not square stretches the picture: 48 x
    // 32 gives factors 0.75 and 0.5.
    p.scale(double(size.width()) / kCanvas, double(size.height()) / kCanvas);
    if (!drawPicture(p, imageId)) {
        p.end();
        return QPixmap();
    }
    return pm;
}

// size is in logical pixels, while buttonImage works in real ones. An unknown name gives a null
// pixmap.
QPixmap pictureFor(const std::string& name, QSize size) {
    int id = idForName(name);
    if (id < 0) return QPixmap();
    // Without a size, the two pictures that have no active form come out at 32 x 32, the others at
    // the canvas size.
    if (!size.isValid() || size.isEmpty()) size = (id >= 5060 && id < 5080) ? QSize(32, 32) : QSize(kCanvas, kCanvas);
    // Drawn for the screen's pixels: at scale 2 the picture has four times the
    // pixels rather than being its scale-1 form enlarged.
    qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm = buttonImage(id, (QSizeF(size) * ratio).toSize());
    // Tells Qt that the extra pixels are density, not size: at ratio 2 a 32 x 32 request is drawn
    // with 64 x 64 pixels but still takes up 32 x 32 in a layout.
    pm.setDevicePixelRatio(ratio);
    return pm;
}

}  // namespace kv
