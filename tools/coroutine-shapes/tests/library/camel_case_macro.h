#pragma once

// Stands for a library's header: an object-like macro named in CamelCase that hides a lambda
// capturing a value with a destructor where it is used.
#define KeptSize [kept = Kept{}] { return static_cast<int>(kept.s.size()); }
