/*
 * Names the calling thread through pthreads, using what threadNameFor returns.
 */
#include "core/runtime/ThreadName.h"

#include <pthread.h>

namespace vesk::runtime {

void nameCurrentThread(std::string_view name) { pthread_setname_np(pthread_self(), threadNameFor(name).c_str()); }

}  // namespace vesk::runtime
