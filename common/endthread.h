#ifndef ENDTHREAD_H
#define ENDTHREAD_H

/*
 * End the main thread with pthread_exit(NULL): the process then ends,
 * with status 0 and the usual exit processing, when its last thread does.
 * ThreadSanitizer keeps a thread of its own alive to the end, which would
 * leave such a process waiting for ever; in that build its runtime is
 * told to stop that thread first.
 */
[[noreturn]] void end_main_thread(void);

#endif
