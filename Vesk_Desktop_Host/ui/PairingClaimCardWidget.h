#pragma once

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

#include "Vesk_Desktop_Host/ui/PairingClaimCardContent.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace vesk::host::ui {

// The connection-code card: renders `PairingClaimCardContent` in place (the field keeps its
// focus and cursor while the model's payload changes under it) and hands the user's input back.
class PairingClaimCardWidget final : public QFrame {
 public:
  struct Callbacks {
    // The field's whole text after an edit (typing, pasting into the field, deleting).
    std::function<void(const std::string&)> edit;
    // The paste button's strings (the clipboard's plain text; none when it holds none).
    std::function<void(const std::vector<std::string>&)> paste;
    // The claim button or Return in the field.
    std::function<void()> claim;
    std::function<void()> cancel;
    std::function<void(const std::string&)> openURL;
  };

  explicit PairingClaimCardWidget(Callbacks callbacks, QWidget* parent = nullptr);

  void render(const PairingClaimCardContent& content);

 private:
  Callbacks callbacks_;
  QLineEdit* field_;
  QPushButton* claim_;
  QPushButton* paste_;
  QPushButton* cancel_;
  QLabel* error_;
  QToolButton* disclosure_;
  QWidget* disclosed_;
};

}  // namespace vesk::host::ui
