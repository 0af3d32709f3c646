#pragma once

#include <memory>

#include "Vesk_Desktop_Host/ui/HostStartFailureContent.h"

class QDialog;

namespace vesk::host::ui {

// The window of `HostStartFailureContent`: an error icon, the title, the message, the reason in a
// read-only field the user can select and copy, and one close button. Every text is plain text.
std::unique_ptr<QDialog> makeHostStartFailureDialog(const HostStartFailureContent& content);

// Shows the window and returns once the user closed it. Main thread, with a QApplication.
void showHostStartFailure(const HostStartFailureContent& content);

}  // namespace vesk::host::ui
