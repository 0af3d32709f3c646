#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <string>

namespace vesk::host::ui {

// The help list: five sections of short answers and the support links, drawn from
// `ConnectionHelpContent`. Links go to `openURL`.
class ConnectionHelpView final : public QWidget {
 public:
  explicit ConnectionHelpView(std::function<void(const std::string&)> openURL, QWidget* parent = nullptr);
};

// The sheet the settings open over themselves: the help under its title, with "完了".
class ConnectionHelpSheet final : public QDialog {
 public:
  explicit ConnectionHelpSheet(std::function<void(const std::string&)> openURL, QWidget* parent = nullptr);
};

}  // namespace vesk::host::ui
