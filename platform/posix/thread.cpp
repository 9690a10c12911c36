/*
 * Labels the calling thread through pthreads; a refused name is ignored.
 */
#include "platform/thread.h"

#include <pthread.h>

void ThreadNameSet(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}
