/*
 * Paints a named symbol with vector strokes and fills on a transparent square pixmap. One chain of
 * name comparisons picks the drawing, and all branches share the same 20-unit grid, antialiasing
 * and pair of pens, so a new symbol needs just its own branch in those coordinates.
 */
#include "Vesk_Desktop_Host/ui/HostSymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk::host::ui {

QPixmap symbolPixmap(std::string_view symbol, const QColor& color, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Pen widths scale too: at size 40 the factor is 2, and the 1.8 stroke comes out 3.6 pixels
  // wide.
  painter.scale(size / 20.0, size / 20.0);
  const QPen stroke(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  const QPen white(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  if (symbol == "circle") {
    painter.setPen(stroke);
    painter.drawEllipse(QRectF(2, 2, 16, 16));
  } else if (symbol == "checkmark.circle.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(1, 1, 18, 18));
    // Drawn after the disc, since later painting covers earlier; the brush still set does not fill
    // an open polyline.
    painter.setPen(white);
    painter.drawPolyline(QPolygonF({QPointF(6, 10.5), QPointF(9, 13.5), QPointF(14.5, 7)}));
  } else if (symbol == "exclamationmark.circle.fill") {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(1, 1, 18, 18));
    painter.setPen(white);
    painter.drawLine(QPointF(10, 5.5), QPointF(10, 11));
    // The round cap turns this single point into a dot as wide as the pen, 2 units.
    painter.drawPoint(QPointF(10, 14.5));
  } else if (symbol == "exclamationmark.triangle.fill") {
    QPainterPath triangle;
    triangle.moveTo(10, 1.5);
    triangle.lineTo(19, 18);
    triangle.lineTo(1, 18);
    triangle.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(triangle);
    painter.setPen(white);
    painter.drawLine(QPointF(10, 7), QPointF(10, 12));
    painter.drawPoint(QPointF(10, 15));
  } else if (symbol == "slider.horizontal.3") {
    painter.setPen(stroke);
    for (const double y : {4.0, 10.0, 16.0}) painter.drawLine(QPointF(2, y), QPointF(18, y));
    // Set after the lines so the knobs are filled; the stroke pen still outlines them, which makes
    // each radius 2.9 rather than 2.
    painter.setBrush(color);
    painter.drawEllipse(QPointF(6, 4), 2, 2);
    painter.drawEllipse(QPointF(13, 10), 2, 2);
    painter.drawEllipse(QPointF(8, 16), 2, 2);
  } else if (symbol == "wrench.and.screwdriver.fill") {
    painter.setPen(QPen(color, 3.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4, 16), QPointF(12, 8));
    painter.drawLine(QPointF(16, 16), QPointF(8, 8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(13.5, 6.5), 3.5, 3.5);
    painter.drawRect(QRectF(4.5, 3, 3, 5));
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(10, 10), 4, 4);
  }
  // Ends painting before the pixmap is handed out, so no active painter still refers to it.
  painter.end();
  return pixmap;
}

}  // namespace vesk::host::ui
