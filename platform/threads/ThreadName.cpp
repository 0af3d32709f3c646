/*
 * Names the calling thread through pthreads, shortened first because glibc refuses a name over 15
 * bytes outright.
 */
#include "platform/threads/ThreadName.h"

#include <pthread.h>

namespace vesk::platform::threads {

void nameCurrentThread(std::string_view name) { pthread_setname_np(pthread_self(), threadNameFor(name).c_str()); }

}  // namespace vesk::platform::threads
