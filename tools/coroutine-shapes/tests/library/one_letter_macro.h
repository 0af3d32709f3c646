#pragma once

// Stands for a library's header: an object-like macro of one capital letter that hides a braced
// initialiser where it is used.
#define N Names{Kept{}, Kept{}}
