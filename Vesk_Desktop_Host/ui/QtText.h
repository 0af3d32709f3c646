#pragma once

#include <QString>

#include <string_view>

namespace vesk::host::ui {

// A view-model's UTF-8 text as Qt shows it. The view need not end in a NUL: its size is used.
inline QString qtText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace vesk::host::ui
