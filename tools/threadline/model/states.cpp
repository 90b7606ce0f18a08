#include "model/states.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

const char *state_name(StateKind kind)
{
	switch (kind) {
	case ST_RUNNING: return "running";
	case ST_OFF_CPU: return "off CPU";
	case ST_CREATING: return "in pthread_create";
	case ST_JOINING: return "joining a thread";
	case ST_MUTEX: return "waiting for a mutex";
	case ST_COND: return "waiting on a condition";
	case ST_SEM: return "waiting on a semaphore";
	case ST_RWLOCK: return "waiting for a read-write lock";
	case ST_BARRIER: return "waiting at a barrier";
	case ST_SLEEP: return "asleep";
	case ST_UNSEEN: return "no event since";
	case ST_READY: return "ready, waiting for a CPU";
	case ST_KIND_COUNT: break;
	}
	return "?";
}

const char *state_word(StateKind kind)
{
	static const char *const words[ST_KIND_COUNT] = {
		"running", "off-cpu", "creating", "joining", "mutex", "condition",
		"semaphore", "rwlock", "barrier", "sleep", "unseen", "ready",
	};
	return kind < ST_KIND_COUNT ? words[kind] : "?";
}

const char *call_name(StateKind kind)
{
	switch (kind) {
	case ST_CREATING: return "pthread_create";
	case ST_JOINING: return "pthread_join";
	case ST_MUTEX: return "pthread_mutex_lock";
	case ST_COND: return "pthread_cond_wait";
	case ST_SEM: return "sem_wait";
	case ST_RWLOCK: return "pthread_rwlock_lock";
	case ST_BARRIER: return "pthread_barrier_wait";
	case ST_SLEEP: return "sleep";
	default: return "?";
	}
}

namespace {

bool ends_thread(uint16_t kind)
{
	return kind == EV_THREAD_RETURN || kind == EV_THREAD_EXIT ||
	    kind == EV_THREAD_CANCELLED || kind == EV_PROCESS_EXIT ||
	    kind == EV_FATAL_SIGNAL;
}

/* The wait that an event enters, or ST_KIND_COUNT. */
StateKind wait_entered(uint16_t kind)
{
	switch (kind) {
	case EV_CREATE_BEGIN: return ST_CREATING;
	case EV_JOIN_BEGIN: return ST_JOINING;
	case EV_MUTEX_LOCK: return ST_MUTEX;
	case EV_COND_WAIT: return ST_COND;
	case EV_SEM_WAIT: return ST_SEM;
	case EV_RWLOCK_ASK: return ST_RWLOCK;
	case EV_BARRIER_WAIT: return ST_BARRIER;
	case EV_SLEEP: return ST_SLEEP;
	default: return ST_KIND_COUNT;
	}
}

/* The wait that an event leaves, or ST_KIND_COUNT. */
StateKind wait_left(uint16_t kind)
{
	switch (kind) {
	case EV_CREATE_END: return ST_CREATING;
	case EV_JOIN_END: return ST_JOINING;
	case EV_MUTEX_LOCKED: return ST_MUTEX;
	case EV_COND_WOKEN: return ST_COND;
	case EV_SEM_WOKEN: return ST_SEM;
	case EV_RWLOCK_LOCKED: return ST_RWLOCK;
	case EV_BARRIER_DONE: return ST_BARRIER;
	case EV_AWAKE: return ST_SLEEP;
	default: return ST_KIND_COUNT;
	}
}

struct Wait {
	StateKind kind;
	uint64_t object;
	uint64_t since;
};

/* Appends a state, merged into the last one when it simply goes on. */
void add_state(std::vector<State> &states, uint64_t begin, uint64_t end,
    StateKind kind, uint64_t object, int cpu, StateKind call)
{
	if (end <= begin)
		return;
	if (!states.empty()) {
		State &last = states.back();
		if (last.end == begin && last.kind == kind && last.object == object &&
		    last.cpu == cpu && last.call == call) {
			last.end = end;
			return;
		}
	}
	states.push_back(State{begin, end, kind, object, cpu, call});
}

/* Ends the innermost wait that the event leaves; false if it was in none. */
bool leave_wait(ThreadStates &thread, std::vector<Wait> &waits, const Event &event,
    uint64_t now, Counts &counts)
{
	StateKind left = wait_left(event.kind);

	if (left == ST_KIND_COUNT)
		return false;
	for (size_t w = waits.size(); w-- > 0;)
		if (waits[w].kind == left && waits[w].object == event.object) {
			if (left == ST_CREATING)
				counts.in_create += now - waits[w].since;
			if (left == ST_JOINING)
				counts.in_join += now - waits[w].since;
			thread.calls.push_back(Call{left, event.object, waits[w].since, now, true});
			waits.erase(waits.begin() + (long)w);
			return true;
		}
	return false;
}

/* The failed tries and fatal signals of one event. */
void mark_event(const ThreadStates &thread, const Event &event, uint64_t now, bool left_wait,
    Derived &derived)
{
	if (event.kind == EV_RWLOCK_LOCKED && !left_wait && event.result != 0)
		derived.failed_tries.push_back(Mark{thread.thread, now, EV_RWLOCK_LOCKED,
		    event.object});
	if ((event.kind == EV_MUTEX_TRYLOCK || event.kind == EV_SEM_TRYWAIT) && event.result != 0)
		derived.failed_tries.push_back(Mark{thread.thread, now, (EventKind)event.kind,
		    event.object});
	if (event.kind == EV_FATAL_SIGNAL)
		derived.fatal_signals.push_back(Mark{thread.thread, now, EV_FATAL_SIGNAL,
		    (uint64_t)event.result});
}

/* One reading of a thread's clocks: at an event (running then), or a sample. */
struct Reading {
	uint64_t time, cpu_time;
	bool sampled;		/* a sample: whether it was running is not known */
	uint64_t ready;		/* the time it had waited for a CPU, at a sample */
	uint64_t slices;	/* the times it was given a CPU, at a sample */
};

/*
 * The stretch from one reading to the next: on a CPU for the share its
 * CPU clock advanced, ready for what is left of the time the gap's
 * samples say it waited for a CPU (credit, spent), off as "off" for the
 * rest; the running share first (then ready, then off) or last.
 * Returns whether the thread is running at its end.
 */
bool add_reading_stretch(ThreadStates &thread, const Reading &from, const Reading &to,
    uint64_t &credit, StateKind off, uint64_t object, int cpu, StateKind call, bool running_first)
{
	uint64_t length = to.time - from.time;
	uint64_t on_cpu = to.cpu_time > from.cpu_time ?
	    std::min(to.cpu_time - from.cpu_time, length) : 0;
	uint64_t ready = std::min(credit, length - on_cpu);
	credit -= ready;
	uint64_t blocked = length - on_cpu - ready;
	uint64_t at = from.time;

	if (running_first) {
		add_state(thread.states, at, at + on_cpu, ST_RUNNING, 0, cpu, call);
		add_state(thread.states, at + on_cpu, at + on_cpu + ready, ST_READY, 0, -1,
		    ST_KIND_COUNT);
		add_state(thread.states, at + on_cpu + ready, to.time, off, object, -1, ST_KIND_COUNT);
		/* Running nearly all along (the sampler itself takes the CPU a moment). */
		return length - on_cpu <= length / 8;
	}
	add_state(thread.states, at, at + blocked, off, object, -1, ST_KIND_COUNT);
	add_state(thread.states, at + blocked, at + blocked + ready, ST_READY, 0, -1, ST_KIND_COUNT);
	add_state(thread.states, at + blocked + ready, to.time, ST_RUNNING, 0, cpu, call);
	return on_cpu > 0;
}

/*
 * The running stretches of the threads already derived, when the whole
 * run was on one CPU: ascending, none overlapping another.
 */
struct CpuTaken {
	bool one_cpu = false;
	std::vector<std::pair<uint64_t, uint64_t>> taken;

	/* How long [begin, end) overlaps what is taken. */
	uint64_t overlap(uint64_t begin, uint64_t end) const
	{
		uint64_t sum = 0;
		auto at = std::lower_bound(taken.begin(), taken.end(),
		    std::make_pair(begin, (uint64_t)0));
		if (at != taken.begin())
			--at;
		for (; at != taken.end() && at->first < end; ++at)
			if (at->second > begin)
				sum += std::min(end, at->second) - std::max(begin, at->first);
		return sum;
	}

	void take(const ThreadStates &thread)
	{
		if (!one_cpu)
			return;
		size_t old = taken.size();
		for (const State &state : thread.states)
			if (state.kind == ST_RUNNING)
				taken.emplace_back(state.begin, state.end);
		/* What was taken before is in order already: only the new ones are sorted. */
		std::sort(taken.begin() + (long)old, taken.end());
		std::inplace_merge(taken.begin(), taken.begin() + (long)old, taken.end());
	}
};

/* A thread's samples of its clocks (Run::samples), as its gaps are derived. */
struct SampleCursor {
	const std::vector<const Event *> &samples;
	const CpuTaken &cpu_taken;
	size_t next = 0;
	uint64_t last_ready = 0;	/* its wait for a CPU, as last counted */
	bool running = true;		/* at the end of the last stretch */
	std::vector<Reading> readings;
};

/*
 * The stretches between the readings of one gap between two events.  At
 * an event the thread is running: the running share is put against it.
 * Between two samples, a thread running as the stretch began (it ran on
 * through the previous one, or was not given a CPU again since) ran
 * first; another ran last; and on one CPU, not where another thread ran:
 * so threads taking turns on one CPU are not drawn running at once.  Up
 * to an event, it ran last.
 */
void add_gap(ThreadStates &thread, SampleCursor &cursor, uint64_t credit, StateKind off,
    uint64_t object, int cpu, StateKind call)
{
	const std::vector<Reading> &readings = cursor.readings;

	for (size_t k = 0; k + 1 < readings.size(); k++) {
		const Reading &from = readings[k], &to = readings[k + 1];
		bool first = !from.sampled || (to.sampled && (cursor.running ||
		    (from.slices != 0 && to.slices == from.slices)));
		if (from.sampled && to.sampled && cursor.cpu_taken.one_cpu) {
			uint64_t length = to.time - from.time;
			uint64_t on_cpu = std::min(to.cpu_time - from.cpu_time, length);
			uint64_t at_start = cursor.cpu_taken.overlap(from.time, from.time + on_cpu);
			uint64_t at_end = cursor.cpu_taken.overlap(to.time - on_cpu, to.time);
			if (at_start != at_end)
				first = at_start < at_end;
		}
		cursor.running = add_reading_stretch(thread, from, to, credit, off, object, cpu,
		    call, first);
	}
}

/*
 * The stretch from event (at now) to the next one: on a CPU for the
 * share that its CPU clock advanced, off one for the rest, as the wait
 * it is inside if any.  Where the recorder's sampler read the thread's
 * clocks in between, the share is placed where it happened, and off a
 * CPU is ready for the time the thread waited on a run queue.
 */
void add_stretch(ThreadStates &thread, const std::vector<Wait> &waits, const Event &event,
    uint64_t now, const Event &next, SampleCursor &cursor)
{
	const std::vector<const Event *> &samples = cursor.samples;
	uint64_t then = std::max(now, next.time);
	StateKind call = waits.empty() ? ST_KIND_COUNT : waits.back().kind;
	StateKind off = waits.empty() ? ST_OFF_CPU : call;
	uint64_t object = waits.empty() ? 0 : waits.back().object;

	while (cursor.next < samples.size() && samples[cursor.next]->order < event.order)
		cursor.last_ready = std::max(cursor.last_ready, samples[cursor.next++]->object);
	/*
	 * The kernel adds a wait for a CPU to the count as the wait ends: the
	 * time ready within this gap is what the count grew by up to the
	 * first sample after it, spent on the gap's first time off.
	 */
	size_t after = cursor.next;
	while (after < samples.size() && samples[after]->order < next.order)
		after++;
	uint64_t ready_then = after < samples.size() ? samples[after]->object :
	    after > cursor.next ? samples[after - 1]->object : cursor.last_ready;
	uint64_t credit = ready_then > cursor.last_ready ? ready_then - cursor.last_ready : 0;

	cursor.readings.assign(1, Reading{now, event.cpu_time, false, 0, 0});
	for (; cursor.next < after; cursor.next++) {
		const Event &sample = *samples[cursor.next];
		const Reading &last = cursor.readings.back();
		cursor.readings.push_back(Reading{std::min(std::max(sample.time, last.time), then),
		    std::max(sample.cpu_time, last.cpu_time), true, sample.object, sample.other});
	}
	cursor.readings.push_back(Reading{then, std::max(next.cpu_time,
	    cursor.readings.back().cpu_time), false, 0, 0});
	add_gap(thread, cursor, credit, off, object, event.cpu, call);
	cursor.last_ready = std::max(cursor.last_ready, ready_then);
}

/*
 * The end of a thread last seen at time: one that never ended is drawn
 * to the end of the run, as the wait it was left in, or as unseen; its
 * calls still open end there.  Then its calls in order and its time
 * added up.
 */
void finish_thread(ThreadStates &thread, const std::vector<Wait> &waits, uint64_t time,
    uint64_t end_time, Counts &counts)
{
	thread.end = time;
	if (!thread.ended) {
		thread.end = std::max(time, end_time);
		if (waits.empty())
			add_state(thread.states, time, thread.end, ST_UNSEEN, 0, -1, ST_KIND_COUNT);
		else
			add_state(thread.states, time, thread.end, waits.back().kind,
			    waits.back().object, -1, ST_KIND_COUNT);
		for (const Wait &wait : waits) {
			if (wait.kind == ST_CREATING)
				counts.in_create += thread.end - wait.since;
			if (wait.kind == ST_JOINING)
				counts.in_join += thread.end - wait.since;
		}
	}
	for (const Wait &wait : waits)
		thread.calls.push_back(Call{wait.kind, wait.object, wait.since, thread.end, false});
	/* Outer calls first: by entry, the longer first. */
	std::sort(thread.calls.begin(), thread.calls.end(), [](const Call &a, const Call &b) {
		return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
	});
	for (const State &state : thread.states) {
		uint64_t length = state.end - state.begin;
		if (state.kind == ST_RUNNING)
			counts.running += length;
		else if (state.kind != ST_UNSEEN)
			counts.off_cpu += length;
		counts.in_state[state.kind] += length;
	}
}

/*
 * The states of one thread from its events, and the samples of its
 * clocks between them (in order): each stretch between two events is
 * on a CPU for the share that its CPU clock advanced, and off one for
 * the rest, as the wait it is inside if any.  A thread that never ended
 * is drawn to the end, as the wait it was left in, or as unseen.
 */
void derive_thread(ThreadStates &thread, const std::vector<const Event *> &events,
    const std::vector<const Event *> &samples, const CpuTaken &cpu_taken, uint64_t end_time,
    Derived &derived)
{
	SampleCursor cursor{samples, cpu_taken, 0, 0, true, {}};
	std::vector<Wait> waits;
	Counts &counts = derived.counts;
	std::set<int> cpus;
	uint64_t time = events.front()->time;

	thread.present = true;
	thread.begin = time;
	for (size_t i = 0; i < events.size(); i++) {
		const Event &event = *events[i];
		uint64_t now = std::max(time, event.time);
		time = now;
		if (event.cpu >= 0)
			cpus.insert(event.cpu);
		bool left_wait = leave_wait(thread, waits, event, now, counts);
		mark_event(thread, event, now, left_wait, derived);
		StateKind entered = wait_entered(event.kind);
		if (entered != ST_KIND_COUNT)
			waits.push_back(Wait{entered, event.object, now});
		if (ends_thread(event.kind)) {
			thread.ended = true;
			break;
		}
		if (i + 1 < events.size())
			add_stretch(thread, waits, event, now, *events[i + 1], cursor);
	}
	/* An exec that did not fail is said again with its errno. */
	const Event &last = *events.back();
	if (last.kind == EV_EXEC && last.result == 0)
		thread.ended = true;
	finish_thread(thread, waits, time, end_time, counts);
	thread.cpus.assign(cpus.begin(), cpus.end());
}

/* The holds of every lock, taken and released in the order of events. */
void derive_holds(const Run &run, Derived &derived)
{
	std::map<std::pair<int, uint64_t>, std::vector<size_t>> open;	/* thread, lock */
	std::map<uint64_t, int> holders;	/* of each mutex */
	std::set<uint64_t> mutexes;
	Counts &counts = derived.counts;

	auto take = [&](const Event &event, HoldKind kind, uint64_t object) {
		uint64_t key = kind == HOLD_MUTEX ? object : object | (1ull << 63);
		open[{event.thread, key}].push_back(derived.holds.size());
		derived.holds.push_back(Hold{event.thread, kind, object, event.time, 0, false});
		if (kind == HOLD_MUTEX) {
			int now = ++holders[object];
			counts.most_holders = std::max(counts.most_holders, now);
		}
	};
	auto release = [&](const Event &event, bool mutex, uint64_t object) {
		uint64_t key = mutex ? object : object | (1ull << 63);
		auto found = open.find({event.thread, key});
		if (found == open.end() || found->second.empty())
			return;
		Hold &hold = derived.holds[found->second.back()];
		found->second.pop_back();
		hold.end = std::max(hold.begin, event.time);
		hold.released = true;
		if (mutex)
			holders[object]--;
	};
	for (const Event &event : run.events) {
		switch (event.kind) {
		case EV_MUTEX_LOCKED:
		case EV_MUTEX_TRYLOCK:
			mutexes.insert(event.object);
			if (event.result == 0) {
				counts.mutex_acquisitions++;
				take(event, HOLD_MUTEX, event.object);
			}
			break;
		case EV_MUTEX_LOCK:
			mutexes.insert(event.object);
			break;
		case EV_MUTEX_UNLOCK:
			mutexes.insert(event.object);
			release(event, true, event.object);
			break;
		case EV_COND_WAIT:
			/* The wait gives the mutex up, and takes it back before it returns. */
			mutexes.insert(event.other);
			release(event, true, event.other);
			break;
		case EV_COND_WOKEN:
			take(event, HOLD_MUTEX, event.other);
			break;
		case EV_RWLOCK_LOCKED:
			if (event.result == 0) {
				bool write = event.other != 0;
				(write ? counts.rwlock_writes : counts.rwlock_reads)++;
				take(event, write ? HOLD_WRITE : HOLD_READ, event.object);
			}
			break;
		case EV_RWLOCK_UNLOCK:
			release(event, false, event.object);
			break;
		default:
			break;
		}
	}
	for (size_t i = 0; i < derived.holds.size(); i++)
		derived.threads[(size_t)derived.holds[i].thread].holds.push_back(i);
	for (Hold &hold : derived.holds)
		if (!hold.released) {
			const ThreadStates &thread = derived.threads[(size_t)hold.thread];
			hold.end = std::max(hold.begin, thread.end);
		}
	counts.mutexes = (int)mutexes.size();
}

/*
 * Workers that printed before their creator's first line after the
 * pthread_create that made them: by order, which is the order of the
 * lines in the output.
 */
void derive_early_lines(const Run &run, Derived &derived)
{
	std::map<int, uint64_t> created_by_order;	/* thread: its create-begin's order */
	for (const Event &event : run.events)
		if (event.kind == EV_CREATE_BEGIN && created_by_order.count((int)event.object) == 0)
			created_by_order[(int)event.object] = event.order;

	for (const ThreadStates &worker : derived.threads) {
		auto created = created_by_order.find(worker.thread);
		if (worker.thread == 0 || worker.creator < 0 || created == created_by_order.end() ||
		    worker.lines.empty())
			continue;
		const std::vector<const Event *> &creator_lines =
		    derived.threads[(size_t)worker.creator].lines;
		auto next = std::upper_bound(creator_lines.begin(), creator_lines.end(),
		    created->second, [](uint64_t order, const Event *line) {
			    return order < line->order;
		    });
		derived.counts.printing_workers++;
		if (next == creator_lines.end() || worker.lines.front()->order < (*next)->order)
			derived.counts.printed_before_creator++;
	}
}

/* Each thread's states, lines and counts; the threads and CPUs seen. */
void derive_threads(const Run &run, Derived &derived)
{
	Counts &counts = derived.counts;
	size_t count = derived.threads.size();
	std::vector<std::vector<const Event *>> by_thread(count), samples(count);
	std::set<int> event_cpus;
	for (const Event &event : run.events) {
		if (event.cpu >= 0)
			event_cpus.insert(event.cpu);
		if (event.thread >= 0)
			by_thread[(size_t)event.thread].push_back(&event);
	}
	for (const Event &sample : run.samples)
		if (sample.thread >= 0 && (size_t)sample.thread < count)
			samples[(size_t)sample.thread].push_back(&sample);

	/* A run whose events were all on one CPU: its threads took turns. */
	CpuTaken cpu_taken;
	cpu_taken.one_cpu = event_cpus.size() == 1 && !run.samples.empty();

	std::set<int> cpus;
	for (size_t number = 0; number < count; number++) {
		ThreadStates &thread = derived.threads[number];
		thread.thread = (int)number;
		thread.name = thread_name((int32_t)number);
		thread.lane = thread.name;
		if (number < run.threads.size()) {
			thread.creator = run.threads[number].creator;
			thread.lane = lane_name((int32_t)number, run.threads[number].routine);
		}
		if (by_thread[number].empty())
			continue;
		derive_thread(thread, by_thread[number], samples[number], cpu_taken, derived.end_time,
		    derived);
		cpu_taken.take(thread);
		cpus.insert(thread.cpus.begin(), thread.cpus.end());
		for (const Event *event : by_thread[number])
			if (event->kind == EV_LINE)
				thread.lines.push_back(event);
		counts.threads++;
		if (number == 0)
			continue;
		if (number < run.threads.size() && run.threads[number].role == "other")
			counts.others++;
		else
			counts.workers++;
	}
	derived.cpus.assign(cpus.begin(), cpus.end());
}

/* What one event adds to the counts of calls. */
void count_call(const Event &event, Counts &counts)
{
	switch (event.kind) {
	case EV_CREATE_END:
		(event.result == 0 ? counts.creations : counts.failed_creations)++;
		break;
	case EV_JOIN_END:
		if (event.result == 0)
			counts.joins++;
		break;
	case EV_DETACH: counts.detaches++; break;
	case EV_CANCEL: counts.cancels++; break;
	case EV_THREAD_EXIT: counts.thread_exits++; break;
	case EV_COND_WAIT: counts.cond_waits++; break;
	case EV_COND_SIGNAL: counts.cond_signals++; break;
	case EV_COND_BROADCAST: counts.cond_broadcasts++; break;
	case EV_SEM_WAIT: counts.sem_waits++; break;
	case EV_SEM_POST: counts.sem_posts++; break;
	case EV_SEM_TRYWAIT:
		if (event.result != 0)
			counts.failed_trywaits++;
		else
			counts.sem_waits++;
		break;
	case EV_MUTEX_TRYLOCK:
		if (event.result != 0)
			counts.failed_trylocks++;
		break;
	case EV_BARRIER_WAIT: counts.barrier_waits++; break;
	case EV_SLEEP: counts.sleeps++; break;
	case EV_LINE: counts.lines++; break;
	default: break;
	}
}

/* Lives, creations and joins, in the order of events. */
void derive_lives(const Run &run, Derived &derived)
{
	Counts &counts = derived.counts;
	size_t count = derived.threads.size();
	std::vector<bool> seen(count, false), gone(count, false);
	int alive = 0;

	for (const Event &event : run.events) {
		if (event.thread < 0)
			continue;
		if (!seen[(size_t)event.thread]) {
			seen[(size_t)event.thread] = true;
			counts.most_alive = std::max(counts.most_alive, ++alive);
		}
		if (ends_thread(event.kind) && !gone[(size_t)event.thread]) {
			gone[(size_t)event.thread] = true;
			alive--;
		}
		ThreadStates *target = event.object < count ?
		    &derived.threads[(size_t)event.object] : nullptr;
		if (event.kind == EV_CREATE_BEGIN && target != nullptr && !target->created) {
			target->created = true;
			target->created_at = event.time;
			if (target->creator < 0)
				target->creator = event.thread;
		}
		if (event.kind == EV_JOIN_END && event.result == 0 && target != nullptr) {
			target->joined = true;
			target->joined_at = event.time;
			target->joiner = event.thread;
		}
		count_call(event, counts);
	}
	for (const Mark &mark : derived.failed_tries)
		if (mark.kind == EV_RWLOCK_LOCKED)
			counts.failed_rwlock_tries++;
	for (const ThreadStates &thread : derived.threads)
		if (thread.present && !thread.ended)
			counts.alive_at_end++;
}

} /* namespace */

Derived derive(const Run &run)
{
	Derived derived;
	size_t count = run.threads.size();

	for (const Event &event : run.events)
		count = std::max(count, (size_t)event.thread + 1);
	derived.threads.resize(count);
	derived.end_time = run.end_time;
	for (const Event &event : run.events)
		derived.end_time = std::max(derived.end_time, event.time);
	derive_threads(run, derived);
	derive_lives(run, derived);
	derive_holds(run, derived);
	derive_early_lines(run, derived);
	return derived;
}
