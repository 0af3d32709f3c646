/*
 * Gives each bridge error its enumerator's spelling as a string literal, so the pointer stays
 * valid throughout and the caller frees nothing.
 */
#include "Vesk_Desktop_Host/capture/ScreenCaptureBridgeError.h"

namespace vesk::host {

const char* screenCaptureBridgeErrorName(ScreenCaptureBridgeError error) {
  switch (error) {
    case ScreenCaptureBridgeError::notStarted:
      return "notStarted";
    case ScreenCaptureBridgeError::displayUnavailable:
      return "displayUnavailable";
    case ScreenCaptureBridgeError::detailAtlasBudgetExceeded:
      return "detailAtlasBudgetExceeded";
    case ScreenCaptureBridgeError::detailBaseFrameUnavailable:
      return "detailBaseFrameUnavailable";
    case ScreenCaptureBridgeError::invalidDetailSnapshot:
      return "invalidDetailSnapshot";
  }
  // Reached only by a value outside the enumerators; without a `default`, compilers can warn about
  // a missing case.
  return "unknown";
}

}  // namespace vesk::host
