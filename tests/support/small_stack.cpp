#include "small_stack.h"

#include <cstdint>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <alloca.h>
#include <pthread.h>
#endif

namespace zt {
namespace {

constexpr uint8_t kPaint = 0xA5;

struct Job {
  const std::function<void()>* fn;
  size_t paint_bytes;
  size_t deepest;
};

// Paints `n` bytes of stack below the caller's frame and returns their lowest
// address; the caller's next call runs over the same bytes.
__attribute__((noinline)) uintptr_t Paint(size_t n) {
  volatile uint8_t* area = static_cast<volatile uint8_t*>(alloca(n));
  // From the top down, the order in which a growing stack is committed.
  for (size_t i = n; i-- > 0;) area[i] = kPaint;
  return reinterpret_cast<uintptr_t>(area);
}

// The lowest byte of the painted area that is no longer paint. It reads
// stack below the current frame, which a sanitizer must leave alone.
__attribute__((noinline, no_sanitize_address)) uintptr_t FirstTouched(uintptr_t low, size_t n) {
  const volatile uint8_t* p = reinterpret_cast<const volatile uint8_t*>(low);
  const volatile uint8_t* end = p + n;
  while (p < end && *p == kPaint) ++p;
  return reinterpret_cast<uintptr_t>(p);
}

__attribute__((noinline)) void Run(Job* job) {
  volatile uint8_t top = 0;
  const uintptr_t low = Paint(job->paint_bytes);
  (*job->fn)();
  job->deepest =
      static_cast<size_t>(reinterpret_cast<uintptr_t>(&top) - FirstTouched(low, job->paint_bytes));
}

}  // namespace

#if defined(_WIN32)

namespace {
DWORD WINAPI Entry(LPVOID arg) {
  Run(static_cast<Job*>(arg));
  return 0;
}
}  // namespace

size_t DeepestStackUse(size_t stack_bytes, size_t paint_bytes, const std::function<void()>& fn) {
  Job job = {&fn, paint_bytes, 0};
  HANDLE thread =
      CreateThread(nullptr, stack_bytes, Entry, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return 0;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return job.deepest;
}

#else

namespace {
void* Entry(void* arg) {
  Run(static_cast<Job*>(arg));
  return nullptr;
}
}  // namespace

size_t DeepestStackUse(size_t stack_bytes, size_t paint_bytes, const std::function<void()>& fn) {
  Job job = {&fn, paint_bytes, 0};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(&thread, &attr, Entry, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return 0;
  pthread_join(thread, nullptr);
  return job.deepest;
}

#endif

}  // namespace zt
