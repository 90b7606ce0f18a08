#include "cli/deadlock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "cli/runner.h"
#include "common/fdio.h"
#include "model/names.h"
#include "reader/transport.h"

namespace {

/* What a thread is blocked in, as its last events say. */
enum WaitKind { NOT_WAITING, WAIT_MUTEX, WAIT_JOIN, WAIT_COND, WAIT_SEM, WAIT_RWLOCK,
	WAIT_BARRIER, WAIT_OTHER };

struct ThreadWait {
	bool alive = false;
	WaitKind kind = NOT_WAITING;
	uint64_t object = 0;
};

/* What the threads of the process are doing, as the kernel says. */
struct Tasks {
	int count = 0;	/* threads not ended */
	int free = 0;	/* of them, asleep but not in a futex wait without a time limit */
	bool handlers = false;	/* the program catches a signal that is no fault */
};

/*
 * True if the process catches a signal other than those of a fault
 * (which the recorder may catch itself) or glibc's own: a handler may
 * post a semaphore, the one wake-up a handler may give.
 */
bool catches_signals(pid_t program)
{
	char path[64], text[4096];

	snprintf(path, sizeof path, "/proc/%d/status", (int)program);
	if (read_small_file(path, text, sizeof text) <= 0)
		return true;
	const char *line = strstr(text, "\nSigCgt:");
	unsigned long long caught;
	if (line == nullptr || sscanf(line + 8, "%llx", &caught) != 1)
		return true;
	for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, 32, 33})
		caught &= ~(1ull << (fault - 1));
	return caught != 0;
}

/*
 * The system call a thread is blocked in (/proc/.../syscall, readable by
 * the program's parent): true if it is a futex wait without a time
 * limit, the wait of every lock, join, condition, semaphore and barrier;
 * also true if the kernel does not say.
 */
bool in_endless_futex_wait(const char *task_folder)
{
	char path[400], text[256];

	snprintf(path, sizeof path, "%s/syscall", task_folder);
	if (read_small_file(path, text, sizeof text) <= 0)
		return true;
	/* "NUMBER ARG1 ARG2 ARG3 ARG4 ...": the fourth argument is the timeout. */
	unsigned long long number, futex_word, operation, value, timeout;
	if (sscanf(text, "%llu %llx %llx %llx %llx", &number, &futex_word, &operation, &value,
	    &timeout) != 5)
		return false;	/* "running", or a thread not in a call */
	return number == SYS_futex && timeout == 0;
}

/*
 * True if every thread of the process is asleep (S) in the kernel; a
 * thread that has ended but is not yet gone (Z, a main thread after
 * pthread_exit) does not count.
 */
bool all_asleep(pid_t program, Tasks &tasks)
{
	char path[64];

	snprintf(path, sizeof path, "/proc/%d/task", (int)program);
	DIR *folder = opendir(path);
	if (folder == nullptr)
		return false;
	bool asleep = true;
	tasks = Tasks();
	struct dirent *entry;
	while (asleep && (entry = readdir(folder)) != nullptr) {
		if (entry->d_name[0] == '.')
			continue;
		char task_folder[384], stat_path[400], text[512];
		snprintf(task_folder, sizeof task_folder, "%s/%s", path, entry->d_name);
		snprintf(stat_path, sizeof stat_path, "%s/stat", task_folder);
		if (read_small_file(stat_path, text, sizeof text) <= 0) {
			asleep = false;
			break;
		}
		/* "TID (NAME) STATE ...": the name may hold anything, even ")". */
		const char *end_of_name = strrchr(text, ')');
		char state = end_of_name != nullptr && end_of_name[1] == ' ' ? end_of_name[2] : '?';
		if (state == 'Z' || state == 'X')
			continue;
		tasks.count++;
		if (state != 'S')
			asleep = false;
		else if (!in_endless_futex_wait(task_folder))
			tasks.free++;
	}
	closedir(folder);
	if (asleep)
		tasks.handlers = catches_signals(program);
	return asleep && tasks.count > tasks.free;
}

/* What each thread waits in, and who holds each mutex, after the events so far. */
bool waits_of(const Run &run, std::vector<ThreadWait> &waits, std::map<uint64_t, int> &holders)
{
	waits.assign(run.threads.size(), ThreadWait());
	if (!waits.empty())
		waits[0].alive = true;
	for (const Event &event : run.events) {
		if (event.thread < 0 || (size_t)event.thread >= waits.size())
			continue;
		ThreadWait &wait = waits[event.thread];
		switch (event.kind) {
		case EV_PROCESS_EXIT:
		case EV_EXEC:
			return false;	/* the process is ending, or becoming another */
		case EV_THREAD_START: wait.alive = true; break;
		case EV_THREAD_RETURN:
		case EV_THREAD_EXIT:
		case EV_THREAD_CANCELLED:
			wait = ThreadWait();
			break;
		case EV_MUTEX_LOCK: wait.kind = WAIT_MUTEX; wait.object = event.object; break;
		case EV_JOIN_BEGIN: wait.kind = WAIT_JOIN; wait.object = event.object; break;
		case EV_COND_WAIT:
			wait.kind = WAIT_COND;
			wait.object = event.object;
			if (holders.count(event.other) && holders[event.other] == event.thread)
				holders.erase(event.other);
			break;
		case EV_SEM_WAIT: wait.kind = WAIT_SEM; wait.object = event.object; break;
		case EV_RWLOCK_ASK: wait.kind = WAIT_RWLOCK; wait.object = event.object; break;
		case EV_BARRIER_WAIT: wait.kind = WAIT_BARRIER; wait.object = event.object; break;
		case EV_SLEEP:
		case EV_CREATE_BEGIN:
			wait.kind = WAIT_OTHER;	/* ends by itself */
			break;
		case EV_MUTEX_LOCKED:
		case EV_MUTEX_TRYLOCK:
			wait.kind = NOT_WAITING;
			if (event.result == 0)
				holders[event.object] = event.thread;
			break;
		case EV_COND_WOKEN:
			wait.kind = NOT_WAITING;
			holders[event.other] = event.thread;
			break;
		case EV_MUTEX_UNLOCK:
			holders.erase(event.object);
			break;
		default:
			wait.kind = NOT_WAITING;
		}
	}
	return true;
}

/* "waits for mutex 2, held by thread 2": a thread's wait in words. */
std::string wait_text(const ThreadWait &wait, const std::map<uint64_t, int> &holders)
{
	std::string object = std::to_string(wait.object);
	switch (wait.kind) {
	case WAIT_MUTEX: {
		auto holder = holders.find(wait.object);
		return "waits for mutex " + object + (holder != holders.end() ?
		    ", held by " + thread_name(holder->second) : ", held by no live thread");
	}
	case WAIT_JOIN: return "waits to join " + thread_name((int)wait.object);
	case WAIT_COND: return "waits on condition " + object;
	case WAIT_SEM: return "waits on semaphore " + object;
	case WAIT_RWLOCK: return "waits for read-write lock " + object;
	case WAIT_BARRIER: return "waits at barrier " + object;
	default: return "runs";
	}
}

/* The thread whose end or release thread t waits for, or -1. */
int waited_for(const std::vector<ThreadWait> &waits, const std::map<uint64_t, int> &holders,
    int thread)
{
	const ThreadWait &wait = waits[thread];
	if (wait.kind == WAIT_JOIN && wait.object < waits.size())
		return (int)wait.object;
	if (wait.kind == WAIT_MUTEX) {
		auto holder = holders.find(wait.object);
		if (holder != holders.end())
			return holder->second;
	}
	return -1;
}

/*
 * The report, or "" if some live thread may still go on: one that is
 * not in a recorded wait, or one whose wait another thread could end.
 */
std::string deadlock_report(const Run &run, const Tasks &tasks, const std::string &program)
{
	std::vector<ThreadWait> waits;
	std::map<uint64_t, int> holders;

	if (!waits_of(run, waits, holders))
		return "";
	int alive = 0;
	for (const ThreadWait &wait : waits) {
		if (!wait.alive)
			continue;
		alive++;
		if (wait.kind == NOT_WAITING || wait.kind == WAIT_OTHER)
			return "";
	}
	if (alive == 0)
		return "";
	/* A cycle of mutexes and joins: none of its threads can go on. */
	std::vector<int> cycle;
	for (size_t start = 0; start < waits.size() && cycle.empty(); start++) {
		if (!waits[start].alive)
			continue;
		std::vector<int> path;
		std::vector<bool> on_path(waits.size(), false);
		int at = (int)start;
		while (at >= 0 && !on_path[at] && waits[at].alive) {
			on_path[at] = true;
			path.push_back(at);
			at = waited_for(waits, holders, at);
		}
		if (at >= 0 && on_path[at]) {
			size_t first = 0;
			while (path[first] != at)
				first++;
			cycle.assign(path.begin() + (long)first, path.end());
		}
	}
	/*
	 * Each live thread must be in a wait with no time limit.  Without a
	 * cycle, the waits could be ended by a thread that the recorder does
	 * not know of, one that is free, or a signal's handler: then nothing
	 * is said.
	 */
	if (tasks.count - tasks.free < alive)
		return "";
	if (cycle.empty() && (tasks.count > alive || tasks.free > 0 || tasks.handlers))
		return "";
	std::string report = "threadline: deadlock: every thread of " + program +
	    " is blocked in a wait that no other thread can end\n";
	if (!cycle.empty()) {
		report += "threadline: the cycle: ";
		for (size_t i = 0; i < cycle.size(); i++)
			report += (i > 0 ? "; " : "") + thread_name(cycle[i]) + " " +
			    wait_text(waits[cycle[i]], holders);
		report += "\n";
	}
	for (size_t thread = 0; thread < waits.size(); thread++) {
		bool in_cycle = false;
		for (int t : cycle)
			in_cycle = in_cycle || t == (int)thread;
		if (waits[thread].alive && !in_cycle)
			report += "threadline: " + thread_name((int)thread) + " " +
			    wait_text(waits[thread], holders) + "\n";
	}
	return report;
}

} /* namespace */

bool watch_for_deadlock(void *context, pid_t program, int transport)
{
	DeadlockWatch &watch = *static_cast<DeadlockWatch *>(context);
	Tasks tasks;

	if (watch.found)
		return true;
	if (!all_asleep(program, tasks)) {
		watch.events_seen = (size_t)-1;
		return false;
	}
	Run run;
	std::string error;
	if (!read_transport(transport, monotonic_now(), run, error))
		return false;
	/* Asleep at two looks in a row, with no event between them. */
	size_t seen = run.events.size();
	if (seen != watch.events_seen) {
		watch.events_seen = seen;
		return false;
	}
	std::string report = deadlock_report(run, tasks, watch.program);
	if (report.empty() || !all_asleep(program, tasks))
		return false;
	fputs(report.c_str(), stderr);
	fprintf(stderr, "threadline: %s ended (SIGKILL), as it could never end by itself\n",
	    watch.program.c_str());
	kill(program, SIGKILL);
	watch.found = true;
	return true;
}
