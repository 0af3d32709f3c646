#pragma once

// Stands for a library's header: macros in capitals that the repository does not define, each
// hiding one of the shapes where it is used.
#define WHEN(c) if (c)
#define KEEPER [kept = Kept{}] { return static_cast<int>(kept.s.size()); }
#define NAMES Names{Kept{}, Kept{}}
