/*
 * The interposers of libthreadline.so for the program's signal
 * handlers, and the fatal signals.
 *
 * sigaction and signal install a handler of the recorder's in place of
 * the program's, which records the handler's entry and return around
 * the program's own.  So what a handler prints is known for what it is:
 * a line that comes when the signal does, in whatever thread it struck,
 * and not in that thread's order.
 *
 * The fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) are
 * recorded in the thread they strike before the program dies of them as
 * it would have.  While the program leaves one at its default, the
 * recorder's handler stands in the kernel for that default; a handler
 * of the program's own takes its place (wrapped as above), and SIG_IGN
 * goes to the kernel as given, until the program sets the default
 * again: a crash then is seen from outside, by threadline's wait.  No
 * alternate signal stack is set, so a thread whose stack overflows dies
 * unseen, as it would alone.
 *
 * The program finds the dispositions it would find alone: every answer
 * of sigaction and signal is what it set itself (at first, for the
 * fatal signals: the default, no flags, an empty mask).  Handlers set
 * by libraries are left as they are.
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
	bool recorded = active() && in_recorded_process();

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
	if (result == 0 && passed == &mine && active() && in_recorded_process())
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

const int fatal_signals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
const int fatal_count = sizeof fatal_signals / sizeof fatal_signals[0];

/* What the program set for each fatal signal, and whether the recorder's handler stands in. */
struct sigaction programs_action[fatal_count];
bool standing_in[fatal_count];
bool watching;
std::atomic_flag table_lock = ATOMIC_FLAG_INIT;

int fatal_index(int signal_number)
{
	for (int i = 0; i < fatal_count; i++)
		if (fatal_signals[i] == signal_number)
			return i;
	return -1;
}

bool is_default(const struct sigaction *action)
{
	return !(action->sa_flags & SA_SIGINFO) && action->sa_handler == SIG_DFL;
}

void on_fatal_signal(int signal_number, siginfo_t *, void *)
{
	int saved = errno;
	struct sigaction fallback;

	/* A vforked child shares this memory: its crash is not the process's end. */
	if (__atomic_load_n(&recording, __ATOMIC_RELAXED) && self != nullptr &&
	    in_recorded_process()) {
		inside = true;
		stop_sampler();
		end_of_output(EV_FATAL_SIGNAL, false);
		record(EV_FATAL_SIGNAL, 0, 0, signal_number);
	}
	/*
	 * Dies of the same signal: raised now, it is blocked until the
	 * handler returns; a fault returns to the instruction that faulted.
	 */
	memset(&fallback, 0, sizeof fallback);
	fallback.sa_handler = SIG_DFL;
	sigemptyset(&fallback.sa_mask);
	REAL(sigaction)(signal_number, &fallback, nullptr);
	raise(signal_number);
	errno = saved;
}

/* The recorder's handler in the kernel for fatal signal i. */
int stand_in(int i)
{
	struct sigaction action;

	memset(&action, 0, sizeof action);
	action.sa_sigaction = on_fatal_signal;
	action.sa_flags = SA_SIGINFO;
	sigemptyset(&action.sa_mask);
	return REAL(sigaction)(fatal_signals[i], &action, nullptr);
}

/* sigaction for a fatal signal the recorder watches: the table lock held. */
int watched_sigaction(int i, const struct sigaction *action, struct sigaction *old)
{
	int rc = 0;

	if (action != nullptr) {
		if (is_default(action))
			rc = standing_in[i] ? 0 : stand_in(i);
		else
			rc = set_action(fatal_signals[i], action, nullptr);
		if (rc != 0)
			return rc;
	}
	if (old != nullptr)
		*old = programs_action[i];
	if (action != nullptr) {
		programs_action[i] = *action;
		standing_in[i] = is_default(action);
	}
	return 0;
}

/* The program's sigaction: a fatal signal's as it set it, any other's wrapped. */
int program_sigaction(int signal_number, const struct sigaction *action, struct sigaction *old)
{
	int i = fatal_index(signal_number);

	if (i < 0 || !__atomic_load_n(&watching, __ATOMIC_ACQUIRE))
		return set_action(signal_number, action, old);
	while (table_lock.test_and_set(std::memory_order_acquire))
		;
	int rc = watched_sigaction(i, action, old);
	table_lock.clear(std::memory_order_release);
	return rc;
}

} /* namespace */

namespace recorder {

void watch_fatal_signals(void)
{
	while (table_lock.test_and_set(std::memory_order_acquire))
		;
	for (int i = 0; i < fatal_count; i++) {
		struct sigaction old;
		if (REAL(sigaction)(fatal_signals[i], nullptr, &old) != 0)
			continue;
		programs_action[i] = old;
		/* Ignored, or handled already (by an earlier preload): left alone. */
		standing_in[i] = is_default(&old) && stand_in(i) == 0;
	}
	__atomic_store_n(&watching, true, __ATOMIC_RELEASE);
	table_lock.clear(std::memory_order_release);
}

} /* namespace recorder */

extern "C" {

int sigaction(int signal_number, const struct sigaction *action, struct sigaction *old)
{
	if (!from_program(__builtin_return_address(0)))
		return REAL(sigaction)(signal_number, action, old);
	return program_sigaction(signal_number, action, old);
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
	if (program_sigaction(signal_number, &action, &old) != 0)
		return SIG_ERR;
	return old.sa_handler;
}

} /* extern "C" */
