/*
 * The interposers of libthreadline.so for the program's signal
 * handlers: sigaction and signal install a handler of the recorder's in
 * place of the program's, which records the handler's entry and return
 * around the program's own.  So what a handler prints is known for
 * what it is: a line that comes when the signal does, in whatever
 * thread it struck, and not in that thread's order.
 *
 * The program sees its own handler in every answer of sigaction and
 * signal.  Handlers set by libraries (and the recorder's own, for fatal
 * signals) are left as they are.
 */
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "recorder/recorder.h"

using namespace recorder;

namespace {

/* Per signal, the program's handler and its flags, behind the recorder's. */
void *program_handler[NSIG];
int program_flags[NSIG];

void on_signal(int signal_number, siginfo_t *info, void *context)
{
	void *handler = __atomic_load_n(&program_handler[signal_number], __ATOMIC_ACQUIRE);
	int flags = __atomic_load_n(&program_flags[signal_number], __ATOMIC_ACQUIRE);
	int saved = errno;
	bool recorded = active() && getpid() == recorded_pid();

	if (recorded)
		record(EV_SIGNAL_HANDLER, 0, 0, signal_number);
	errno = saved;
	if (flags & SA_SIGINFO)
		reinterpret_cast<void (*)(int, siginfo_t *, void *)>(handler)(signal_number, info,
		    context);
	else if (handler != nullptr)
		reinterpret_cast<void (*)(int)>(handler)(signal_number);
	saved = errno;
	if (recorded && active())
		record(EV_SIGNAL_HANDLED, 0, 0, signal_number);
	errno = saved;
}

void *handler_of(const struct sigaction *action)
{
	return (action->sa_flags & SA_SIGINFO) ? reinterpret_cast<void *>(action->sa_sigaction) :
	    reinterpret_cast<void *>(action->sa_handler);
}

int set_action(int signal_number, const struct sigaction *action, struct sigaction *old)
{
	if (signal_number <= 0 || signal_number >= NSIG)
		return REAL(sigaction)(signal_number, action, old);
	void *handler_before = __atomic_load_n(&program_handler[signal_number], __ATOMIC_ACQUIRE);
	int flags_before = __atomic_load_n(&program_flags[signal_number], __ATOMIC_ACQUIRE);
	struct sigaction mine;
	const struct sigaction *passed = action;
	if (action != nullptr) {
		void *handler = handler_of(action);
		if (handler != reinterpret_cast<void *>(SIG_DFL) &&
		    handler != reinterpret_cast<void *>(SIG_IGN)) {
			mine = *action;
			mine.sa_flags |= SA_SIGINFO;
			mine.sa_sigaction = on_signal;
			passed = &mine;
			__atomic_store_n(&program_flags[signal_number], action->sa_flags,
			    __ATOMIC_RELEASE);
			__atomic_store_n(&program_handler[signal_number], handler, __ATOMIC_RELEASE);
		}
	}
	int result = REAL(sigaction)(signal_number, passed, old);
	if (result == 0 && passed == &mine && active() && getpid() == recorded_pid())
		record(EV_SIGNAL_SET, 0, 0, signal_number);
	if (result == 0 && old != nullptr && (old->sa_flags & SA_SIGINFO) &&
	    old->sa_sigaction == on_signal) {
		old->sa_flags = flags_before;
		if (flags_before & SA_SIGINFO)
			old->sa_sigaction = reinterpret_cast<void (*)(int, siginfo_t *, void *)>(
			    handler_before);
		else
			old->sa_handler = reinterpret_cast<void (*)(int)>(handler_before);
	}
	return result;
}

} // namespace

extern "C" {

int sigaction(int signal_number, const struct sigaction *action, struct sigaction *old)
{
	if (!from_program(__builtin_return_address(0)))
		return REAL(sigaction)(signal_number, action, old);
	return set_action(signal_number, action, old);
}

/* As glibc's signal: the signal blocked in its handler, calls restarted. */
sighandler_t signal(int signal_number, sighandler_t handler)
{
	if (!from_program(__builtin_return_address(0)))
		return REAL(signal)(signal_number, handler);
	struct sigaction action, old;
	memset(&action, 0, sizeof action);
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	if (signal_number > 0 && signal_number < NSIG)
		sigaddset(&action.sa_mask, signal_number);
	action.sa_flags = SA_RESTART;
	if (set_action(signal_number, &action, &old) != 0)
		return SIG_ERR;
	return old.sa_handler;
}

} // extern "C"
