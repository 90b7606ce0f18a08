/*
 * threadline's own libtsan.so.2: the entry points that gcc's
 * -fsanitize=thread puts before every memory access, for a program that
 * threadline explores.  threadline puts the folder holding this library
 * first in that program's library path, so the dynamic loader takes it
 * in place of ThreadSanitizer's runtime; no other process sees it.
 *
 * It finds no races itself.  Each access to memory that is not the
 * calling thread's own stack is handed to the recorder's scheduler
 * (threadline_memory_access, in libthreadline.so, recorder/memory.cpp),
 * which makes it a choice point if another thread's accesses to the same
 * memory can conflict with it; then the access happens as the program
 * wrote it.
 * Atomic operations are done sequentially consistent whatever order the
 * program asked for: weaker memory models are not explored.
 *
 * The list of entry points is the one gcc's sanitizer builtins name,
 * with the few more that clang's instrumentation calls.
 */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "wire/wire.h"

extern "C" {

/* The scheduler's hook; absent when libthreadline.so is not loaded. */
void threadline_memory_access(const void *address, uint32_t size, uint32_t how,
    const void *code) __attribute__((weak));

}

namespace {

/* The calling thread's stack, found on its first access. */
__thread uintptr_t stack_low, stack_high;
__thread bool stack_known, looking;

bool on_own_stack(uintptr_t address)
{
	if (!stack_known && !looking) {
		looking = true;
		pthread_attr_t attributes;
		void *low;
		size_t size;
		if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
			if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
				stack_low = (uintptr_t)low;
				stack_high = stack_low + size;
			}
			pthread_attr_destroy(&attributes);
		}
		stack_known = true;
		looking = false;
	}
	return address >= stack_low && address < stack_high;
}

inline void access(const void *address, uint32_t size, uint32_t how, const void *code)
{
	if (!threadline_memory_access || on_own_stack((uintptr_t)address))
		return;
	threadline_memory_access(address, size, how, code);
}

#define CALLER __builtin_return_address(0)

}

extern "C" {

void __tsan_init(void) {}
void __tsan_func_entry(void *) {}
void __tsan_func_exit(void) {}
void __tsan_ignore_thread_begin(void) {}
void __tsan_ignore_thread_end(void) {}
/* Called before a sandbox closes files the runtime may want: nothing to keep open here. */
void __sanitizer_sandbox_on_notify(void *) {}

/* A virtual table pointer is read and written like any other pointer. */
void __tsan_vptr_update(void **pointer, void *)
{
	access(pointer, sizeof *pointer, WIRE_ACCESS_WRITE, CALLER);
}

void __tsan_vptr_read(void **pointer)
{
	access(pointer, sizeof *pointer, WIRE_ACCESS_READ, CALLER);
}

#define PLAIN_ACCESSES(size)                                                    \
	void __tsan_read##size(void *a) { access(a, size, WIRE_ACCESS_READ, CALLER); }      \
	void __tsan_write##size(void *a) { access(a, size, WIRE_ACCESS_WRITE, CALLER); }    \
	void __tsan_volatile_read##size(void *a) { access(a, size, WIRE_ACCESS_READ, CALLER); } \
	void __tsan_volatile_write##size(void *a) { access(a, size, WIRE_ACCESS_WRITE, CALLER); } \
	void __tsan_read##size##_pc(void *a, void *pc) { access(a, size, WIRE_ACCESS_READ, pc); } \
	void __tsan_write##size##_pc(void *a, void *pc) { access(a, size, WIRE_ACCESS_WRITE, pc); }

#define UNALIGNED_ACCESSES(size)                                                \
	void __tsan_unaligned_read##size(const void *a) { access(a, size, WIRE_ACCESS_READ, CALLER); } \
	void __tsan_unaligned_write##size(void *a) { access(a, size, WIRE_ACCESS_WRITE, CALLER); } \
	void __tsan_unaligned_volatile_read##size(const void *a) { access(a, size, WIRE_ACCESS_READ, CALLER); } \
	void __tsan_unaligned_volatile_write##size(void *a) { access(a, size, WIRE_ACCESS_WRITE, CALLER); }

PLAIN_ACCESSES(1)
PLAIN_ACCESSES(2)
PLAIN_ACCESSES(4)
PLAIN_ACCESSES(8)
PLAIN_ACCESSES(16)
UNALIGNED_ACCESSES(2)
UNALIGNED_ACCESSES(4)
UNALIGNED_ACCESSES(8)
UNALIGNED_ACCESSES(16)

/* A range is one access: its bytes are read or written by one call. */
static uint32_t range_size(unsigned long size)
{
	return size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
}

void __tsan_read_range(void *a, unsigned long size)
{
	if (size)
		access(a, range_size(size), WIRE_ACCESS_READ, CALLER);
}

void __tsan_write_range(void *a, unsigned long size)
{
	if (size)
		access(a, range_size(size), WIRE_ACCESS_WRITE, CALLER);
}

/* clang turns memcpy, memmove and memset into these. */
void *__tsan_memcpy(void *to, const void *from, size_t size)
{
	if (size) {
		access(from, range_size(size), WIRE_ACCESS_READ, CALLER);
		access(to, range_size(size), WIRE_ACCESS_WRITE, CALLER);
	}
	return memcpy(to, from, size);
}

void *__tsan_memmove(void *to, const void *from, size_t size)
{
	if (size) {
		access(from, range_size(size), WIRE_ACCESS_READ, CALLER);
		access(to, range_size(size), WIRE_ACCESS_WRITE, CALLER);
	}
	return memmove(to, from, size);
}

void *__tsan_memset(void *to, int value, size_t size)
{
	if (size)
		access(to, range_size(size), WIRE_ACCESS_WRITE, CALLER);
	return memset(to, value, size);
}

/*
 * The atomic operations, each an access that reads and writes (or
 * only reads, or only writes) its bytes, done sequentially consistent.
 */
#define ATOMICS(bits, type)                                                        \
	type __tsan_atomic##bits##_load(const volatile type *a, int)                \
	{                                                                          \
		access((const void *)a, sizeof(type), WIRE_ACCESS_ATOMIC_READ, CALLER); \
		return __atomic_load_n(a, __ATOMIC_SEQ_CST);                       \
	}                                                                          \
	void __tsan_atomic##bits##_store(volatile type *a, type v, int)             \
	{                                                                          \
		access((const void *)a, sizeof(type), WIRE_ACCESS_ATOMIC_WRITE, CALLER); \
		__atomic_store_n(a, v, __ATOMIC_SEQ_CST);                          \
	}                                                                          \
	type __tsan_atomic##bits##_exchange(volatile type *a, type v, int)          \
	{                                                                          \
		access((const void *)a, sizeof(type), WIRE_ACCESS_ATOMIC_UPDATE, CALLER); \
		return __atomic_exchange_n(a, v, __ATOMIC_SEQ_CST);                \
	}                                                                          \
	ATOMIC_FETCH(bits, type, add)                                              \
	ATOMIC_FETCH(bits, type, sub)                                              \
	ATOMIC_FETCH(bits, type, and)                                              \
	ATOMIC_FETCH(bits, type, or)                                               \
	ATOMIC_FETCH(bits, type, xor)                                              \
	ATOMIC_FETCH(bits, type, nand)                                             \
	int __tsan_atomic##bits##_compare_exchange_strong(volatile type *a, type *expected, \
	    type desired, int, int)                                                \
	{                                                                          \
		access((const void *)a, sizeof(type), WIRE_ACCESS_ATOMIC_UPDATE, CALLER); \
		return __atomic_compare_exchange_n(a, expected, desired, false,     \
		    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                           \
	}                                                                          \
	int __tsan_atomic##bits##_compare_exchange_weak(volatile type *a, type *expected, \
	    type desired, int, int)                                                \
	{                                                                          \
		access((const void *)a, sizeof(type), WIRE_ACCESS_ATOMIC_UPDATE, CALLER); \
		return __atomic_compare_exchange_n(a, expected, desired, false,     \
		    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                           \
	}                                                                          \
	type __tsan_atomic##bits##_compare_exchange_val(volatile type *a, type expected, \
	    type desired, int, int)                                                \
	{                                                                          \
		access((const void *)a, sizeof(type), WIRE_ACCESS_ATOMIC_UPDATE, CALLER); \
		__atomic_compare_exchange_n(a, &expected, desired, false,          \
		    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                           \
		return expected;                                                   \
	}

#define ATOMIC_FETCH(bits, type, operation)                                        \
	type __tsan_atomic##bits##_fetch_##operation(volatile type *a, type v, int) \
	{                                                                          \
		access((const void *)a, sizeof(type), WIRE_ACCESS_ATOMIC_UPDATE, CALLER); \
		return __atomic_fetch_##operation(a, v, __ATOMIC_SEQ_CST);         \
	}

ATOMICS(8, uint8_t)
ATOMICS(16, uint16_t)
ATOMICS(32, uint32_t)
ATOMICS(64, uint64_t)
ATOMICS(128, unsigned __int128)

void __tsan_atomic_thread_fence(int)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

void __tsan_atomic_signal_fence(int) {}

/*
 * What glibc keeps in libc_nonshared.a, linked into each program: a
 * program linked against ThreadSanitizer's runtime takes these from the
 * runtime instead, so the stand-in has them too.  The handlers belong
 * to this library's handle, which is never unloaded.
 */
extern void *__dso_handle;
int __cxa_atexit(void (*function)(void *), void *argument, void *handle);
int __cxa_at_quick_exit(void (*function)(void *), void *handle);
int __register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void),
    void *handle);

int atexit(void (*function)(void)) noexcept
{
	return __cxa_atexit(reinterpret_cast<void (*)(void *)>(function), nullptr, __dso_handle);
}

int at_quick_exit(void (*function)(void)) noexcept
{
	return __cxa_at_quick_exit(reinterpret_cast<void (*)(void *)>(function), __dso_handle);
}

int pthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) noexcept
{
	return __register_atfork(prepare, parent, child, __dso_handle);
}

}
