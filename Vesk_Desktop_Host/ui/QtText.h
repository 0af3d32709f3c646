#pragma once

#include <QLabel>
#include <QString>

#include <string_view>

namespace vesk::host::ui {

// A view-model's UTF-8 text as Qt shows it. The view need not end in a NUL: its size is used.
inline QString qtText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label that shows its text exactly as it stands. A label left to guess its format reads text
// that looks like markup as rich text: a version string, a device name or an error from outside
// could then draw what it likes, and nested tables take the layout exponential time. Every label
// is made here, except the few that draw a fixed link of their own.
inline QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}
inline QLabel* plainLabel(QWidget* parent) { return plainLabel(QString(), parent); }

}  // namespace vesk::host::ui
