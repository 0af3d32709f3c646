#pragma once

namespace vesk::host {

// Installs the product's video field trials into the WebRTC stack once per process; later calls
// do nothing. Thread-safe. Call before the first peer-connection factory is made.
void installVideoFieldTrials();

}  // namespace vesk::host
