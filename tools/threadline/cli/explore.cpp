/*
 * threadline --explore and --replay (explore.h).
 *
 * The program is started once, with the recorder and the schedule
 * (wire/schedule.h).  At its first choice point it becomes a fork
 * server; each run is a fork of it, with its standard output in a
 * memory file of threadline's, read and emptied after each run.  Within
 * a run, threadline waits on the doorbell until every running thread is
 * at a choice point, asks the objects (model/explore.h) which may go on,
 * asks the search which goes on, and lets it.
 *
 * A thread that reaches no choice point in watchdog_time (spinning on a
 * plain flag, in a call threadline does not see) is set aside: the
 * others go on without it, and the report says why the exploration is
 * not exhaustive.
 */
#include "cli/explore.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/explore_memory.h"
#include "cli/outfile.h"
#include "cli/runner.h"
#include "common/fdio.h"
#include "model/explore.h"
#include "reader/debuginfo.h"
#include "reader/saved_run.h"
#include "reader/transport.h"
#include "views/views.h"
#include "wire/schedule.h"
#include "wire/wire.h"

namespace {

/* cellteam's hundred threads, every run explored or sampled, in about a minute on 2 cores. */
const long default_budget = 1000;
const uint64_t watchdog_ns = 200000000;		/* 200 ms at no choice point */
const uint64_t aside_wait_ns = 1000000000;	/* then 1 s for a thread set aside */
const uint64_t end_wait_ns = 5000000000ull;	/* for a process to end after its exit */
const size_t most_steps = 1000000;		/* in one run */

bool replay_deadlock;

/* The outputs the text report shows in full; the JSON report has them all. */
const size_t shown_outputs = 20;

void futex_wait(std::atomic<uint32_t> *word, uint32_t seen, uint64_t timeout_ns)
{
	struct timespec timeout;

	timeout.tv_sec = (time_t)(timeout_ns / 1000000000u);
	timeout.tv_nsec = (long)(timeout_ns % 1000000000u);
	syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT, seen, &timeout,
	    nullptr, 0);
}

void futex_wake(std::atomic<uint32_t> *word)
{
	syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE, 0x7fffffff, nullptr,
	    nullptr, 0);
}

/* The program stopped at its first choice point, and what it shares with threadline. */
struct Server {
	pid_t pid = -1;
	int control = -1;
	int transport = -1;
	int output = -1;		/* the runs' standard output, or -1: threadline's own */
	int errors = -1;		/* their standard error */
	int input = -1;			/* their standard input, read from its start by each, or -1 */
	ScheduleShared *shared = nullptr;
	char *transport_map = nullptr;
	/* The transport as it was at the snapshot, put back before each run. */
	std::string transport_snapshot;
	uint64_t snapshot_chunks = 0, snapshot_small = 0, snapshot_dropped = 0;
	int exit_status = 0;		/* the server's, if it ended before its first choice point */
	int highest_slot = 0;		/* the highest thread number any run had */
	bool ended_early = false;
};

struct RunResult {
	std::vector<int> schedule;
	std::vector<std::pair<int, Request>> steps;
	std::string out;
	std::string err;	/* the program's standard error */
	int status = 0;
	enum End { EXITED, DEADLOCK, WATCHDOG, REDUNDANT, DIVERGED, FAILED } end = EXITED;
	std::vector<Blocked> blocked;
	std::vector<std::string> set_aside;	/* why threads were set aside */
	std::string divergence;
	uint64_t ended_at = 0;
};

/* Picks the next thread at a state, or -1 (then diverged says if it is a divergence). */
using Chooser = std::function<int(const std::map<int, Request> &, const std::set<int> &, bool &)>;

bool make_memfd(const char *name, uint64_t size, int &fd, std::string &error)
{
	fd = memfd_create(name, MFD_CLOEXEC);
	if (fd < 0 || ftruncate(fd, (off_t)size) != 0) {
		error = std::string(name) + ": " + strerror(errno);
		return false;
	}
	return true;
}

/* The files threadline shares with the program, made and mapped. */
bool make_shared_files(bool capture, bool spurious, Server &server, std::string &error)
{
	if (!make_memfd("threadline-schedule", sizeof(ScheduleShared), server.control, error) ||
	    !make_memfd("threadline", transport_capacity, server.transport, error))
		return false;
	if (capture && (!make_memfd("threadline-stdout", 0, server.output, error) ||
	    !make_memfd("threadline-stderr", 0, server.errors, error)))
		return false;
	void *map = mmap(nullptr, sizeof(ScheduleShared), PROT_READ | PROT_WRITE, MAP_SHARED,
	    server.control, 0);
	if (map == MAP_FAILED) {
		error = std::string("the schedule: ") + strerror(errno);
		return false;
	}
	server.shared = static_cast<ScheduleShared *>(map);
	server.shared->magic = schedule_magic;
	server.shared->slot_count = schedule_slots;
	server.shared->spurious = spurious;
	map = mmap(nullptr, transport_capacity, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE,
	    server.transport, 0);
	if (map == MAP_FAILED) {
		error = std::string("the transport: ") + strerror(errno);
		return false;
	}
	server.transport_map = static_cast<char *>(map);
	TransportHeader *header = reinterpret_cast<TransportHeader *>(server.transport_map);
	header->magic = transport_magic;
	header->capacity = transport_capacity;
	header->chunk_bytes = transport_chunk_bytes;
	header->first_chunk = transport_first_chunk;
	header->small_chunk_bytes = transport_small_chunk_bytes;
	header->first_small_chunk = transport_first_small_chunk;
	header->small_chunks = transport_small_chunks;
	return true;
}

void pin_to_one_cpu(void)
{
	/*
	 * One CPU for threadline and the program: one thread runs at a time,
	 * and each handoff is then a switch on the same CPU, not a wake-up
	 * sent to another (about three times faster).
	 */
	cpu_set_t allowed;
	if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
		int cpu = sched_getcpu();
		if (cpu < 0 || !CPU_ISSET(cpu, &allowed))
			for (cpu = 0; cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed); cpu++)
				;
		if (cpu < CPU_SETSIZE) {
			cpu_set_t one;
			CPU_ZERO(&one);
			CPU_SET(cpu, &one);
			sched_setaffinity(0, sizeof one, &one);
		}
	}
}

/* In the child: the program, with the recorder, the schedule and its files. */
[[noreturn]] void exec_program(char **argv, const std::string &library, int input_fd,
    bool memory, const Server &server, int report)
{
	char number[16];

	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (input_fd >= 0)
		dup2(input_fd, STDIN_FILENO);
	else if (isatty(STDIN_FILENO)) {
		/* A terminal cannot give every run the same input. */
		int empty = open("/dev/null", O_RDONLY);
		if (empty >= 0)
			dup2(empty, STDIN_FILENO);
	}
	if (server.output >= 0)
		dup2(server.output, STDOUT_FILENO);
	if (server.errors >= 0)
		dup2(server.errors, STDERR_FILENO);
	fcntl(server.transport, F_SETFD, 0);
	fcntl(server.control, F_SETFD, 0);
	const char *preload = getenv("LD_PRELOAD");
	std::string preloads = library;
	if (preload != nullptr && *preload != '\0')
		preloads += std::string(":") + preload;
	setenv("LD_PRELOAD", preloads.c_str(), 1);
	snprintf(number, sizeof number, "%d", server.transport);
	setenv(THREADLINE_FD_VARIABLE, number, 1);
	snprintf(number, sizeof number, "%d", server.control);
	setenv(THREADLINE_EXPLORE_VARIABLE, number, 1);
	if (memory)
		use_memory_runtime();
	execvp(argv[0], argv);
	int saved = errno;
	if (write(report, &saved, sizeof saved) < 0)
		_exit(127);
	_exit(127);
}

/*
 * Starts the program, which stops at its first choice point as the fork
 * server; exec_error is set if it could not be run, ended_early if it
 * ended before.
 */
bool start_server(char **argv, const std::string &library, int input_fd, bool capture,
    bool spurious, bool memory, Server &server, int &exec_error, std::string &error)
{
	if (!make_shared_files(capture, spurious, server, error))
		return false;
	server.input = capture ? input_fd : -1;
	pin_to_one_cpu();

	int report[2];
	if (pipe2(report, O_CLOEXEC) != 0) {
		error = std::string("pipe: ") + strerror(errno);
		return false;
	}
	pid_t parent = getpid();
	server.pid = fork();
	if (server.pid < 0) {
		error = std::string("fork: ") + strerror(errno);
		return false;
	}
	if (server.pid == 0) {
		close(report[0]);
		if (getppid() != parent)
			_exit(127);
		exec_program(argv, library, input_fd, memory, server, report[1]);
	}
	close(report[1]);
	exec_error = exec_error_of(report[0]);
	close(report[0]);
	if (exec_error != 0) {
		waitpid(server.pid, nullptr, 0);
		server.pid = -1;
		return true;
	}
	/* Until the snapshot: the server rings when it is ready, or it ends. */
	for (;;) {
		uint32_t bell = server.shared->doorbell.load(std::memory_order_acquire);
		if (server.shared->ready.load(std::memory_order_acquire))
			break;
		int status;
		if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
			server.ended_early = true;
			server.exit_status = status;
			server.pid = -1;
			return true;
		}
		futex_wait(&server.shared->doorbell, bell, 20000000);
	}
	TransportHeader *header = reinterpret_cast<TransportHeader *>(server.transport_map);
	server.snapshot_chunks = header->chunks_taken.load();
	server.snapshot_small = header->small_taken.load();
	server.snapshot_dropped = header->dropped.load();
	uint64_t small_end = header->first_small_chunk +
	    std::min<uint64_t>(server.snapshot_small, header->small_chunks) * header->small_chunk_bytes;
	server.transport_snapshot.assign(server.transport_map, small_end);
	return true;
}

/* The transport as it was at the snapshot: the chunks the last run took are free again. */
void reset_transport(Server &server)
{
	TransportHeader *header = reinterpret_cast<TransportHeader *>(server.transport_map);
	uint64_t small = std::min<uint64_t>(header->small_taken.load(), header->small_chunks);
	uint64_t chunks = header->chunks_taken.load();
	uint64_t chunk_room = (header->capacity - header->first_chunk) / header->chunk_bytes;

	for (uint64_t i = server.snapshot_small; i < small; i++)
		reinterpret_cast<ChunkHeader *>(server.transport_map + header->first_small_chunk +
		    i * header->small_chunk_bytes)->used.store(0);
	for (uint64_t i = server.snapshot_chunks; i < std::min(chunks, chunk_room); i++)
		reinterpret_cast<ChunkHeader *>(server.transport_map + header->first_chunk +
		    i * header->chunk_bytes)->used.store(0);
	memcpy(server.transport_map + sizeof(TransportHeader),
	    server.transport_snapshot.data() + sizeof(TransportHeader),
	    server.transport_snapshot.size() - sizeof(TransportHeader));
	header->chunks_taken.store(server.snapshot_chunks);
	header->small_taken.store(server.snapshot_small);
	header->dropped.store(server.snapshot_dropped);
}

void stop_server(Server &server)
{
	if (server.pid <= 0)
		return;
	server.shared->quit.store(1, std::memory_order_release);
	server.shared->command.fetch_add(1, std::memory_order_release);
	futex_wake(&server.shared->command);
	int status;
	while (waitpid(server.pid, &status, 0) < 0 && errno == EINTR)
		;
	server.pid = -1;
}

std::string take_output(int fd)
{
	std::string bytes;
	struct stat status;

	if (fd < 0 || fstat(fd, &status) != 0)
		return bytes;
	bytes.resize((size_t)status.st_size);
	size_t got = 0;
	while (got < bytes.size()) {
		ssize_t n = pread(fd, &bytes[got], bytes.size() - got, (off_t)got);
		if (n <= 0)
			break;
		got += (size_t)n;
	}
	bytes.resize(got);
	return bytes;
}

void empty_output(int fd)
{
	if (fd >= 0) {
		if (ftruncate(fd, 0) != 0) {
			/* the next run's output would follow this one's: nothing better to do */
		}
		lseek(fd, 0, SEEK_SET);
	}
}

/* A thread's state letter and CPU time (ns) as /proc shows them; false if it is gone. */
bool thread_activity(pid_t pid, int tid, char &state, uint64_t &cpu)
{
	char path[64], text[512];

	snprintf(path, sizeof path, "/proc/%d/task/%d/stat", (int)pid, tid);
	if (read_small_file(path, text, sizeof text) <= 0)
		return false;
	char *paren = strrchr(text, ')');
	if (paren == nullptr)
		return false;
	unsigned long long user = 0, system = 0;
	if (sscanf(paren + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user,
	    &system) != 3)
		return false;
	cpu = (user + system) * (1000000000ull / (uint64_t)sysconf(_SC_CLK_TCK));
	return true;
}

struct Running {
	uint64_t since = 0;	/* when it was let go */
	uint64_t cpu_then = 0;
	bool cpu_read = false;
	Request last;		/* the call it was let go from */
	bool created = false;	/* not started yet: waits for its creator's word */
	int creator = -1;
};

/* The time the runs took, and how many there were, for the cost of one. */
uint64_t run_time_ns;
long runs_made;

/*
 * One run: the server forks, and threads go on one at a time as
 * "choose" picks them, until the process ends, no thread can go on, or
 * "choose" gives up.
 */
struct RunDriver {
	Server &server;
	ScheduleShared *shared;
	Objects objects;
	const Chooser &choose;
	Search *search;
	RunResult result;
	std::map<int, Running> running;
	std::set<int> aside;		/* set aside by the watchdog, still running */
	std::set<int> ended;
	int highest = 0;
	bool exit_taken = false;
	bool killed = false;
	uint64_t kill_deadline = 0;
	uint32_t done_before = 0;
	int spins_let_go = 0;

	RunDriver(Server &s, const Objects &o, const Chooser &c, Search *f)
	    : server(s), shared(s.shared), objects(o), choose(c), search(f) {}

	bool process_ended() const
	{
		return shared->runs_done.load(std::memory_order_acquire) != done_before;
	}

	void kill_run()
	{
		pid_t pid = shared->run_pid.load(std::memory_order_acquire);
		if (pid > 0 && !killed)
			kill(pid, SIGKILL);
		killed = true;
	}

	void let_go(Slot &slot, uint32_t state)
	{
		slot.state.store(state, std::memory_order_release);
		slot.go.fetch_add(1, std::memory_order_release);
		futex_wake(&slot.go);
	}

	/* Every file as at the snapshot, every slot free, and the server asked for a run. */
	void begin()
	{
		reset_transport(server);
		if (server.input >= 0)
			lseek(server.input, 0, SEEK_SET);
		empty_output(server.output);
		empty_output(server.errors);
		for (int i = 0; i <= server.highest_slot + 64 && i < (int)schedule_slots; i++) {
			Slot &slot = shared->slots[i];
			slot.state.store(SLOT_FREE);
			slot.create_failed = 0;
			slot.request.sequence = 0;
			slot.tid = 0;
		}
		done_before = shared->runs_done.load(std::memory_order_acquire);
		running[0].since = monotonic_now();
		shared->command.fetch_add(1, std::memory_order_release);
		futex_wake(&shared->command);
	}

	/* The process is ending: whatever still comes to a choice point goes on. */
	void let_ended_threads_go()
	{
		for (int thread = 0; thread <= highest + 2 && thread < (int)schedule_slots; thread++) {
			Slot &slot = shared->slots[thread];
			if (slot.state.load(std::memory_order_acquire) == SLOT_POSTED && ended.count(thread))
				let_go(slot, SLOT_RUNNING);
		}
	}

	/* True if the thread reached no choice point for too long: it is set aside. */
	bool watchdog(int thread, Running &run, uint64_t now)
	{
		Slot &slot = shared->slots[thread];
		uint64_t spent = now - run.since;
		if (spent <= watchdog_ns || exit_taken || killed)
			return false;
		char letter = '?';
		uint64_t cpu = 0;
		bool seen = slot.tid > 0 && thread_activity(shared->run_pid.load(), slot.tid, letter, cpu);
		if (seen && !run.cpu_read) {
			run.cpu_then = cpu;
			run.cpu_read = true;
		}
		bool blocked = letter == 'S' || letter == 'D';
		if (!blocked && !(seen && cpu - run.cpu_then >= watchdog_ns) && spent <= 10 * watchdog_ns)
			return false;
		result.set_aside.push_back("thread " + std::to_string(thread) +
		    " reached no choice point for 200 ms after " + choice_call_name(run.last) +
		    (blocked ? " (it is blocked in a call threadline does not see)" :
		    " (it spins, on a plain flag or an atomic)"));
		aside.insert(thread);
		return true;
	}

	void welcome_back()
	{
		for (auto it = aside.begin(); it != aside.end();)
			it = shared->slots[*it].state.load() == SLOT_POSTED ? aside.erase(it) : std::next(it);
	}

	/* Waits until every running thread is at a choice point; false if the process ended. */
	bool wait_for_choice_points()
	{
		for (;;) {
			uint32_t bell = shared->doorbell.load(std::memory_order_acquire);
			if (process_ended())
				return false;
			uint64_t now = monotonic_now();
			if ((exit_taken || killed) && kill_deadline == 0)
				kill_deadline = now + end_wait_ns;
			if (kill_deadline != 0 && now > kill_deadline)
				kill_run();
			if (exit_taken)
				let_ended_threads_go();
			bool all_posted = true;
			for (auto it = running.begin(); it != running.end();) {
				Slot &slot = shared->slots[it->first];
				bool failed = it->second.created && slot.create_failed;
				if (slot.state.load(std::memory_order_acquire) == SLOT_POSTED || failed) {
					it = running.erase(it);
					continue;
				}
				/* A new thread waits for its creator's word: the creation may have failed. */
				bool unborn = it->second.created && running.count(it->second.creator);
				if (!unborn && watchdog(it->first, it->second, now)) {
					it = running.erase(it);
					continue;
				}
				all_posted = false;
				++it;
			}
			if (all_posted && !exit_taken && !killed) {
				welcome_back();
				return true;
			}
			futex_wait(&shared->doorbell, bell, 20000000);
		}
	}

	/* The threads at choice points, with the joins' threads by number. */
	std::map<int, Request> collect_waiting()
	{
		std::map<int, Request> waiting;
		for (int thread = 0; thread <= highest + 2 && thread < (int)schedule_slots; thread++) {
			Slot &slot = shared->slots[thread];
			if (slot.state.load(std::memory_order_acquire) != SLOT_POSTED)
				continue;
			highest = std::max(highest, thread);
			objects.learn_handle(thread, slot.handle);
			waiting[thread] = slot.request;
		}
		for (auto &[thread, request] : waiting)
			if (request.kind == CP_JOIN) {
				int joined = objects.thread_of_handle(request.object);
				request.other = joined >= 0 ? (uint64_t)joined + 1 : 0;
			}
		return waiting;
	}

	void stop(RunResult::End end)
	{
		result.end = end;
		result.out = take_output(server.output);
		kill_run();
	}

	/* No thread can go on for real: wait for one set aside, or end the run. */
	void none_able(const std::map<int, Request> &waiting)
	{
		if (!aside.empty()) {
			/* Only a thread set aside may change something: wait for it a while. */
			uint64_t until = monotonic_now() + aside_wait_ns;
			bool back = false;
			while (!back && monotonic_now() < until && !process_ended()) {
				uint32_t bell = shared->doorbell.load();
				for (int thread : aside)
					back = back || shared->slots[thread].state.load() == SLOT_POSTED;
				if (!back)
					futex_wait(&shared->doorbell, bell, 20000000);
			}
			if (back || process_ended()) {
				welcome_back();
				return;
			}
			stop(RunResult::WATCHDOG);
		} else if (!waiting.empty()) {
			/* No thread can go on (but by a wake-up from nothing): a deadlock. */
			result.blocked.clear();
			for (const auto &[thread, request] : waiting)
				result.blocked.push_back(objects.blocked(thread, request));
			if (search != nullptr)
				search->observe(waiting);
			stop(RunResult::DEADLOCK);
		} else {
			exit_taken = true;	/* every thread ended: the process is ending */
		}
	}

	/* Lets "thread" take its step. */
	void grant(int thread, std::map<int, Request> &waiting)
	{
		Request request = waiting[thread];
		Slot &slot = shared->slots[thread];
		slot.result = objects.take(thread, request);
		result.schedule.push_back(thread);
		result.steps.push_back({thread, request});
		Running &went = running[thread];
		went = Running();
		went.since = monotonic_now();
		went.last = request;
		if (request.kind == CP_CREATE && request.object < schedule_slots) {
			Running &child = running[(int)request.object];
			child.since = monotonic_now();
			child.created = true;
			child.creator = thread;
			child.last.kind = CP_START;
			highest = std::max(highest, (int)request.object);
		}
		if (request.kind == CP_END) {
			running.erase(thread);
			ended.insert(thread);
		}
		if (request.kind == CP_EXIT) {
			running.clear();
			exit_taken = true;
			if (search != nullptr) {
				waiting.erase(thread);
				search->observe(waiting);
			}
		}
		let_go(slot, request.kind == CP_END ? SLOT_GONE : SLOT_RUNNING);
	}

	/* One state: whoever may go on, as chosen. */
	void step()
	{
		std::map<int, Request> waiting = collect_waiting();
		std::set<int> able, able_for_real;
		for (const auto &[thread, request] : waiting) {
			Able can = objects.able(thread, request);
			if (can != Able::NO)
				able.insert(thread);
			if (can == Able::YES)
				able_for_real.insert(thread);
		}
		if (able_for_real.empty())
			let_spinners_go(objects, waiting, able, able_for_real, spins_let_go,
			    result.steps.size());
		if (able_for_real.empty()) {
			none_able(waiting);
			return;
		}
		if (result.steps.size() >= most_steps) {
			result.set_aside.push_back("a run went on for " + std::to_string(most_steps) +
			    " steps: a loop that never ends?");
			stop(RunResult::WATCHDOG);
			return;
		}
		bool diverged = false;
		int thread = choose(waiting, able, diverged);
		if (thread < 0) {
			result.end = diverged ? RunResult::DIVERGED : RunResult::REDUNDANT;
			kill_run();
			return;
		}
		grant(thread, waiting);
	}

	RunResult run()
	{
		uint64_t started = monotonic_now();
		begin();
		while (wait_for_choice_points())
			step();
		result.status = shared->run_status;
		server.highest_slot = std::max(server.highest_slot, highest);
		if (result.end == RunResult::EXITED || result.end == RunResult::REDUNDANT ||
		    result.end == RunResult::DIVERGED)
			result.out = take_output(server.output);
		result.err = take_output(server.errors);
		result.ended_at = monotonic_now();
		run_time_ns += result.ended_at - started;
		runs_made++;
		return result;
	}
};

RunResult execute_run(Server &server, const Objects &objects, const Chooser &choose,
    Search *search = nullptr)
{
	RunDriver driver(server, objects, choose, search);
	return driver.run();
}

/* The default choice when no schedule says: the thread that ran last, or the lowest. */
int default_choice(const std::set<int> &able, int last)
{
	if (able.count(last))
		return last;
	return able.empty() ? -1 : *able.begin();
}

/* The program's output, indented, for the text report. */
void write_indented(FILE *out, const std::string &bytes)
{
	size_t at = 0;

	if (bytes.empty()) {
		fputs("    (nothing)\n", out);
		return;
	}
	while (at < bytes.size()) {
		size_t end = bytes.find('\n', at);
		size_t length = (end == std::string::npos ? bytes.size() : end) - at;
		fputs("    | ", out);
		fwrite(bytes.data() + at, 1, length, out);
		if (end == std::string::npos) {
			fputs(" (no line feed)\n", out);
			break;
		}
		fputc('\n', out);
		at = end + 1;
	}
}

/* The program's names for its objects, once the snapshot's modules are read. */
DebugInfo *object_names;

/* Reads them from the snapshot, process pid, whose children share its layout. */
void read_object_names(pid_t pid)
{
	std::string error;

	if (object_names == nullptr)
		object_names = debug_info_open(pid, error);
}

std::string describe_blocked(const Blocked &b)
{
	/* The variable as the program names it, not the C library's fields within. */
	std::string name = debug_info_variable(object_names, b.object);
	name = name.substr(0, name.find(".__"));
	std::string text = "thread " + std::to_string(b.thread) + " waits in " + b.waits_in +
	    " on " + (name.empty() ? hex(b.object) : name);
	if (b.held_by >= 0)
		text += b.waits_in == "pthread_join" ?
		    ", for thread " + std::to_string(b.held_by) + " to end" :
		    ", held by thread " + std::to_string(b.held_by);
	else if (b.waits_in == "pthread_cond_wait")
		text += ", for a signal that no thread will send";
	return text;
}

std::string status_text(int status)
{
	if (WIFSIGNALED(status)) {
		int number = WTERMSIG(status);
		return std::string("killed by signal ") + std::to_string(number) + " (" +
		    strsignal(number) + ")";
	}
	return "status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 0);
}

/* Where two runs of one schedule went apart, or empty if they did not. */
std::string compare_runs(const RunResult &first, const RunResult &again)
{
	size_t n = std::min(first.steps.size(), again.steps.size());

	for (size_t i = 0; i < n; i++) {
		const auto &[a_thread, a] = first.steps[i];
		const auto &[b_thread, b] = again.steps[i];
		bool same = a_thread == b_thread && a.kind == b.kind && a.object == b.object &&
		    (a.kind != CP_OUTPUT || (a.value == b.value && a.other == b.other));
		if (!same) {
			std::string text = "at step " + std::to_string(i + 1) + ", thread " +
			    std::to_string(b_thread) + " ";
			if (a.kind == CP_OUTPUT && b.kind == CP_OUTPUT)
				return text + "wrote other bytes to standard output than the first time";
			return text + "came to " + choice_call_name(b) + " where the first time it came to " +
			    choice_call_name(a);
		}
	}
	if (first.steps.size() != again.steps.size())
		return "after step " + std::to_string(n) + ", the runs took different numbers of steps";
	if (first.out != again.out)
		return "its standard output differs, though every call came in the same order";
	if (first.status != again.status)
		return "it ended differently (" + status_text(first.status) + ", then " +
		    status_text(again.status) + ")";
	return "";
}

struct Outcome {
	std::string out;
	int status;
	long executions = 0;
	std::string schedule;
	std::string err;	/* of the run whose schedule is shown */
};

} /* namespace */

bool parse_explore_option(int option, const char *argument, bool &explore, std::string &replay,
    ExploreOptions &options)
{
	char *end;

	switch (option) {
	case 'e':
		explore = true;
		return true;
	case 'p': {
		std::vector<int> schedule;
		if (!parse_schedule(argument, schedule)) {
			fprintf(stderr, "threadline: --replay %s: not a schedule (thread numbers, such as "
			    "0x3.1.2x2)\n", argument);
			return false;
		}
		replay = argument;
		return true;
	}
	case 'b':
		options.budget = strtol(argument, &end, 10);
		if (*end != '\0' || options.budget < 1 || options.budget > 100000000) {
			fprintf(stderr, "threadline: --budget %s: not a count of runs\n", argument);
			return false;
		}
		return true;
	case 'R':
		options.report = argument;
		return true;
	case 'n':
		options.spurious = false;
		return true;
	default:
		return false;
	}
}

namespace {

/* The runs of one exploration, and what they found. */
struct Exploration {
	const ExploreOptions &options;
	char **argv;
	std::string program;
	Server &server;
	bool memory;
	long budget;
	Search search;
	Objects fresh;
	std::vector<Outcome> outcomes;
	std::map<std::pair<std::string, int>, size_t> outcome_of;
	std::vector<RunResult> deadlocks, crashes, watchdogs;
	std::vector<std::string> not_exhaustive;
	std::set<std::string> reasons;
	std::vector<Run> runs;
	long executions = 0, sampled = 0, redundant = 0;
	bool exhaustive = true;
	bool diverged = false;
	bool nondeterministic = false;
	bool more = false;
	std::string divergence;
	RunResult first;
	Chooser by_search;

	Exploration(const ExploreOptions &o, char **a, Server &s, bool m)
	    : options(o), argv(a), program(a[0]), server(s), memory(m),
	      budget(o.budget > 0 ? o.budget : default_budget)
	{
		fresh.spurious = options.spurious;
		by_search = [this](const std::map<int, Request> &waiting, const std::set<int> &able,
		    bool &went_apart) { return search.choose(waiting, able, went_apart); };
	}

	/* What one run found, counted. */
	void keep(RunResult &run)
	{
		collect_races(run.steps, run.out, run.status, schedule_text(run.schedule),
		    run.end != RunResult::REDUNDANT && run.end != RunResult::DIVERGED);
		if (options.orders && run.end != RunResult::REDUNDANT) {
			Run recorded;
			std::string why;
			if (read_transport(server.transport, run.ended_at, recorded, why)) {
				recorded.title = base_of(program);
				recorded.wait_status = run.status;
				runs.push_back(std::move(recorded));
			}
		}
		for (const std::string &why : run.set_aside) {
			nondeterministic = true;
			exhaustive = false;
			if (reasons.insert(why).second)
				not_exhaustive.push_back(why);
		}
		std::string schedule = schedule_text(run.schedule);
		switch (run.end) {
		case RunResult::DEADLOCK:
			deadlocks.push_back(run);
			break;
		case RunResult::WATCHDOG:
			watchdogs.push_back(run);
			break;
		case RunResult::REDUNDANT:
			redundant++;
			return;
		default:
			break;
		}
		if (run.end == RunResult::EXITED) {
			if (WIFSIGNALED(run.status)) {
				crashes.push_back(run);
				executions++;
				return;
			}
			auto key = std::make_pair(run.out, run.status);
			auto found = outcome_of.find(key);
			if (found == outcome_of.end()) {
				outcome_of[key] = outcomes.size();
				outcomes.push_back(Outcome{run.out, run.status, 0, schedule, run.err});
				found = outcome_of.find(key);
			}
			outcomes[found->second].executions++;
		}
		executions++;
	}

	/* The first run, and the same schedule again: a program that a schedule does not decide shows here. */
	void first_runs()
	{
		search.begin_run();
		first = execute_run(server, fresh, by_search, &search);
		if (memory_places_changed(server.shared))
			return;
		if (first.end != RunResult::REDUNDANT) {
			if (server.shared->clock_read.load()) {
				/*
				 * A clock read in whole seconds shows a difference only in
				 * another second; time() ticks a few ms late.
				 */
				struct timespec now;
				clock_gettime(CLOCK_REALTIME, &now);
				uint64_t wait = 1000000000u - (uint64_t)now.tv_nsec + 50000000u;
				struct timespec rest = {(time_t)(wait / 1000000000u), (long)(wait % 1000000000u)};
				nanosleep(&rest, nullptr);
			}
			std::vector<int> again_schedule = first.schedule;
			size_t at = 0;
			int last = -1;
			Chooser same = [&](const std::map<int, Request> &, const std::set<int> &able,
			    bool &went_apart) {
				went_apart = false;
				if (at >= again_schedule.size() || !able.count(again_schedule[at])) {
					went_apart = true;
					return -1;
				}
				last = again_schedule[at++];
				return last;
			};
			RunResult again = execute_run(server, fresh, same);
			std::string difference = compare_runs(first, again);
			if (!difference.empty() && again.end != RunResult::WATCHDOG &&
			    first.end != RunResult::WATCHDOG) {
				diverged = true;
				divergence = "the same schedule (" + schedule_text(first.schedule) +
				    ") ran twice and went apart: " + difference;
			}
		}
		if (!diverged)
			keep(first);
	}

	/*
	 * The search, then sampling once it has taken nine tenths of the
	 * budget: a space a little smaller than the budget is still explored
	 * whole, and a larger one still gets a tenth of its runs sampled.
	 */
	void search_on()
	{
		more = !diverged && search.next_run();
		while (more && executions + redundant < budget) {
			if (!search.sampling() && executions + redundant >= budget - budget / 10) {
				/* Larger than the budget: the rest of it is sampled. */
				search.start_sampling(3);
			}
			search.begin_run();
			RunResult run = execute_run(server, fresh, by_search, &search);
			if (memory_places_changed(server.shared))
				return;
			if (run.end == RunResult::DIVERGED) {
				diverged = true;
				size_t depth = search.divergence_depth;
				divergence = "a run through the same steps as an earlier one went apart at step " +
				    std::to_string(depth + 1) + ": thread " +
				    std::to_string(search.divergence_thread) + " came to " + search.divergence_now +
				    " where it had come to " + search.divergence_was + " (schedule " +
				    schedule_text(run.schedule) + ")";
				break;
			}
			if (search.sampling())
				sampled++;
			keep(run);
			more = search.next_run();
		}
	}

	/* The races' lines and variables, and the spins', from the snapshot's modules. */
	void name_races()
	{
		::name_races(server.pid);
		read_object_names(server.pid);
		for (const std::string &why : spin_reasons()) {
			exhaustive = false;
			not_exhaustive.push_back(why);
		}
	}


	void settle_reasons()
	{
		if (search.sampling() || (more && !diverged)) {
			exhaustive = false;
			std::string why = "the budget of " + std::to_string(budget) + " runs ended the search";
			if (sampled > 0)
				why += "; " + std::to_string(sampled) +
				    " runs were sampled with random priorities (PCT, bugs of depth 3: each run "
				    "finds one with a probability of at least 1/(threads x steps^2), steps " +
				    std::to_string(search.longest) + ")";
			not_exhaustive.insert(not_exhaustive.begin(), why);
		}
		if (server.shared->unscheduled.load()) {
			exhaustive = false;
			not_exhaustive.push_back("the program made more than " + std::to_string(schedule_slots) +
			    " threads: those beyond ran without waiting at their choice points");
		}
		if (diverged) {
			exhaustive = false;
			not_exhaustive.insert(not_exhaustive.begin(),
			    "the program does something no schedule decides (the time, its pid, its input): " +
			    divergence);
		}

	}

	void write_findings() const
	{
		for (const RunResult &d : deadlocks) {
			fprintf(stderr, "threadline: deadlock, schedule %s\n", schedule_text(d.schedule).c_str());
			for (const Blocked &b : d.blocked)
				fprintf(stderr, "threadline:   %s\n", describe_blocked(b).c_str());
			fprintf(stderr, "threadline:   output so far:\n");
			write_indented(stderr, d.out);
		}
		for (const RunResult &c : crashes)
			fprintf(stderr, "threadline: crash: %s, schedule %s\n", status_text(c.status).c_str(),
			    schedule_text(c.schedule).c_str());
		for (const RunResult &w : watchdogs)
			fprintf(stderr, "threadline: watchdog stop: %s, schedule %s\n",
			    w.set_aside.empty() ? "no thread could go on" : w.set_aside.back().c_str(),
			    schedule_text(w.schedule).c_str());
		write_races(stderr);
	}

	void write_text(double seconds) const
	{
		std::string name = base_of(program);
		fprintf(stderr, "threadline: %s: %ld run%s explored in %.1f s (%.3f ms a run), %s\n",
		    name.c_str(), executions, executions == 1 ? "" : "s", seconds,
		    runs_made > 0 ? (double)run_time_ns / 1e6 / (double)runs_made : 0.0,
		    exhaustive ? "exhaustive (every order of its calls that can change what it does)" :
		    "not exhaustive");
		for (const std::string &why : not_exhaustive)
			fprintf(stderr, "threadline: not exhaustive: %s\n", why.c_str());
		write_granularity_note(stderr);
		if (diverged) {
			fprintf(stderr, "threadline: its outputs are not shown: they depend on more than "
			    "the schedule\n");
		} else {
			fprintf(stderr, "threadline: %zu distinct output%s\n", outcomes.size(),
			    outcomes.size() == 1 ? "" : "s");
			for (size_t i = 0; i < outcomes.size(); i++) {
				if (i == shown_outputs) {
					fprintf(stderr, "threadline: and %zu more outputs%s\n", outcomes.size() - i,
					    options.report.empty() ? " (--report FILE lists them all)" :
					    ", in the report");
					break;
				}
				fprintf(stderr, "threadline: output %zu: %ld run%s, %s, schedule %s\n", i + 1,
				    outcomes[i].executions, outcomes[i].executions == 1 ? "" : "s",
				    status_text(outcomes[i].status).c_str(), outcomes[i].schedule.c_str());
				write_indented(stderr, outcomes[i].out);
				if (!outcomes[i].err.empty()) {
					fputs("threadline:   and on its standard error:\n", stderr);
					write_indented(stderr, outcomes[i].err);
				}
			}
			write_findings();
		}
		if (nondeterministic && !diverged)
			fprintf(stderr, "threadline: runs with a thread set aside are not repeatable by "
			    "their schedule\n");
		if (options.orders && !diverged && !runs.empty()) {
			/* The orders that held in every run explored (sampled, if not exhaustive). */
			std::string count = std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs");
			write_orders(stderr, runs, exhaustive ? "proven in all " + count + " explored" :
			    "in all " + count + " sampled");
		}

	}

	nlohmann::json report() const
	{
		using nlohmann::json;
		json report;
		report["program"] = bytes_as_characters(program);
		json arguments = json::array();
		for (char **arg = argv + 1; *arg != nullptr; arg++)
			arguments.push_back(bytes_as_characters(*arg));
		report["arguments"] = arguments;
		report["exhaustive"] = exhaustive;
		report["granularity"] = granularity_name();
		report["executions"] = executions;
		json outputs = json::array();
		if (!diverged)
			for (const Outcome &o : outcomes)
				outputs.push_back({{"stdout", bytes_as_characters(o.out)},
				    {"status", WIFEXITED(o.status) ? WEXITSTATUS(o.status) : 128 + WTERMSIG(o.status)},
				    {"executions", o.executions}, {"schedule", o.schedule}});
		report["outputs"] = outputs;
		json deadlock_list = json::array();
		for (const RunResult &d : deadlocks) {
			json blocked = json::array();
			for (const Blocked &b : d.blocked)
				blocked.push_back({{"thread", b.thread}, {"waits_in", b.waits_in},
				    {"object", hex(b.object)},
				    {"held_by", b.held_by >= 0 ? json(b.held_by) : json(nullptr)}});
			deadlock_list.push_back({{"schedule", schedule_text(d.schedule)},
			    {"stdout", bytes_as_characters(d.out)}, {"blocked", blocked}});
		}
		report["deadlocks"] = deadlock_list;
		json crash_list = json::array();
		for (const RunResult &c : crashes)
			crash_list.push_back({{"schedule", schedule_text(c.schedule)},
			    {"signal", WTERMSIG(c.status)}, {"stdout", bytes_as_characters(c.out)}});
		for (const RunResult &w : watchdogs)
			crash_list.push_back({{"schedule", schedule_text(w.schedule)},
			    {"watchdog", w.set_aside.empty() ? "" : w.set_aside.back()},
			    {"stdout", bytes_as_characters(w.out)}});
		report["crashes"] = crash_list;
		report["races"] = diverged ? json::array() : races_json();
		report["not_exhaustive_because"] = not_exhaustive;
		return report;
	}

	/*
	 * The JSON report, written as threadline writes its views: the target
	 * replaced whole, a link followed, a device or pipe written into;
	 * false if it cannot be written.
	 */
	bool write_report() const
	{
		if (options.report.empty())
			return true;
		std::string text = this->report().dump(2) + "\n", error;
		OutFile out;
		bool written = out_open(out, options.report, error) && out_begin(out, error);
		if (written && fwrite(text.data(), 1, text.size(), out.file) != text.size())
			written = false;
		if (written)
			written = out_commit(out, error);
		else
			out_discard(out);
		if (!written) {
			fprintf(stderr, "threadline: %s: %s\n", options.report.c_str(),
			    error.empty() ? strerror(errno) : error.c_str());
			return false;
		}
		fprintf(stderr, "threadline: report written to %s\n", options.report.c_str());
		return true;
	}
};

/*
 * The program's standard input, read once for every run, in input (-1
 * from a terminal); false, with the reason, if it could not be kept
 * whole: every run would have another input than the one given.
 */
bool read_input(int &input, std::string &error)
{
	input = -1;
	if (isatty(STDIN_FILENO))
		return true;
	input = memfd_create("threadline-input", MFD_CLOEXEC);
	if (input < 0) {
		error = std::string("standard input: the copy kept for the runs: ") + strerror(errno);
		return false;
	}
	char buffer[65536];
	ssize_t got;
	while ((got = safe_read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
		if (full_write(input, buffer, (size_t)got) != 0) {
			error = std::string("standard input: the copy kept for the runs: ") +
			    strerror(errno);
			return false;
		}
	if (got < 0) {
		error = std::string("standard input: ") + strerror(errno);
		return false;
	}
	lseek(input, 0, SEEK_SET);
	return true;
}

} /* namespace */

int explore_main(char **argv, const std::string &library, const ExploreOptions &options)
{
	std::string program = argv[0];
	Server server;
	std::string error;
	int exec_error = 0;
	int input = -1;

	if (!read_input(input, error)) {
		fprintf(stderr, "threadline: --explore: %s\n", error.c_str());
		return 125;
	}

	bool memory = strcmp(granularity_name(), "memory") == 0;
	if (!start_server(argv, library, input, true, options.spurious, memory, server, exec_error,
	    error)) {
		fprintf(stderr, "threadline: %s: %s\n", program.c_str(), error.c_str());
		return 125;
	}
	if (exec_error != 0) {
		fprintf(stderr, "threadline: %s: %s\n", program.c_str(), strerror(exec_error));
		return exec_error == ENOENT ? 127 : 126;
	}
	if (server.ended_early) {
		fprintf(stderr, "threadline: %s ended (%s) before its first call that threadline "
		    "schedules: there is nothing to explore\n", program.c_str(),
		    status_text(server.exit_status).c_str());
		return 1;
	}

	/* Runs that find memory more threads touch than known: explored again from the start. */
	std::unique_ptr<Exploration> exploration;
	uint64_t started = monotonic_now();
	long learning = 0;
	for (;;) {
		begin_memory_round(server.shared);
		exploration = std::make_unique<Exploration>(options, argv, server, memory);
		exploration->first_runs();
		if (!memory_places_changed(server.shared))
			exploration->search_on();
		long runs = exploration->executions + exploration->redundant + 1;
		if (!memory_places_grew(server.shared, runs) || ++learning > exploration->budget)
			break;
	}
	exploration->name_races();
	stop_server(server);
	double seconds = (double)(monotonic_now() - started) / 1e9;
	exploration->settle_reasons();
	exploration->write_text(seconds);
	if (!exploration->write_report())
		return 125;
	return exploration->diverged || !exploration->deadlocks.empty() ||
	    !exploration->crashes.empty() || !exploration->watchdogs.empty() ? 1 : 0;
}

bool replay_traced(const std::string &schedule_text_given, char **argv, const std::string &library,
    int input_fd, TracedRun &traced, std::string &error)
{
	std::vector<int> schedule;
	Server server;

	traced = TracedRun();
	if (!parse_schedule(schedule_text_given, schedule)) {
		error = "--replay " + schedule_text_given + ": not a schedule (thread numbers such as 0x3.1.2)";
		return false;
	}
	bool memory = strcmp(granularity_name(), "memory") == 0;
	if (!start_server(argv, library, input_fd, false, true, memory, server, traced.exec_error,
	    error))
		return false;
	if (traced.exec_error != 0)
		return true;
	load_memory_places(server.shared);
	traced.transport = server.transport;
	if (server.ended_early) {
		traced.wait_status = server.exit_status;
		traced.ended_at = monotonic_now();
		return true;
	}
	size_t at = 0;
	int last = -1;
	bool left = false;
	Chooser follow = [&](const std::map<int, Request> &waiting, const std::set<int> &able,
	    bool &went_apart) {
		went_apart = false;
		int thread;
		if (at < schedule.size()) {
			thread = schedule[at];
			if (!able.count(thread) && !left) {
				left = true;
				auto found = waiting.find(thread);
				fprintf(stderr, "threadline: the run left its schedule at step %zu: thread %d %s\n",
				    at + 1, thread, found == waiting.end() ? "is not at a choice point" :
				    (std::string("cannot go on in ") + choice_call_name(found->second)).c_str());
			}
			if (!able.count(thread))
				thread = default_choice(able, last);
		} else {
			thread = default_choice(able, last);
		}
		at++;
		last = thread;
		return thread;
	};
	Objects objects;
	RunResult run = execute_run(server, objects, follow);
	if (run.end == RunResult::DEADLOCK) {
		replay_deadlock = true;
		read_object_names(server.pid);
		fprintf(stderr, "threadline: deadlock: no thread can go on; threadline ended the program\n");
		for (const Blocked &b : run.blocked)
			fprintf(stderr, "threadline:   %s\n", describe_blocked(b).c_str());
	}
	for (const std::string &why : run.set_aside)
		fprintf(stderr, "threadline: %s\n", why.c_str());
	if (!left && at < schedule.size())
		fprintf(stderr, "threadline: the run ended after %zu of the schedule's %zu steps\n", at,
		    schedule.size());
	traced.wait_status = run.status;
	traced.ended_at = run.ended_at;
	server.transport = -1;
	stop_server(server);
	return true;
}

bool replay_deadlocked(void)
{
	return replay_deadlock;
}
