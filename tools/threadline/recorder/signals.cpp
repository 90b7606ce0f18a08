/*
 * The fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL), recorded
 * in the thread they strike before the program dies of them as it would
 * have.
 *
 * The program must find the signal dispositions it would find alone.
 * While it leaves a fatal signal at its default, the recorder's handler
 * stands in the kernel for that default, and sigaction and signal tell
 * the program what it set itself (at first: the default, no flags, an
 * empty mask).  A handler of the program's own (or SIG_IGN) goes to the
 * kernel as it was given, and the recorder steps aside for that signal
 * until the program sets the default again: a crash then is seen from
 * outside, by threadline's wait.  No alternate signal stack is set, so a
 * thread whose stack overflows dies unseen, as it would alone.
 */
#include <errno.h>
#include <signal.h>
#include <string.h>

#include "recorder/recorder.h"

using namespace recorder;

namespace {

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

	if (__atomic_load_n(&recording, __ATOMIC_RELAXED) && self != nullptr) {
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

/* The recorder's handler in the kernel for signal i. */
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
			rc = REAL(sigaction)(fatal_signals[i], action, nullptr);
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
	int i = fatal_index(signal_number);

	if (i < 0 || !__atomic_load_n(&watching, __ATOMIC_ACQUIRE))
		return REAL(sigaction)(signal_number, action, old);
	while (table_lock.test_and_set(std::memory_order_acquire))
		;
	int rc = watched_sigaction(i, action, old);
	table_lock.clear(std::memory_order_release);
	return rc;
}

/* glibc's signal: BSD semantics, the signal itself blocked in its handler. */
sighandler_t signal(int signal_number, sighandler_t handler)
{
	struct sigaction action, old;

	if (fatal_index(signal_number) < 0 || !__atomic_load_n(&watching, __ATOMIC_ACQUIRE))
		return REAL(signal)(signal_number, handler);
	memset(&action, 0, sizeof action);
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	sigaddset(&action.sa_mask, signal_number);
	action.sa_flags = SA_RESTART;
	if (sigaction(signal_number, &action, &old) != 0)
		return SIG_ERR;
	return old.sa_handler;
}

} /* extern "C" */
