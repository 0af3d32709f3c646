#pragma once

#include <QColor>
#include <QPixmap>

#include <string_view>

namespace vesk::host::ui {

// Draws the few symbols the dashboard names ("checkmark.circle.fill", "circle",
// "exclamationmark.circle.fill", "exclamationmark.triangle.fill", "slider.horizontal.3",
// "wrench.and.screwdriver.fill") in `color`, `size` pixels square. Any other name draws a dot.
QPixmap symbolPixmap(std::string_view symbol, const QColor& color, int size);

}  // namespace vesk::host::ui
