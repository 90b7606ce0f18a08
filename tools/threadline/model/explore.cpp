/*
 * The search of threadline --explore (explore.h): the objects' rules,
 * the dependence of two steps, and the choice of the next schedule.
 */
#include "model/explore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

const uint64_t stdout_key = 1;
// The top two bits keep thread numbers of different meaning apart: for thread 2 the start key has
// 01 there and the end key 11, with the same 2 below.
const uint64_t thread_key = 1ull << 62;	/* a creation and the start */
const uint64_t end_key = 3ull << 62;	/* an end and the joins */

// The try-locks are left out because they can run while the lock is held and then answer EBUSY, so
// an unlock before them is not what makes them able.
bool is_lock(uint32_t kind)
{
	return kind == CP_MUTEX_LOCK || kind == CP_SPIN_LOCK || kind == CP_RWLOCK_LOCK;
}

bool is_unlock(uint32_t kind)
{
	return kind == CP_MUTEX_UNLOCK || kind == CP_SPIN_UNLOCK || kind == CP_RWLOCK_UNLOCK;
}

/* The objects a step touches, as keys. */
void keys_of(const Request &request, int thread, uint64_t keys[2], int &count)
{
	count = 0;
	switch (request.kind) {
	case CP_START:
		keys[count++] = thread_key | (uint64_t)thread;
		break;
	// The object of a creation is the new thread's number, so this is the same key that thread's
	// CP_START produces, which makes the two steps dependent.
	case CP_CREATE:
		keys[count++] = thread_key | request.object;
		break;
	case CP_END:
		keys[count++] = end_key | (uint64_t)thread;
		break;
	case CP_JOIN:
		/* other: the joined thread's number + 1, if it is known */
		if (request.other != 0)
			keys[count++] = end_key | (request.other - 1);
		break;
	case CP_OUTPUT:
		keys[count++] = stdout_key;
		break;
	// Both halves of a wait touch the mutex as well as the condition variable, so they depend on
	// plain locks and unlocks of that mutex too. These are the steps that need the second slot of
	// keys.
	case CP_COND_WAIT:
	case CP_COND_WOKEN:
		keys[count++] = request.object;
		keys[count++] = request.other;
		break;
	case CP_EXIT:
	case CP_NONE:
		break;
	case CP_READ:
	case CP_WRITE:
	case CP_ATOMIC_READ:
	case CP_ATOMIC_WRITE:
	case CP_ATOMIC_UPDATE:
		/* by granule, in memory.cpp */
		break;
	default:
		keys[count++] = request.object;
		break;
	}
}

/* False if the earlier step "before" must come first for "after" to be able. */
bool may_be_coenabled(const Request &before, int before_thread, const Request &after)
{
	// The lock could not run while the earlier step's thread still held the object, so the pair
	// cannot be swapped. add_races then goes on to older steps, where the competing lock is found.
	// The objects of a plain lock are not compared here, since add_races asks only about steps
	// already found dependent.
	if (is_unlock(before.kind) && (is_lock(after.kind) ||
	    (after.kind == CP_COND_WOKEN && after.other == before.object)))
		return false;
	/* A join waits for the end; the last to arrive at a barrier lets the others out. */
	if (before.kind == CP_END && after.kind == CP_JOIN && after.other == (uint64_t)before_thread + 1)
		return false;
	if (before.kind == CP_BARRIER_WAIT && after.kind == CP_BARRIER_DONE)
		return false;
	return true;
}

bool same_call(const Request &a, const Request &b)
{
	// The sequence number is not compared. The value counts for output alone, so a replay accepts,
	// for example, a store whose value differs from last time.
	return a.kind == b.kind && a.object == b.object && a.other == b.other &&
	    (a.kind != CP_OUTPUT || a.value == b.value);
}

} /* namespace */

const char *choice_call_name(const Request &request)
{
	switch (request.kind) {
	case CP_START: return "its start";
	case CP_END: return "its end";
	case CP_CREATE: return "pthread_create";
	case CP_JOIN: return "pthread_join";
	case CP_EXIT: return "exit";
	case CP_OUTPUT: return "a write to standard output";
	case CP_MUTEX_LOCK: return "pthread_mutex_lock";
	case CP_MUTEX_TRYLOCK: return "pthread_mutex_trylock";
	case CP_MUTEX_UNLOCK: return "pthread_mutex_unlock";
	case CP_COND_WAIT:
	case CP_COND_WOKEN: return "pthread_cond_wait";
	case CP_COND_SIGNAL: return "pthread_cond_signal";
	case CP_COND_BROADCAST: return "pthread_cond_broadcast";
	case CP_SEM_INIT: return "sem_init";
	case CP_SEM_WAIT: return "sem_wait";
	case CP_SEM_TRYWAIT: return "sem_trywait";
	case CP_SEM_POST: return "sem_post";
	case CP_RWLOCK_LOCK: return request.other ? "pthread_rwlock_wrlock" : "pthread_rwlock_rdlock";
	case CP_RWLOCK_TRYLOCK:
		return request.other ? "pthread_rwlock_trywrlock" : "pthread_rwlock_tryrdlock";
	case CP_RWLOCK_UNLOCK: return "pthread_rwlock_unlock";
	case CP_BARRIER_INIT: return "pthread_barrier_init";
	case CP_BARRIER_WAIT:
	case CP_BARRIER_DONE: return "pthread_barrier_wait";
	case CP_ONCE:
	case CP_ONCE_DONE: return "pthread_once";
	case CP_SPIN_LOCK: return "pthread_spin_lock";
	case CP_SPIN_TRYLOCK: return "pthread_spin_trylock";
	case CP_SPIN_UNLOCK: return "pthread_spin_unlock";
	case CP_READ: return "a read of memory";
	case CP_WRITE: return "a write of memory";
	case CP_ATOMIC_READ: return "an atomic load";
	case CP_ATOMIC_WRITE: return "an atomic store";
	case CP_ATOMIC_UPDATE: return "an atomic read-modify-write";
	default: return "a call";
	}
}

void step_keys(const Request &request, int thread, uint64_t keys[2], int &count)
{
	keys_of(request, thread, keys, count);
}

bool independent(const Request &a, int a_thread, const Request &b, int b_thread)
{
	uint64_t a_keys[2], b_keys[2];
	int a_count, b_count;

	// Two steps of one thread have a fixed order, so they count as dependent whatever they touch.
	if (a_thread == b_thread)
		return false;
	if (a.kind == CP_EXIT || b.kind == CP_EXIT)
		return false;
	// A memory access depends on another access that conflicts with it, and not on a lock or other
	// object step. This must come before the key comparison, because keys_of gives memory accesses
	// no keys.
	if (is_memory_access(a.kind) || is_memory_access(b.kind))
		return !(is_memory_access(a.kind) && is_memory_access(b.kind) && accesses_conflict(a, b));
	keys_of(a, a_thread, a_keys, a_count);
	keys_of(b, b_thread, b_keys, b_count);
	for (int i = 0; i < a_count; i++)
		for (int j = 0; j < b_count; j++)
			if (a_keys[i] == b_keys[j])
				return false;
	return true;
}

// Writes runs of one thread in short form: 0, 0, 0, 1, 0 becomes "0x3.1.0". parse_schedule reads
// the same form back.
std::string schedule_text(const std::vector<int> &schedule)
{
	std::string text;

	for (size_t i = 0; i < schedule.size();) {
		size_t j = i;
		while (j < schedule.size() && schedule[j] == schedule[i])
			j++;
		if (!text.empty())
			text += '.';
		text += std::to_string(schedule[i]);
		if (j - i > 1)
			text += "x" + std::to_string(j - i);
		i = j;
	}
	return text + schedule_places;
}

bool parse_schedule(const std::string &given, std::vector<int> &schedule)
{
	/* The places of the memory accesses that were choice points come after "@". */
	size_t mark = given.find('@');
	std::string text = given.substr(0, mark);
	const char *at = text.c_str();

	// Reset first, so that a schedule without "@" does not keep the places of one parsed before.
	parsed_places = Places();
	if (mark != std::string::npos && !parse_places(given.substr(mark + 1), parsed_places))
		return false;
	schedule.clear();
	if (*at == '\0')
		return false;
	for (;;) {
		char *end;
		// strtol would also take leading blanks and a sign, so a digit is demanded first. That
		// also refuses an empty part, as in "0..1" or "0.".
		if (*at < '0' || *at > '9')
			return false;
		// The base has to be 10: in "0x3" the parse must stop at the x and give thread 0 three
		// times, not read a hexadecimal 3. A number too large for long comes back as LONG_MAX and
		// fails the range check.
		long thread = strtol(at, &end, 10);
		long times = 1;
		if (thread >= (long)schedule_slots)
			return false;
		at = end;
		if (*at == 'x') {
			at++;
			if (*at < '0' || *at > '9')
				return false;
			times = strtol(at, &end, 10);
			if (times < 1 || times > 100000000)
				return false;
			at = end;
		}
		schedule.insert(schedule.end(), (size_t)times, (int)thread);
		// The limit on one repeat does not bound the sum of several, so the total is checked as
		// well. On a false return the schedule may hold the parts read so far.
		if (schedule.size() > 100000000)
			return false;
		if (*at == '\0')
			return true;
		if (*at != '.')
			return false;
		at++;
	}
}

/* The objects */

void Objects::learn_handle(int thread, uint64_t handle)
{
	// A handle that is met again is given to the newer thread, replacing the older entry.
	handles[handle] = thread;
}

int Objects::thread_of_handle(uint64_t handle) const
{
	auto found = handles.find(handle);
	return found != handles.end() ? found->second : -1;
}

const Objects::Waiter *Objects::waiter(uint64_t cond, int thread) const
{
	auto found = conds.find(cond);
	if (found == conds.end())
		return nullptr;
	for (const Waiter &w : found->second.waiters)
		if (w.thread == thread)
			return &w;
	return nullptr;
}

// A mutex not seen yet is free, and one that the thread itself owns counts as free for it.
bool Objects::mutex_free_for(uint64_t mutex, int thread) const
{
	auto found = mutexes.find(mutex);
	return found == mutexes.end() || found->second.owner == -1 || found->second.owner == thread;
}

// Tells whether the request could complete if it were chosen now, without changing any state.
// take() carries the step out and relies on this answer for the blocking calls: it does not check
// again that a mutex is free.
Able Objects::able(int thread, const Request &request) const
{
	switch (request.kind) {
	case CP_JOIN:
		// A join of an unknown thread (other is 0) is let through, since there is no end to wait
		// for.
		return request.other == 0 || ended((int)request.other - 1) ? Able::YES : Able::NO;
	case CP_MUTEX_LOCK:
	case CP_SPIN_LOCK: {
		auto found = mutexes.find(request.object);
		if (found == mutexes.end() || found->second.owner == -1)
			return Able::YES;
		// With value 1 or 2 the owner's second lock returns at once: take_mutex counts it for 1
		// and answers EDEADLK for 2. With other values, and for spinlocks, the owner waits for
		// itself and is not able.
		bool relock = request.kind == CP_MUTEX_LOCK &&
		    (request.value == 1 || request.value == 2);
		return found->second.owner == thread && relock ? Able::YES : Able::NO;
	}
	case CP_COND_WOKEN: {
		const Waiter *w = waiter(request.object, thread);
		// The mutex comes first: even a signalled thread cannot return from the wait while another
		// thread holds it.
		if (!mutex_free_for(request.other, thread))
			return Able::NO;
		if (w == nullptr || w->woken)
			return Able::YES;
		auto cond = conds.find(request.object);
		// A token is one signal not yet consumed. Being eligible means the thread was already
		// waiting when a signal came, so a later waiter cannot take it. The lookup cannot fail
		// here, because w was found in this same entry.
		if (w->eligible && cond->second.tokens > 0)
			return Able::YES;
		// A thread gets one spurious wakeup per condition variable until a real one clears the
		// mark in take_cond. Without that bound, a loop around the wait could go on waking
		// forever.
		if (spurious && woke_spuriously.count({thread, request.object}) == 0)
			return Able::SPURIOUS;
		return Able::NO;
	}
	case CP_SEM_WAIT: {
		auto found = semaphores.find(request.object);
		// A semaphore without an entry yet has the count that came with the request;
		// take_semaphore starts from the same value.
		int64_t count = found != semaphores.end() ? found->second : (int64_t)request.value;
		return count > 0 ? Able::YES : Able::NO;
	}
	case CP_RWLOCK_LOCK: {
		auto found = rwlocks.find(request.object);
		if (found == rwlocks.end())
			return Able::YES;
		const RwLock &lock = found->second;
		// Readers are held up by a writer alone, not by a writer that is still waiting. A writer
		// needs the lock empty of both.
		if (request.other == 0)
			return lock.writer == -1 ? Able::YES : Able::NO;
		return lock.writer == -1 && lock.readers.empty() ? Able::YES : Able::NO;
	}
	case CP_BARRIER_DONE: {
		auto found = barriers.find(request.object);
		auto round = barrier_round.find(thread);
		if (found == barriers.end() || round == barrier_round.end())
			return Able::YES;
		// The thread may leave once the barrier has moved past the round it arrived in. With a
		// count of 2, both arrive in round 0; the second arrival makes the round 1, and 0 < 1
		// frees both.
		return round->second < found->second.round ? Able::YES : Able::NO;
	}
	case CP_ONCE: {
		auto found = onces.find(request.object);
		// State 0 is not begun, 1 is running and 2 is done. Callers wait only during 1.
		return found == onces.end() || found->second.state != 1 ? Able::YES : Able::NO;
	}
	case CP_READ:
	case CP_ATOMIC_READ:
		return spins.spinning(thread, request) ? Able::NO : Able::YES;
	default:
		return Able::YES;
	}
}

/* A mutex or a spinlock step. */
int64_t Objects::take_mutex(int thread, const Request &request)
{
	switch (request.kind) {
	case CP_MUTEX_LOCK:
	case CP_SPIN_LOCK: {
		Mutex &m = mutexes[request.object];
		if (m.owner == thread) {
			if (request.value == 2)
				return EDEADLK;
			m.count++;
			return 0;
		}
		m.owner = thread;
		m.count = 1;
		return 0;
	}
	case CP_MUTEX_TRYLOCK:
	case CP_SPIN_TRYLOCK: {
		Mutex &m = mutexes[request.object];
		if (m.owner == -1) {
			m.owner = thread;
			m.count = 1;
			return 0;
		}
		// Value 1 is the one kind its owner may try again with success; any other held mutex or
		// spinlock gives EBUSY.
		if (m.owner == thread && request.kind == CP_MUTEX_TRYLOCK && request.value == 1) {
			m.count++;
			return 0;
		}
		return EBUSY;
	}
	case CP_MUTEX_UNLOCK:
	case CP_SPIN_UNLOCK: {
		Mutex &m = mutexes[request.object];
		// An owner that locked twice has a count of 2: the first unlock leaves it the owner with
		// 1, and the second frees the mutex.
		if (m.owner == thread && m.count > 1) {
			m.count--;
		} else {
			m.owner = -1;
			m.count = 0;
		}
		return 0;
	}
	default:
		return 0;
	}
}

/* A condition variable step. */
int64_t Objects::take_cond(int thread, const Request &request)
{
	switch (request.kind) {
	case CP_COND_WAIT: {
		// The release and the joining of the waiters are one step, so no signal can fall between
		// them and be missed. The mutex is released whatever its count was.
		Mutex &m = mutexes[request.other];
		m.owner = -1;
		m.count = 0;
		conds[request.object].waiters.push_back(Waiter{thread, false, false});
		return 0;
	}
	case CP_COND_WOKEN: {
		Cond &cond = conds[request.object];
		auto w = std::find_if(cond.waiters.begin(), cond.waiters.end(),
		    [&](const Waiter &x) { return x.thread == thread; });
		if (w != cond.waiters.end()) {
			// The order of the tests decides what is used up. A broadcast wakeup takes no token, a
			// signalled one takes one, and what remains is spurious and is remembered so that
			// able() does not offer it again.
			if (w->woken) {
				woke_spuriously.erase({thread, request.object});
			} else if (w->eligible && cond.tokens > 0) {
				cond.tokens--;
				woke_spuriously.erase({thread, request.object});
			} else {
				woke_spuriously.insert({thread, request.object});
			}
			cond.waiters.erase(w);
		}
		Mutex &m = mutexes[request.other];
		m.owner = thread;
		m.count = 1;
		return 0;
	}
	case CP_COND_SIGNAL: {
		Cond &cond = conds[request.object];
		int unwoken = 0;
		// All present waiters become eligible but one token is added, so the search can try each
		// of them as the one woken. With A and B waiting, one signal leaves a single token;
		// whichever takes it, the other stays blocked.
		for (Waiter &w : cond.waiters)
			if (!w.woken) {
				w.eligible = true;
				unwoken++;
			}
		// Tokens never exceed the waiters still to be woken: two signals with one waiter give
		// min(1 + 1, 1) = 1. With none waiting, the signal is lost.
		if (unwoken > 0)
			cond.tokens = std::min(cond.tokens + 1, unwoken);
		return 0;
	}
	case CP_COND_BROADCAST: {
		Cond &cond = conds[request.object];
		for (Waiter &w : cond.waiters)
			w.woken = true;
		// Everyone waiting is now woken without a token. A leftover one would add to the next
		// signal and wake a later waiter too many.
		cond.tokens = 0;
		return 0;
	}
	default:
		return 0;
	}
}

/* A semaphore step. */
int64_t Objects::take_semaphore(const Request &request)
{
	switch (request.kind) {
	case CP_SEM_INIT:
		semaphores[request.object] = (int64_t)request.value;
		return 0;
	case CP_SEM_WAIT:
	case CP_SEM_TRYWAIT:
	case CP_SEM_POST: {
		auto found = semaphores.find(request.object);
		if (found == semaphores.end())
			found = semaphores.emplace(request.object, (int64_t)request.value).first;
		if (request.kind == CP_SEM_POST) {
			found->second++;
			return 0;
		}
		// The count does not go below zero: a trywait that finds 0 gets EAGAIN and changes
		// nothing.
		if (found->second > 0) {
			found->second--;
			return 0;
		}
		return EAGAIN;
	}
	default:
		return 0;
	}
}

/* A read-write lock step. */
int64_t Objects::take_rwlock(int thread, const Request &request)
{
	switch (request.kind) {
	case CP_RWLOCK_LOCK:
	case CP_RWLOCK_TRYLOCK: {
		RwLock &lock = rwlocks[request.object];
		bool can = request.other == 0 ? lock.writer == -1 :
		    lock.writer == -1 && lock.readers.empty();
		if (!can)
			return EBUSY;
		if (request.other == 0)
			lock.readers.insert(thread);
		else
			lock.writer = thread;
		return 0;
	}
	case CP_RWLOCK_UNLOCK: {
		RwLock &lock = rwlocks[request.object];
		if (lock.writer == thread) {
			lock.writer = -1;
		} else {
			auto found = lock.readers.find(thread);
			if (found != lock.readers.end())
				lock.readers.erase(found);
		}
		return 0;
	}
	default:
		return 0;
	}
}

/* The ends, barriers and pthread_once. */
int64_t Objects::take_other(int thread, const Request &request)
{
	switch (request.kind) {
	case CP_END:
		ended_threads.insert(thread);
		return 0;
	case CP_BARRIER_WAIT: {
		Barrier &b = barriers[request.object];
		if (b.count == 0)
			b.count = (unsigned)request.value;
		// The round is noted before the arrival is counted, since the last arrival advances it.
		// Noted afterwards, the last thread would wait for a further round.
		barrier_round[thread] = b.round;
		// The arrival that fills the barrier is the one that gets the serial result in
		// CP_BARRIER_DONE. Clearing arrived makes the barrier ready for its next round.
		if (++b.arrived >= b.count) {
			serial_threads.insert(thread);
			b.round++;
			b.arrived = 0;
		}
		return 0;
	}
	case CP_BARRIER_DONE: {
		barrier_round.erase(thread);
		if (serial_threads.erase(thread) > 0)
			return -1;	/* PTHREAD_BARRIER_SERIAL_THREAD */
		return 0;
	}
	case CP_ONCE: {
		Once &once = onces[request.object];
		// Only the first caller becomes the runner. Callers that come when the state is 2 pass
		// without changing it.
		if (once.state == 0) {
			once.state = 1;
			once.runner = thread;
		}
		return 0;
	}
	case CP_ONCE_DONE: {
		Once &once = onces[request.object];
		if (once.state == 1 && once.runner == thread)
			once.state = 2;
		return 0;
	}
	default:
		return 0;
	}
}

/* Every step tells the threads that spin whether it wrote what they read (memory.h). */
void Objects::note_access(int thread, const Request &request)
{
	spins.taken(thread, request);
}

// Applies the step to the model and returns the result of the call: 0, an errno value, or -1 for
// the barrier's serial thread. Kinds without a rule here change no object and give 0.
int64_t Objects::take(int thread, const Request &request)
{
	note_access(thread, request);
	switch (request.kind) {
	case CP_MUTEX_LOCK: case CP_MUTEX_TRYLOCK: case CP_MUTEX_UNLOCK:
	case CP_SPIN_LOCK: case CP_SPIN_TRYLOCK: case CP_SPIN_UNLOCK:
		return take_mutex(thread, request);
	case CP_COND_WAIT: case CP_COND_WOKEN: case CP_COND_SIGNAL: case CP_COND_BROADCAST:
		return take_cond(thread, request);
	case CP_SEM_INIT: case CP_SEM_WAIT: case CP_SEM_TRYWAIT: case CP_SEM_POST:
		return take_semaphore(request);
	case CP_RWLOCK_LOCK: case CP_RWLOCK_TRYLOCK: case CP_RWLOCK_UNLOCK:
		return take_rwlock(thread, request);
	default:
		return take_other(thread, request);
	}
}

Blocked Objects::blocked(int thread, const Request &request) const
{
	Blocked b;

	b.thread = thread;
	b.waits_in = choice_call_name(request);
	b.object = request.object;
	switch (request.kind) {
	case CP_JOIN:
		b.held_by = request.other != 0 ? (int)request.other - 1 : -1;
		break;
	case CP_MUTEX_LOCK:
	case CP_SPIN_LOCK: {
		auto found = mutexes.find(request.object);
		if (found != mutexes.end())
			b.held_by = found->second.owner;
		break;
	}
	case CP_COND_WOKEN: {
		const Waiter *w = waiter(request.object, thread);
		// A thread that has been signalled or woken is held up by the mutex, so the report names
		// the mutex and its owner. Otherwise it is still waiting on the condition variable itself.
		bool woken = w == nullptr || w->woken || w->eligible;
		auto found = mutexes.find(request.other);
		if (woken && found != mutexes.end() && found->second.owner != -1) {
			b.object = request.other;
			b.held_by = found->second.owner;
		}
		break;
	}
	case CP_RWLOCK_LOCK: {
		auto found = rwlocks.find(request.object);
		// Several readers may hold the lock, but one holder can be named: the writer if there is
		// one, else the first reader.
		if (found != rwlocks.end())
			b.held_by = found->second.writer != -1 ? found->second.writer :
			    found->second.readers.empty() ? -1 : *found->second.readers.begin();
		break;
	}
	case CP_ONCE: {
		auto found = onces.find(request.object);
		if (found != onces.end())
			b.held_by = found->second.runner;
		break;
	}
	case CP_READ:
	case CP_ATOMIC_READ:
		b.waits_in = "a loop reading memory that no thread will write";
		break;
	default:
		break;
	}
	return b;
}

/* The search */

void Search::begin_run()
{
	// Only what belongs to one run is dropped. The nodes, prefix and longest carry over, because
	// they are what the next run is steered by.
	chosen.clear();
	thread_clock.clear();
	object_clock.clear();
	all_clock.clear();
	step_clock.clear();
	step_thread.clear();
	step_request.clear();
	last_seen.clear();
	memory.clear();
	if (pct) {
		priority.clear();
		change_points.clear();
		// At least 1, so that length - 1 does not wrap before any run has been measured. A
		// pct_depth of 3 draws two change points from 0 to length - 1.
		size_t length = std::max<size_t>(longest, 1);
		for (int i = 0; i + 1 < pct_depth; i++)
			change_points.push_back(std::uniform_int_distribution<size_t>(0, length - 1)(random));
	}
}

void Search::add_backtrack(size_t depth, int thread)
{
	Node &node = nodes[depth];

	// If the thread could not run at that point, it is not known which choice would lead to it, so
	// every able thread is to be tried.
	if (node.able.count(thread))
		node.backtrack.insert(thread);
	else
		node.backtrack.insert(node.able.begin(), node.able.end());
}

/*
 * The race of step "depth" with thread's next step, as source-DPOR
 * (Abdulla et al., 2014) takes it: the reversal starts with one of the
 * initials of what follows the step without depending on it, and one of
 * them in the backtrack set already is enough.
 */
void Search::add_source(size_t depth, int thread)
{
	Node &node = nodes[depth];
	size_t end = step_thread.size();
	const size_t longest_scan = 256;

	// Each step scanned is compared with those kept before it, so the work grows with the square
	// of the distance. Beyond 256 steps the coarser add_backtrack is used instead.
	if (end - depth > longest_scan) {
		add_backtrack(depth, thread);
		return;
	}
	int racer = step_thread[depth];
	std::vector<size_t> after;	/* the steps after "depth" that do not depend on it */
	std::set<int> initials, seen;
	for (size_t j = depth + 1; j < end; j++) {
		// Clocks hold step numbers plus one, with 0 for none. So a component for the racer of at
		// least depth + 1 means step j happened after the racing step and cannot be moved before
		// it.
		if (clock_of(step_clock[j], racer) >= (int)depth + 1)
			continue;
		int t = step_thread[j];
		// Only a thread's first step among these can start the reversal. It is an initial if no
		// kept step happened before it. If thread 2 takes step 5 and thread 1's step 6 follows
		// from it, thread 1's clock has 6 for thread 2, and only 2 is an initial.
		if (seen.insert(t).second) {
			bool preceded = false;
			for (size_t k : after)
				if (clock_of(step_clock[j], step_thread[k]) >= (int)k + 1)
					preceded = true;
			if (!preceded)
				initials.insert(t);
		}
		after.push_back(j);
	}
	// If the thread has no step of its own in this stretch, its pending request stands in as the
	// last one, judged by the clock the thread has so far.
	if (!seen.count(thread)) {
		bool preceded = false;
		const std::vector<int> &mine = thread_clock[thread];
		for (size_t k : after)
			if (clock_of(mine, step_thread[k]) >= (int)k + 1)
				preceded = true;
		if (!preceded)
			initials.insert(thread);
	}
	for (int t : initials)
		if (node.backtrack.count(t))
			return;
	// The racing thread itself is preferred, then another initial that was able there. If there is
	// neither, add_backtrack decides.
	if (initials.count(thread) && node.able.count(thread)) {
		node.backtrack.insert(thread);
		return;
	}
	for (int t : initials)
		if (node.able.count(t)) {
			node.backtrack.insert(t);
			return;
		}
	add_backtrack(depth, thread);
}

void Search::add_races(const std::map<int, Request> &waiting)
{
	size_t depth = step_thread.size();

	for (const auto &[thread, request] : waiting) {
		auto seen = last_seen.find(thread);
		// A request already pending at the last call has been compared with the older steps, so
		// only the newest one is left to look at. At depth 10, a new request scans steps 9 down to
		// 0, an old one just step 9.
		bool moved = seen == last_seen.end() || seen->second != request.sequence;
		last_seen[thread] = request.sequence;
		const std::vector<int> &mine = thread_clock[thread];
		size_t lowest = moved ? 0 : (depth > 0 ? depth - 1 : 0);
		for (size_t i = depth; i-- > lowest;) {
			int other = step_thread[i];
			if (other == thread || independent(step_request[i], other, request, thread))
				continue;
			if (clock_of(mine, other) >= (int)i + 1)
				continue;	/* it happened before: no race */
			if (!may_be_coenabled(step_request[i], other, request))
				continue;
			// The scan ends at the latest step that races with the request; older ones are not
			// looked at for this request now.
			add_source(i, thread);
			break;
		}
	}
}

// Records the step and computes its vector clock: the thread's own clock joined with those of the
// earlier steps it depends on. add_races and add_source read these clocks to tell what happened
// before what.
void Search::executed(size_t depth, int thread, const Request &request)
{
	std::vector<int> clock = thread_clock[thread];
	uint64_t keys[2];
	int count;

	keys_of(request, thread, keys, count);
	for (int i = 0; i < count; i++) {
		auto found = object_clock.find(keys[i]);
		if (found != object_clock.end())
			join_clock(clock, found->second);
	}
	// An exit depends on every step, so it takes in the clocks of all steps so far.
	if (request.kind == CP_EXIT)
		join_clock(clock, all_clock);
	if (is_memory_access(request.kind))
		memory.before(request, clock);
	if (clock.size() <= (size_t)thread)
		clock.resize(thread + 1, 0);
	// The step's own mark: thread 1 taking step 4 gets 5 in its component. It has to be set before
	// the clock is copied to memory, the objects and the thread, or later steps would not see this
	// one as earlier.
	clock[thread] = (int)depth + 1;
	if (is_memory_access(request.kind))
		memory.after(request, clock);
	for (int i = 0; i < count; i++)
		object_clock[keys[i]] = clock;
	join_clock(all_clock, clock);
	// The new thread starts with its creator's clock, so everything before the creation happened
	// before its first step.
	if (request.kind == CP_CREATE)
		thread_clock[(int)request.object] = clock;
	thread_clock[thread] = clock;
	step_thread.push_back(thread);
	step_request.push_back(request);
	step_clock.push_back(clock);
}

int Search::pick_fresh(const Node &node)
{
	std::vector<int> candidates;

	for (int thread : node.able)
		if (!node.sleep.count(thread))
			candidates.push_back(thread);
	if (candidates.empty())
		return -1;
	if (pct) {
		size_t depth = chosen.size();
		// At a change point the thread that ran last drops to priority j, which is below
		// pct_depth, while fresh priorities start at pct_depth. With a depth of 3, demoted threads
		// get 0 or 1 and new ones at least 3.
		for (size_t j = 0; j < change_points.size(); j++)
			if (change_points[j] == depth && !chosen.empty())
				priority[chosen.back()] = (int)j;
		int best = -1;
		for (int thread : candidates) {
			if (!priority.count(thread))
				priority[thread] = pct_depth +
				    std::uniform_int_distribution<int>(0, 1 << 30)(random);
			if (best == -1 || priority[thread] > priority[best])
				best = thread;
		}
		return best;
	}
	/* The thread that ran last goes on if it can: runs without preemption first. */
	if (!chosen.empty() && std::find(candidates.begin(), candidates.end(), chosen.back()) !=
	    candidates.end())
		return chosen.back();
	return candidates.front();
}

// Returns the thread to run next, or -1 if the run cannot usefully go on; diverged then tells a
// replay that did not match from a node with no able thread left awake. The caller's begin_run
// must have emptied chosen, whose size is the depth.
int Search::choose(const std::map<int, Request> &waiting, const std::set<int> &able,
    bool &diverged)
{
	size_t depth = chosen.size();
	int thread;

	diverged = false;
	if (pct) {
		Node node;
		node.able = able;
		thread = pick_fresh(node);
		if (thread >= 0) {
			chosen.push_back(thread);
			longest = std::max(longest, chosen.size());
		}
		return thread;
	}
	// Races are looked for before the step is executed, while the clocks still describe only the
	// steps already taken.
	add_races(waiting);
	std::set<int> inherited;
	if (depth > 0) {
		/* The parent's sleepers and explored choices that this step leaves alone. */
		const Node &parent = nodes[depth - 1];
		const Request &step = parent.waiting.at(parent.chosen);
		// A sleeper's choice has been explored already. If it is independent of the step just
		// taken, running it now would only swap two steps that commute, so it stays asleep; a
		// dependent step wakes it.
		for (int sleeper : parent.sleep)
			if (waiting.count(sleeper) && sleeper != parent.chosen &&
			    independent(parent.waiting.at(sleeper), sleeper, step, parent.chosen))
				inherited.insert(sleeper);
		for (int done : parent.done)
			if (done != parent.chosen && parent.waiting.count(done) && waiting.count(done) &&
			    independent(parent.waiting.at(done), done, step, parent.chosen))
				inherited.insert(done);
	}
	// Below prefix the run repeats the stored choices. This works only if the program arrives at
	// the same calls, so the waiting threads and their requests are compared first.
	if (depth < prefix) {
		Node &node = nodes[depth];
		bool same = node.waiting.size() == waiting.size();
		for (auto a = node.waiting.cbegin(), b = waiting.cbegin(); same && a != node.waiting.cend();
		    ++a, ++b)
			same = a->first == b->first && same_call(a->second, b->second);
		if (!same || !able.count(node.chosen)) {
			diverged = true;
			divergence_depth = depth;
			divergence_thread = node.chosen;
			divergence_was = choice_call_name(node.waiting.at(node.chosen));
			auto now = waiting.find(node.chosen);
			divergence_now = now == waiting.end() ? "no choice point" :
			    std::string(choice_call_name(now->second)) + ", which could not go on";
			// The first thread whose call differs explains the divergence better than the stored
			// choice, so it replaces the description set above.
			for (auto &[t, request] : waiting) {
				auto old = node.waiting.find(t);
				if (old == node.waiting.end() || !same_call(old->second, request)) {
					divergence_thread = t;
					divergence_was = old == node.waiting.end() ? "no choice point" :
					    choice_call_name(old->second);
					divergence_now = choice_call_name(request);
					break;
				}
			}
			return -1;
		}
		// The stored requests are refreshed because same_call ignores fields that may differ from
		// run to run, such as the sequence number.
		node.waiting = waiting;
		node.able = able;
		thread = node.chosen;
	} else {
		nodes.resize(depth + 1);
		Node &node = nodes[depth];
		node = Node();
		node.waiting = waiting;
		node.able = able;
		node.sleep = inherited;
		thread = pick_fresh(node);
		// Whatever could run here is asleep or nothing is able. The empty node is removed so that
		// next_run does not find it.
		if (thread < 0) {
			nodes.pop_back();
			return -1;
		}
		node.chosen = thread;
		node.backtrack.insert(thread);
		node.done.insert(thread);
		prefix = depth + 1;
	}
	executed(depth, thread, waiting.at(thread));
	chosen.push_back(thread);
	longest = std::max(longest, chosen.size());
	return thread;
}

// Looks for races of the requests still pending without taking a step, so that threads which do
// not get to run again still add backtrack choices.
void Search::observe(const std::map<int, Request> &waiting)
{
	if (!pct)
		add_races(waiting);
}

// Goes depth first: nodes with no untried choice are dropped from the end. If nodes 4 and 3 are
// exhausted and node 2 has thread 1 left, prefix becomes 3, so the next run repeats steps 0 and 1
// and takes thread 1 at step 2.
bool Search::next_run()
{
	// Sampling has no end of its own, so the caller has to limit the number of runs.
	if (pct)
		return true;
	while (!nodes.empty()) {
		Node &node = nodes.back();
		for (int thread : node.backtrack)
			if (!node.done.count(thread) && !node.sleep.count(thread)) {
				node.chosen = thread;
				node.done.insert(thread);
				prefix = nodes.size();
				return true;
			}
		nodes.pop_back();
	}
	prefix = 0;
	return false;
}

// The search tree is given up, but longest is kept, so the change points are spread over the
// length of the runs seen before.
void Search::start_sampling(int depth)
{
	pct = true;
	pct_depth = depth;
	nodes.clear();
	prefix = 0;
}
