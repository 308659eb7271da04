// Interposes the pthread lock calls of this executable (which exports them, so that the shared
// libraries' calls come here too) and forwards each to the C library's own.
#include "lock_counter.h"

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>

namespace
{

thread_local std::size_t locks = 0;

// Looked up lazily without a function-local static: its guard could itself take a lock.
template <typename Function>
Function real (std::atomic<Function>& cache, const char* name)
{
    auto function = cache.load (std::memory_order_acquire);
    if (function == nullptr)
    {
        function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        cache.store (function, std::memory_order_release);
    }
    return function;
}

using MutexFunction = int (*) (pthread_mutex_t*);
using RwLockFunction = int (*) (pthread_rwlock_t*);
using SpinFunction = int (*) (pthread_spinlock_t*);

std::atomic<MutexFunction> realMutexLock { nullptr }, realMutexTryLock { nullptr };
std::atomic<RwLockFunction> realReadLock { nullptr }, realWriteLock { nullptr };
std::atomic<SpinFunction> realSpinLock { nullptr };

} // namespace

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    ++locks;
    return real (realMutexLock, "pthread_mutex_lock") (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    ++locks;
    return real (realMutexTryLock, "pthread_mutex_trylock") (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    ++locks;
    return real (realReadLock, "pthread_rwlock_rdlock") (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    ++locks;
    return real (realWriteLock, "pthread_rwlock_wrlock") (lock);
}

int pthread_spin_lock (pthread_spinlock_t* lock)
{
    ++locks;
    return real (realSpinLock, "pthread_spin_lock") (lock);
}
}

namespace fixtures
{

LockCounter::LockCounter() : start (locks) {}
LockCounter::~LockCounter() = default;
std::size_t LockCounter::count() const { return locks - start; }

} // namespace fixtures
