#pragma once

#include "core/runtime/Uuid.h"

namespace vesk::wire {

// Session identifiers are the project-wide UUID value; its 16 bytes are in the order of the
// hexadecimal text, which is also the order an Envelope's session bytes use.
using UUID = runtime::Uuid;

}  // namespace vesk::wire
